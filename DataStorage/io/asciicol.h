// Import and export of 1D data as ASCII column files.
//
// A one-column file holds white-space separated numbers (the writer puts one
// per line) and becomes a polymorphic number array of 8-byte floats. A
// two-column file holds per line a position, white space (the writer uses a
// tab) and a value; it becomes a calibrated spectrum whose calibration is
// derived from the position column. The caller opens the file and chooses
// text mode, precision and notation; numbers are read and written in the
// notation of the stream's formatted double input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "suite/export.h"
#include "suite/types.h"

class parr_c1DNumberArray;
class darr_c1DArray;
class cal_c1DArrayCal;

// What the first line of a text stream holds.
enum asrw_eFormat : std::int32_t {
    asrw_OneColumn = 0,      // one number
    asrw_TwoColumn = 1,      // two numbers and nothing more
    asrw_UnknownFormat = 2,  // anything else
};

// Judges the first line (its first 79 characters when it is longer) and
// moves the stream back to where it was. A stream whose read position cannot
// be told (a pipe, a failed stream) is not read and gives asrw_UnknownFormat.
DS_API asrw_eFormat asrw_ASCII_Format(std::istream& in);

// One-column text: true and `array` replaced by an 8-byte float array of
// every number of the stream in reading order. False, with `array` untouched,
// when the first line is not one column or when anything but numbers and
// white space follows.
DS_API type_cBoolean asrw_ReadOneColumn(std::istream& in, parr_c1DNumberArray& array);

// Two-column text: true and `array` replaced by the value column, with the
// calibration taken from the position column (see asrw_FitPositions; a
// descending file is turned around, so the result always ascends with a
// positive step). False, with `array` untouched, when the first line is not
// two columns, the positions do not lie on one evenly spaced axis (equal
// first positions among them), the last position has no value, or anything
// but numbers and white space follows.
DS_API type_cBoolean asrw_ReadTwoColumn(std::istream& in, darr_c1DArray& array);

// Sets the stream's precision to `precision`, adds `flags` (std::ios_base
// format flags) to its flags, and writes every element, one per line, each
// line flushed as it ends. The stream keeps that precision and those flags
// afterwards (a notation, adjustment or base among the flags replaces the
// stream's own rather than mixing with it). True when the stream is still
// good afterwards.
DS_API type_cBoolean asrw_WriteOneColumn(std::ostream& out, parr_c1DNumberArray const& array, int precision,
                                         int flags);

// As asrw_WriteOneColumn, one line per element: its position, a tab, its
// value.
DS_API type_cBoolean asrw_WriteTwoColumn(std::ostream& out, darr_c1DArray const& array, int precision, int flags);

// The evenly spaced axis of a position column, in file order. The step is
// the distance from the first to the last position over the number of
// steps (taken as the nearest short decimal when that lies within the
// rounding of this division, so positions written as 480, 480.2 ... 559.8
// give the step 0.2 exactly); the offset is the smallest position. Every
// position must lie within a tenth of a step of the axis (or, for positions
// whose magnitude dwarfs the step, within RoundFactor of their magnitude;
// never beyond a quarter step), so printed decimals always fit while a
// repeated, missing or out-of-order line, or an unevenly spaced axis, does
// not. True and `cal` set to (offset, step > 0, index 0) when all fit. False
// otherwise, with `offending` the index of the position to blame: the first
// one off the spacing of the first two positions (where a repeated, missing
// or swapped line is), else the first one off the fitted axis; 1 when the
// first and last positions are closer than type_MinValue per step, or not
// finite. `cal` is then untouched. Fewer than two positions
// give false with `offending` = count.
DS_API type_cBoolean asrw_FitPositions(double const* positions, std::size_t count, cal_c1DArrayCal& cal,
                                       std::size_t& offending);

// Reads every white-space separated number from the current position to the
// end of the stream, exactly as the stream's formatted double input reads
// them, and appends them to `values`. A last number that ends at the end of
// the stream counts. False, with `values` untouched, when text that is not a
// number comes before the end (an out-of-range number such as 1e999 is not a
// number for formatted input either). Afterwards the stream reports end of
// input (eofbit and failbit) on success and failbit on failure.
DS_API type_cBoolean asrw_ReadNumbers(std::istream& in, std::vector<double>& values);
