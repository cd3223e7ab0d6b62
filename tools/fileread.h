// Reading the files the tool is given: checked paths, whole files, spectra
// from ASCII columns.
#pragma once

#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace dstool {

// Fails unless `path` names an existing regular file (the library's file
// streams create missing files, so every read goes through this first).
void RequireFile(std::string const& path);
// The whole file (a missing or unreadable one fails).
std::vector<unsigned char> ReadFileBytes(std::string const& path);

// Reads a text file of one or two columns as a spectrum (textimport.h, with
// the default options): a two-column file gives its own calibration, a
// one-column file the default one (index = position).
darr_c1DArray ReadSpectrumText(std::string const& path);

}  // namespace dstool
