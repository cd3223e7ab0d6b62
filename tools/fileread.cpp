#include "fileread.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "toolerror.h"

namespace dstool {

void RequireFile(std::string const& path) {
    std::error_code ec;
    auto const status = std::filesystem::status(path_FromUtf8(path), ec);
    if (!std::filesystem::exists(status)) Fail(path, "no such file");
    if (std::filesystem::is_directory(status)) Fail(path, "is a directory, not a file");
    if (!std::filesystem::is_regular_file(status)) Fail(path, "not a regular file");
}

std::vector<unsigned char> ReadFileBytes(std::string const& path) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    if (!in) Fail(path, "cannot be opened for reading");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) Fail(path, "read error");
    return bytes;
}

darr_c1DArray ReadSpectrumText(std::string const& path) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    if (!in) Fail(path, "cannot be opened for reading");
    asrw_eFormat const format = asrw_ASCII_Format(in);
    if (format == asrw_TwoColumn) {
        darr_c1DArray spectrum;
        if (!asrw_ReadTwoColumn(in, spectrum)) {
            Fail(path, "damaged two-column file (text that is not a number, a position without a value, "
                       "or two equal first positions)");
        }
        return spectrum;
    }
    if (format == asrw_OneColumn) {
        parr_c1DNumberArray values;
        if (!asrw_ReadOneColumn(in, values)) Fail(path, "damaged one-column file (text that is not a number)");
        return darr_c1DArray(values, cal_c1DArrayCal::Default);
    }
    if (std::filesystem::file_size(path_FromUtf8(path)) == 0) Fail(path, "empty file, not an ASCII column file");
    Fail(path, "not an ASCII column file (the first line holds neither one nor two numbers)");
}

}  // namespace dstool
