// File-system paths. Every path the library takes or hands out is a UTF-8
// byte string, on every platform. Windows opens files by wide-character
// (UTF-16) name; a narrow name there would go through the process's ANSI code
// page and lose every character outside it. These two conversions are the
// only road between the library's strings and std::filesystem::path, which
// holds the system's own form: UTF-16 on Windows, the bytes as they are
// elsewhere (a POSIX file name need not be UTF-8 and is passed unchanged).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The path named by UTF-8 text. On Windows, text that is not valid UTF-8
// names no file: the result is empty, and opening it fails.
inline std::filesystem::path path_FromUtf8(std::string_view utf8) {
#if defined(_WIN32)
    try {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    } catch (std::exception const&) {
        return {};
    }
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

// The UTF-8 text of a path (on POSIX, its bytes).
inline std::string path_ToUtf8(std::filesystem::path const& path) {
#if defined(_WIN32)
    std::u8string const text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}
