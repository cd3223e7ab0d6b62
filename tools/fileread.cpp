#include "fileread.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "textimport.h"
#include "toolerror.h"

namespace dstool {

void RequireFile(std::string const& path) {
    std::error_code ec;
    auto const status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) Fail(path, "no such file");
    if (std::filesystem::is_directory(status)) Fail(path, "is a directory, not a file");
    if (!std::filesystem::is_regular_file(status)) Fail(path, "not a regular file");
}

std::vector<unsigned char> ReadFileBytes(std::string const& path) {
    RequireFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, "cannot be opened for reading");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) Fail(path, "read error");
    return bytes;
}

darr_c1DArray ReadSpectrumText(std::string const& path) { return ReadTextSpectrum(path, {}).spectrum; }

}  // namespace dstool
