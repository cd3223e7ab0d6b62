// The tool's side of reading users' text files: the command line's text
// options (--comments, --skip-rows, --delimiter, --columns, --decimal) as the
// library's text column reader takes them (DataStorage/io/textcolumns.h),
// and its refusals as the tool's errors, "FILE: line N, column C: what is
// wrong there (which option reads it)".
#pragma once

#include <string>

#include "DataStorage/DataStorage.h"
#include "commands.h"

namespace dstool {

// The reader's options from the command line's; a malformed one is a usage
// error.
tcol_sOptions ReaderOptions(TextOptions const& text, bool resample = false);

// Reads a text file as a spectrum; every refusal is a ToolError naming the
// file, the line and field, and the option that would read it.
tcol_sSpectrum ReadTextSpectrum(std::string const& path, tcol_sOptions const& options);

}  // namespace dstool
