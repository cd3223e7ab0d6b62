// Writing the tool's output files and standard output: nothing reported as
// written may be lost, and no input may be overwritten.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace dstool {

// Writes `size` bytes as the file at `path`: into a temporary beside it,
// checked, flushed to disk and renamed into place, so that a failed write
// leaves no half file (and an existing file at `path` stays as it was).
// Refuses a path that names one of `inputs` (the same file by device and
// inode, or the same path).
void WriteOutputFile(std::string const& path, void const* data, std::size_t size,
                     std::vector<std::string> const& inputs);

// Fails when `output` names the same file as one of `inputs`.
void RefuseInputAsOutput(std::string const& output, std::vector<std::string> const& inputs);

// Fails (exit 1, "standard output: ...") when a write to `out` has failed;
// flushes it first.
void CheckOutput(std::ostream& out);

}  // namespace dstool
