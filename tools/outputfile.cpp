#include "outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "toolerror.h"

namespace dstool {

namespace fs = std::filesystem;

void RefuseInputAsOutput(std::string const& output, std::vector<std::string> const& inputs) {
    struct stat out {};
    bool const exists = ::stat(output.c_str(), &out) == 0;
    std::error_code ec;
    fs::path const outAbs = fs::weakly_canonical(fs::absolute(output, ec), ec);
    for (std::string const& input : inputs) {
        struct stat in {};
        bool same = exists && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
        std::error_code ec2;
        if (!same && !outAbs.empty()) same = fs::weakly_canonical(fs::absolute(input, ec2), ec2) == outAbs;
        if (same) Fail(output, "is the input file; give another output path (the input is left as it is)");
    }
}

namespace {

std::string Reason() { return std::strerror(errno); }

// Removes the temporary unless it was renamed into place.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

void WriteOutputFile(std::string const& path, void const* data, std::size_t size,
                     std::vector<std::string> const& inputs) {
    RefuseInputAsOutput(path, inputs);
    std::error_code ec;
    if (fs::is_directory(path, ec)) Fail(path, "is a directory, not a file");
    fs::path const target(path);
    fs::path const folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    TemporaryFile temp;
    temp.path = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    temp.fd = ::mkstemp(temp.path.data());
    if (temp.fd < 0) {
        temp.path.clear();
        Fail(path, "cannot be written: " + Reason());
    }
    auto const* bytes = static_cast<unsigned char const*>(data);
    for (std::size_t done = 0; done < size;) {
        ssize_t const put = ::write(temp.fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) Fail(path, "write error: " + (put < 0 ? Reason() : std::string("nothing written")));
        done += static_cast<std::size_t>(put);
    }
    // The usual permissions for a new file (mkstemp makes it private).
    mode_t const mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(temp.fd, 0666 & ~mask) != 0) Fail(path, "cannot be written: " + Reason());
    if (::fsync(temp.fd) != 0) Fail(path, "write error: " + Reason());
    int const fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0) Fail(path, "write error: " + Reason());
    if (::rename(temp.path.c_str(), path.c_str()) != 0) Fail(path, "cannot be written: " + Reason());
    temp.path.clear();
}

void CheckOutput(std::ostream& out) {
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
