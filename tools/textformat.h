// Text the tool reads and writes: element type names, selection rules,
// ranges, numbers, times and the names of tag and data type numbers.
#pragma once

#include <optional>
#include <string>

#include "DataStorage/DataStorage.h"

namespace dstool {

// Element type names as the tool accepts and prints them: the library's short
// names ("ubin8" ... "complex128") and the usual aliases (uint8, int16,
// float32, float, double ...).
std::optional<dtyp_cDataType> ParseDataType(std::string const& name);
std::string DataTypeName(dtyp_cDataType type);

// How a physical range picks array cells.
std::optional<rnge_eIndexSelect> ParseRule(std::string const& name);
// "START:END" (two finite numbers, START < END).
bool ParseRange(std::string const& text, double& start, double& end);

// Shortest text that reads back as the same double.
std::string FormatNumber(double value);
// "2026-12-13 01:30:00 UTC".
std::string FormatTime(long time);
// A tag type number as a name ("time", "time + 2D position").
std::string TagTypeName(unsigned int tagType);
// A series data type number as a name.
std::string SeriesDataName(unsigned int dataType);

// One element's value as text that reads back exactly: integers as
// integers, 4-byte floats as the shortest float text, complex numbers as
// "real<TAB>imaginary".
std::string FormatElement(pnum_cNumber const& value);
// "float64, 400 points, positions 400 .. 599.5 (step 0.5)".
std::string DescribeSpectrum(darr_c1DArray const& spectrum);

}  // namespace dstool
