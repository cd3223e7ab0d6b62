// Text the tool reads and writes: element type names, selection rules,
// ranges, numbers, times and the names of tag and data type numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DataStorage/DataStorage.h"

namespace dstool {

// Element type names as the tool accepts them: NumPy's (uint8, int16,
// float32 ...), the library's short names ("ubin8" ... "complex128") and the
// usual aliases (float, double, complex).
std::optional<dtyp_cDataType> ParseDataType(std::string const& name);
// As the tool prints them: NumPy's names.
std::string DataTypeName(dtyp_cDataType type);

// How a physical range picks array cells.
std::optional<rnge_eIndexSelect> ParseRule(std::string const& name);
// "START:END" (two finite numbers, START < END).
bool ParseRange(std::string const& text, double& start, double& end);

// Shortest text that reads back as the same double: the one way the tool
// prints a stored number (a step of 0.2 stored as the double nearest 0.2
// prints as 0.2).
std::string FormatNumber(double value);
// Shortest text that reads back as the same 4-byte float (a float32 value of
// 0.1 prints as 0.1, not as its double 0.10000000149011612).
std::string FormatSingle(float value);
// A position computed from a calibration, (i - index) * delta + offset,
// rounded once; printed as the shortest text among it and its two
// neighbouring doubles (the computation's unit of rounding), so the
// positions of a 0.2 step from 480 print as 480.2 ... 559.8.
double PositionOf(cal_c1DArrayCal const& cal, long i);
std::string FormatPosition(cal_c1DArrayCal const& cal, long i);
// "2026-12-13 01:30:00 UTC".
std::string FormatTime(std::int64_t time);
// A tag type number as a name ("time", "time + 2D position").
std::string TagTypeName(unsigned int tagType);
// A series data type number as a name.
std::string SeriesDataName(unsigned int dataType);

// Text from a file made safe to show on a terminal: control characters
// (C0, DEL and the C1 range) are written as \xHH, bytes that are not UTF-8 as
// \xHH too, and a backslash as "\\" (but where it separates the parts of a
// path, on Windows, as it is); everything else stays as it is.
std::string Printable(std::string_view text);
// The same for a message of several lines: the line breaks stay.
std::string PrintableLines(std::string_view text);
// A JSON string literal (quotes included) for text from a file: control
// characters as \u00XX, bytes that are not UTF-8 as U+FFFD.
std::string JsonString(std::string_view text);
// A number as JSON: the shortest text that reads back the same; null for
// values that are no finite number.
std::string JsonNumber(double value);

// One element's value as text that reads back exactly: integers as
// integers, 4-byte floats as the shortest float text, complex numbers as
// "real<TAB>imaginary".
std::string FormatElement(pnum_cNumber const& value);
// Element i (or x, y) of an array, as FormatElement does, but complex
// elements always give both columns, read from the element data (Value() of
// a complex element whose imaginary part is 0 is a real number).
std::string FormatArrayElement(parr_c1DNumberArray const& array, int i);
std::string FormatArrayElement(parr_c2DNumberArray const& array, int x, int y);
// "float64, 400 points, positions 400 .. 599.5 (step 0.5)".
std::string DescribeSpectrum(darr_c1DArray const& spectrum);

}  // namespace dstool
