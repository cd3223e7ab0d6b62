// Reading spectra from the text files users have: NumPy's savetxt output,
// spreadsheet CSV (with decimal points or decimal commas), instrument
// exports. This reader sits beside the strict one- and two-column readers of
// asciicol.h, which keep their own grammar, and accepts:
//
//   - a UTF-8 byte-order mark, CRLF line ends, and a last line without a
//     line end;
//   - comment and header lines: everything from the comment marker (default
//     '#') to the end of a line is ignored, and so are blank lines;
//   - `skipRows` lines skipped first (counted as lines of the file: every
//     line number this reader reports is the line's number in the file);
//   - fields separated by commas, semicolons, tabs or white space, detected
//     from the first data line when it is unambiguous;
//   - decimal commas ("400,25;100,5"), given, or detected when the fields of
//     the first data line are separated by semicolons or tabs and each of
//     them holds a number with a decimal comma; with decimal commas a field
//     holding a '.' is no number (it may be a digit grouping);
//   - files with more columns, of which two (position, value) or one (value)
//     are chosen, counted from 1;
//   - nan and inf values, in any case (kept, and counted).
//
// Every data line must hold as many fields as the first one; only the chosen
// fields are read as numbers. A two-column file's positions must lie on one
// evenly spaced axis (asrw_FitPositions), unless `resample` asks for linear
// interpolation onto an even grid: the step is the median spacing of the
// positions, the grid runs from the smallest position by whole steps up to
// the largest, and each grid value is interpolated between the two
// neighbouring points. Resampling needs positions that rise (or fall)
// strictly throughout, and a grid of at most 64 points per point read (or
// 65536 in all): the grid's size comes from the file.
//
// Nothing is thrown for a bad file: a read gives false and a tcol_sError
// with the line and field where the file breaks, the reason, and a hint of
// which option would read it (named by the caller in its own words: a
// command-line tool and a Python function name their options differently).
// The file is read in blocks, never whole; the values grow with the data
// lines the file really holds (room for them is reserved once, from the
// bytes the stream says remain and the lines per byte of the first block;
// the system gives that memory only as it is written). Not thread-safe on
// one stream; reads of different streams run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "DataStorage/calibrated/darray1d.h"
#include "suite/export.h"

enum tcol_eDelimiter : std::int32_t {
    tcol_DetectDelimiter = 0,
    tcol_Comma = 1,
    tcol_Semicolon = 2,
    tcol_Tab = 3,
    tcol_Whitespace = 4,  // any run of blanks and tabs
};

enum tcol_eDecimal : std::int32_t {
    tcol_DetectDecimal = 0,
    tcol_DecimalPoint = 1,
    tcol_DecimalComma = 2,
};

struct tcol_sOptions {
    std::string comments = "#";  // empty: no comment lines
    std::int64_t skipRows = 0;   // lines skipped at the start, whatever they hold
    tcol_eDelimiter delimiter = tcol_DetectDelimiter;
    tcol_eDecimal decimal = tcol_DetectDecimal;
    int positionColumn = 0;  // counted from 1; 0: none, or detected with valueColumn 0
    int valueColumn = 0;     // counted from 1; 0: detect one (value) or two (position, value) columns
    bool resample = false;   // put unevenly spaced positions onto an even grid
};

// Which option of the caller would read a refused file.
enum tcol_eHint : std::int32_t {
    tcol_NoHint = 0,
    tcol_HintSkipRows = 1,   // a header line: skip the lines up to `line`
    tcol_HintColumns = 2,    // more than two columns: choose them
    tcol_HintDelimiter = 3,  // both commas and semicolons: name the delimiter
    tcol_HintDecimal = 4,    // a field with a decimal comma
    tcol_HintResample = 5,   // positions not evenly spaced
};

struct tcol_sError {
    std::int64_t line = 0;  // counted from 1 in the file; 0: the file as a whole
    int column = 0;         // the field, counted from 1; 0: the line as a whole
    std::string reason;     // what is wrong there; text quoted from the file is left raw
    tcol_eHint hint = tcol_NoHint;
    // "line 3, column 2: 'x' is not a number", "line 3: ...", or the reason.
    DS_API std::string Text() const;
};

// The chosen columns of a text file, as read.
struct tcol_sColumns {
    std::vector<double> positions;  // empty when no position column is read
    std::vector<double> values;
    int fields = 0;  // fields of each data line
    tcol_eDelimiter delimiter = tcol_DetectDelimiter;  // as used
    tcol_eDecimal decimal = tcol_DetectDecimal;        // as used
    std::size_t nanCount = 0;  // NaN values kept
    std::size_t infCount = 0;  // infinite values kept
    // The file line of data line k (0 for the first value).
    DS_API std::int64_t LineOf(std::size_t k) const;

    // Where the data lines jump over lines (comments, blank lines): pairs of
    // (first data line index after the jump, its file line). Internal to the
    // reader; LineOf reads it.
    std::vector<std::pair<std::size_t, std::int64_t>> lineJumps;
};

// Reads the chosen columns of every data line of `in` (opened in binary
// mode: the reader takes CRLF itself). True, and `columns` replaced, when
// every data line is read; false with `error` set otherwise (`columns` then
// holds what was read).
DS_API bool tcol_ReadColumns(std::istream& in, tcol_sOptions const& options, tcol_sColumns& columns,
                             tcol_sError& error);

struct tcol_sSpectrum {
    darr_c1DArray spectrum;  // 8-byte floats, ascending positions
    bool hasPositions = false;  // false: the default calibration (position = index)
    int fields = 0;
    tcol_eDelimiter delimiter = tcol_DetectDelimiter;
    tcol_eDecimal decimal = tcol_DetectDecimal;
    std::size_t nanCount = 0;
    std::size_t infCount = 0;
    std::size_t resampledFrom = 0;  // points read when resampled, else 0
};

// A text file as a spectrum: with a position column its calibration is
// fitted to the positions (descending files turned around) or, with
// `resample`, the values are put onto an even grid; without one the
// calibration is the default one. False with `error` set when the file
// cannot be read so, `result` then untouched.
DS_API bool tcol_ReadSpectrum(std::istream& in, tcol_sOptions const& options, tcol_sSpectrum& result,
                              tcol_sError& error);

// The names of delimiters and decimal marks in messages: "comma",
// "semicolon", "tab", "white space"; "decimal point", "decimal comma".
DS_API char const* tcol_DelimiterName(tcol_eDelimiter delimiter);
