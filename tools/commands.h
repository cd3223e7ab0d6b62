// The subcommands of dstool. Each takes its parsed options and the stream
// for its normal output, returns an exit code, and throws ToolError for a
// failure the user should read (main() prints it to stderr).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dstool {

// A physical range given as START:END.
struct PhysicalRange {
    double start = 0;
    double end = 0;
};

// Elements START:STOP of a series, counted as Python's slices count them
// (and as `Series.to_numpy(start, stop)` does): half-open, an end left out
// is the first or the end, a negative number counts from the end, and an
// end beyond the series is the series' end.
struct ElementSlice {
    std::optional<long long> start;
    std::optional<long long> stop;
    // The elements [first, end) of a series of `count`; empty when first >= end.
    std::pair<int, int> Pick(int count) const {
        auto const at = [count](std::optional<long long> v, long long none) {
            long long k = v.value_or(none);
            if (k < 0) k += count;
            return static_cast<int>(k < 0 ? 0 : k > count ? count : k);
        };
        return {at(start, 0), at(stop, count)};
    }
    // As given: "2:5", "-3:".
    std::string Text() const {
        return (start ? std::to_string(*start) : "") + ":" + (stop ? std::to_string(*stop) : "");
    }
    // The refusal of a slice that picks no element of `count`.
    std::string PicksNone(int count) const {
        return "--elements " + Text() + " picks none of the " + std::to_string(count) +
               " elements (A:B is half-open, as a Python slice: elements A up to but not including B)";
    }
};

// How text files are read (DataStorage/io/textcolumns.h): the same options
// for every subcommand that reads them.
struct TextOptions {
    std::string comments = "#";  // empty: no comment lines
    int skipRows = 0;
    std::string delimiter;  // empty: detect; comma, semicolon, tab or whitespace
    std::string columns;    // "X,Y" or "Y"; empty: detect one or two columns
    std::string decimal;    // empty: detect; "." or ","
};

struct InfoOptions {
    std::vector<std::string> files;  // "-" is standard input
    int tags = 5;                    // tags listed from each end of a series
    bool json = false;               // JSON (docs/dstool.md) in place of text
    TextOptions text;
};
int RunInfo(InfoOptions const& options, std::ostream& out);

struct DumpOptions {
    std::string file;            // "-" is standard input
    std::optional<int> element;  // series files: which element (default 0)
    bool all = false;            // series files: every element
    std::optional<ElementSlice> elements;  // series files: elements A:B (half-open)
    std::string format = "tsv";            // tsv, csv or json
    TextOptions text;
};
int RunDump(DumpOptions const& options, std::ostream& out);

struct ImportOptions {
    std::vector<std::string> texts;
    std::string series;
    std::optional<PhysicalRange> select;
    bool pad = false;  // a selection beyond the data padded with zeros (else cut to the data)
    std::string rule = "center";
    std::optional<std::string> type;  // element type to store; none keeps the text's (float64)
    // Tag time: epoch seconds, ISO 8601 or "mtime" (each file's modification
    // time); none takes the current time.
    std::optional<std::string> time;
    TextOptions text;  // reading the text files
    bool resample = false;
    // Values outside the range of --type: refused unless one of these says
    // what to store.
    bool wrap = false;  // the library's rule: truncate, keep the low bits
    bool clip = false;  // the nearest value the type holds
    // Append elements unlike those the series holds (other type, length,
    // range or step).
    bool force = false;
    // The options given that apply only when the series is created.
    std::vector<std::string> newSeriesOptions;
    // A new series' single dimension.
    int capacity = 1000;
    std::string axisName = "measurement";
    std::string axisUnits;
    double axisStart = 0;
    double axisStep = 1;
    double wait = 0;    // seconds to wait for another writer of the series to finish
    bool sync = false;  // each append durable against power loss
    // HDF5 files (cmd_hdf5.cpp): the dataset of the elements (empty: the
    // NeXus signal) and a dataset of their positions.
    std::string dataset;
    std::string axis;
    // A new series in the large layout (chosen by itself when the capacity
    // times the first element's size would pass 2 GiB).
    bool large = false;
};
int RunImport(ImportOptions const& options, std::ostream& out);
// The end of `import --help`: the selection rules pictured, the text files
// taken.
char const* ImportHelpFooter();

struct ExportOptions {
    std::string input;  // a series file or an ASCII column file ("-": standard input)
    int element = 0;
    std::optional<ElementSlice> elements;  // --svg of a series: these elements in one plot
    std::string svg;
    std::string bmp;
    std::string scale = "linear";  // grey levels of the bitmap: linear, sqrt or log
    std::optional<PhysicalRange> select;  // shaded on the plot
    std::string xLabel = "position";
    std::string yLabel = "value";
    std::string hdf5;       // the series as a NeXus/HDF5 file (cmd_hdf5.cpp)
    bool compress = false;  // deflate its element data
    TextOptions text;
};
int RunExport(ExportOptions const& options, std::ostream& out);

// HDF5 (cmd_hdf5.cpp, in a build with HDF5): export of a series, import of
// one file's dataset (with the tag time --time gave, if it gave one).
bool IsHdf5File(std::string const& path);
int RunExportHdf5(ExportOptions const& options, std::ostream& out);
int RunImportHdf5(ImportOptions const& options, std::optional<std::int64_t> fixedTime, std::ostream& out);

struct RecoverOptions {
    std::string input;   // a cut or damaged series file
    std::string output;  // the new series file of the elements that survived
    bool force = false;  // replace an existing output file
};
int RunRecover(RecoverOptions const& options, std::ostream& out);

struct ConvertOptions {
    std::string input;   // a series file
    std::string output;  // the new series file, in the other layout
    bool large = false;   // into the large layout
    bool classic = false; // into the classic layout
};
int RunConvert(ConvertOptions const& options, std::ostream& out);

struct DemoOptions {
    std::string dir;  // empty: a new temporary folder
    int spectra = 12;
};
int RunDemo(DemoOptions const& options, std::ostream& out);

}  // namespace dstool
