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

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "suite/export.h"
#include "suite/types.h"

class parr_c1DNumberArray;
class darr_c1DArray;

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
// calibration taken from the position column (offset and step from the first
// two positions; a descending file is turned around, so the result always
// ascends with a positive step). False, with `array` untouched, when the first
// line is not two columns, the first two positions are equal, the last
// position has no value, or anything but numbers and white space follows.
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

// Reads every white-space separated number from the current position to the
// end of the stream, exactly as the stream's formatted double input reads
// them, and appends them to `values`. A last number that ends at the end of
// the stream counts. False, with `values` untouched, when text that is not a
// number comes before the end (an out-of-range number such as 1e999 is not a
// number for formatted input either). Afterwards the stream reports end of
// input (eofbit and failbit) on success and failbit on failure.
DS_API type_cBoolean asrw_ReadNumbers(std::istream& in, std::vector<double>& values);
