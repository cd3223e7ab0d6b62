// The subcommands of dstool. Each takes its parsed options and the stream
// for its normal output, returns an exit code, and throws ToolError for a
// failure the user should read (main() prints it to stderr).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace dstool {

// A physical range given as START:END.
struct PhysicalRange {
    double start = 0;
    double end = 0;
};

struct InfoOptions {
    std::string file;
    int tags = 5;  // tags listed from each end of a series
};
int RunInfo(InfoOptions const& options, std::ostream& out);

struct DumpOptions {
    std::string file;
    std::optional<int> element;  // series files: which element (default 0)
};
int RunDump(DumpOptions const& options, std::ostream& out);

struct ImportOptions {
    std::vector<std::string> texts;
    std::string series;
    std::optional<PhysicalRange> select;
    std::string rule = "center";
    std::optional<std::string> type;  // element type to store; none keeps the text's (float64)
    std::optional<long> time;         // tag time; none takes the current time
    // A new series' single dimension.
    int capacity = 1000;
    std::string axisName = "measurement";
    std::string axisUnits;
    double axisStart = 0;
    double axisStep = 1;
    double wait = 0;    // seconds to wait for another writer of the series to finish
    bool sync = false;  // each append durable against power loss
};
int RunImport(ImportOptions const& options, std::ostream& out);

struct ExportOptions {
    std::string input;  // a series file or an ASCII column file
    int element = 0;
    std::string svg;
    std::string bmp;
    std::optional<PhysicalRange> select;  // shaded on the plot
    std::string xLabel = "position";
    std::string yLabel = "value";
};
int RunExport(ExportOptions const& options, std::ostream& out);

struct RecoverOptions {
    std::string input;   // a cut or damaged series file
    std::string output;  // the new series file of the elements that survived
};
int RunRecover(RecoverOptions const& options, std::ostream& out);

struct DemoOptions {
    std::string dir;  // empty: a new temporary folder
    int spectra = 12;
};
int RunDemo(DemoOptions const& options, std::ostream& out);

}  // namespace dstool
