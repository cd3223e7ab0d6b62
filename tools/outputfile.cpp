/*
 * Writes each output file through a temporary, which is moved over the target only after every
 * byte is written, flushed and closed; it also checks standard output for write errors.
 * WriteOutputFile first refuses a target that is one of the inputs or a directory. It then creates
 * a hidden temporary beside the target with CreateNew, trying random names until one is free. The
 * TemporaryFile owner removes that temporary on any exit before the move; once the move succeeds,
 * its path is cleared so nothing is removed.
 */
#include "outputfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <system_error>

#include "DataStorage/DataStorage.h"
#include "osfile.h"
#include "toolerror.h"

namespace dstool {

namespace fs = std::filesystem;

void RefuseInputAsOutput(std::string const& output, std::vector<std::string> const& inputs) {
    std::optional<FileIdentity> const out = IdentityOf(output);
    std::error_code ec;
    // weakly_canonical resolves ".", ".." and links for the part of the path that exists, so the
    // comparison works even when the output does not exist yet. On error the result is empty and
    // the path check is skipped.
    fs::path const outAbs = fs::weakly_canonical(fs::absolute(path_FromUtf8(output), ec), ec);
    for (std::string const& input : inputs) {
        // Identity catches the same file under another name or through a hard link, but only when
        // the output already exists.
        bool same = out && IdentityOf(input) == out;
        std::error_code ec2;
        if (!same && !outAbs.empty()) {
            same = fs::weakly_canonical(fs::absolute(path_FromUtf8(input), ec2), ec2) == outAbs;
        }
        if (same) Fail(output, "is the input file; give another output path (the input is left as it is)");
    }
}

namespace {

// Removes the temporary unless it was moved into place.
struct TemporaryFile {
    std::string path;
    OsFile file;
    ~TemporaryFile() {
        file.Close();  // (Windows removes no open file)
        std::error_code ignored;
        if (!path.empty()) fs::remove(path_FromUtf8(path), ignored);
    }
};

}  // namespace

void WriteOutputFile(std::string const& path, void const* data, std::size_t size,
                     std::vector<std::string> const& inputs) {
    RefuseInputAsOutput(path, inputs);
    fs::path const target = path_FromUtf8(path);
    std::error_code ec;
    if (fs::is_directory(target, ec)) Fail(path, "is a directory, not a file");
    fs::path const folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // A temporary beside the output (so that it moves into place in one
    // step), of a name no other writer uses.
    TemporaryFile temp;
    std::random_device entropy;
    // The leading dot hides the temporary in POSIX listings; e.g. target out.ds gives names like
    // .out.ds.tmp-482113.
    std::string const stem = "." + path_ToUtf8(target.filename()) + ".tmp-";
    for (int attempt = 0; attempt < 100 && !temp.file.IsOpen(); ++attempt) {
        std::string const name = path_ToUtf8(folder / path_FromUtf8(stem + std::to_string(entropy() % 1000000)));
        bool exists = false;
        temp.file = OsFile::CreateNew(name, exists);
        if (temp.file.IsOpen()) temp.path = name;
        // Only a taken name leads to another number; any other failure ends the attempts at once.
        if (!temp.file.IsOpen() && !exists) Fail(path, "cannot be written: " + SystemError());
    }
    if (!temp.file.IsOpen()) Fail(path, "cannot be written: no free temporary name beside it");
    if (!temp.file.Write(data, size)) Fail(path, "write error: " + SystemError());
    // Until here only the owner can open the temporary; the usual permissions come once the data
    // is in it.
    if (!temp.file.GiveUsualPermissions()) Fail(path, "cannot be written: " + SystemError());
    if (!temp.file.Flush()) Fail(path, "write error: " + SystemError());
    if (!temp.file.Close()) Fail(path, "write error: " + SystemError());
    if (!MoveIntoPlace(temp.path, path)) Fail(path, "cannot be written: " + SystemError());
    temp.path.clear();
}

void CheckOutput(std::ostream& out) {
    // errno is cleared so that a nonzero value after the flushes can be traced to them.
    errno = 0;
    out.flush();
    bool failed = !out;
    // std::cout writes through C's stdout, which keeps the error.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed = true;
    if (failed) {
        std::string const why = errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
        throw ToolError("standard output: write error" + why);
    }
}

}  // namespace dstool
