// Reading spectra from the text files users have: NumPy's savetxt output,
// spreadsheet CSV, instrument exports. This reader sits beside the library's
// ASCII column readers (which keep their own strict grammar) and accepts:
//
//   - a UTF-8 byte-order mark and CRLF line ends;
//   - comment and header lines: everything from the comment marker (default
//     '#') to the end of a line is ignored, and so are blank lines;
//   - `skipRows` lines skipped first (counted as lines of the file);
//   - fields separated by commas, semicolons, tabs or white space, detected
//     from the first data line when it is unambiguous;
//   - files with more columns, of which two (position, value) or one (value)
//     are chosen, counted from 1;
//   - nan and inf values (kept, and counted).
//
// Every data line must hold as many fields as the first one. A two-column
// file's positions must lie on one evenly spaced axis (asrw_FitPositions),
// unless `resample` asks for linear interpolation onto an even grid: the
// step is the median spacing of the positions, the grid runs from the
// smallest position by whole steps up to the largest, and each grid value is
// interpolated between the two neighbouring points. Resampling needs
// positions that rise (or fall) throughout.
//
// Every refusal is a ToolError "FILE: line N: what is wrong there".
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "DataStorage/DataStorage.h"

namespace dstool {

struct TextReadOptions {
    std::string comments = "#";  // empty: no comment lines
    int skipRows = 0;
    std::string delimiter;       // empty (detect), "comma", "semicolon", "tab" or "whitespace"
    int positionColumn = 0;      // counted from 1; 0 with valueColumn 0: detect one or two columns
    int valueColumn = 0;         // counted from 1; given alone: no position column
    bool resample = false;
};

struct TextSpectrum {
    darr_c1DArray spectrum;
    std::size_t nanCount = 0;  // NaN values kept
    std::size_t infCount = 0;  // infinite values kept
    std::size_t resampledFrom = 0;  // points read when resampled, else 0
};

TextSpectrum ReadTextSpectrum(std::string const& path, TextReadOptions const& options);

// The number of columns (1 or 2) of the first data line of a text file
// with the default options, when that line holds only numbers; 0 otherwise.
// Reads only the head of the file.
int TextColumns(std::string const& path);

// "X,Y" or "Y" (column numbers from 1) into the options; false when malformed.
bool ParseColumns(std::string const& text, TextReadOptions& options);
// The delimiter names the reader takes.
bool IsDelimiterName(std::string const& name);

}  // namespace dstool
