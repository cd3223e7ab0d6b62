// What the tests need from the operating system, written once for POSIX and
// Windows: the process id, environment variables, a fresh scratch folder and
// running a program with its output in files. Names and values are UTF-8 on
// both (on Windows they go through the wide-character calls).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "suite/paths.h"

#if defined(_WIN32)
#  include <process.h>
#  include <stdlib.h>
#  include <windows.h>
#else
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace testplat {

inline std::wstring Wide(std::string const& utf8) { return path_FromUtf8(utf8).wstring(); }

inline int ProcessId() {
#if defined(_WIN32)
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

inline std::optional<std::string> GetEnv(std::string const& name) {
#if defined(_WIN32)
    std::wstring const w = Wide(name);
    DWORD const size = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(w.c_str(), value.data(), size));
    return path_ToUtf8(std::filesystem::path(value));
#else
    char const* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

// Sets (or, given nullopt, removes) an environment variable.
inline void SetEnv(std::string const& name, std::optional<std::string> const& value) {
#if defined(_WIN32)
    // Both the C runtime's copy and the process environment.
    ::_wputenv_s(Wide(name).c_str(), value ? Wide(*value).c_str() : L"");
    ::SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

// A new, empty folder under the temporary directory, made by this call.
inline std::filesystem::path MakeTempFolder(std::string const& prefix) {
    namespace fs = std::filesystem;
    std::random_device entropy;
    for (;;) {
        fs::path const dir =
            fs::temp_directory_path() / path_FromUtf8(prefix + std::to_string(ProcessId()) + "-" + std::to_string(entropy()));
        if (fs::create_directory(dir)) return dir;
    }
}

// How Run() starts a program.
struct RunOptions {
    std::filesystem::path in;      // standard input from this file (empty: nothing, at its end at once)
    std::filesystem::path folder;  // the program's working folder (empty: this process's)
    bool unwritableOut = false;    // standard output fails every write (out is then not written)
};

// Runs a program with arguments (no shell between), stdout and stderr into
// the two files; the exit code, or -1 when it did not exit normally (killed
// by a signal, not started).
inline int Run(std::vector<std::string> const& args, std::filesystem::path const& out,
               std::filesystem::path const& err, RunOptions const& options = {}) {
#if defined(_WIN32)
    // The command line as the C runtime's argument parser reads it back.
    std::wstring line;
    for (std::string const& a : args) {
        std::wstring const w = Wide(a);
        if (!line.empty()) line += L' ';
        line += L'"';
        std::size_t backslashes = 0;
        for (wchar_t c : w) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open = [&](std::wstring const& name, DWORD access, DWORD disposition) {
        return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    std::wstring const input = options.in.empty() ? std::wstring(L"NUL") : options.in.wstring();
    HANDLE const in = open(input, GENERIC_READ, OPEN_EXISTING);
    // A handle without write access: every write to it fails.
    HANDLE const o = options.unwritableOut ? open(L"NUL", GENERIC_READ, OPEN_EXISTING)
                                           : open(out.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE const e = open(err.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = o;
    start.hStdError = e;
    PROCESS_INFORMATION process{};
    std::wstring const folder = options.folder.wstring();
    // Wine's process server now and then fails a start under load with
    // ERROR_INTERNAL_ERROR; the same start a moment later goes through.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 5; ++attempt) {
        started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   folder.empty() ? nullptr : folder.c_str(), &start, &process);
        if (started || ::GetLastError() != ERROR_INTERNAL_ERROR) break;
        ::Sleep(200);
    }
    int code = -1;
    if (started) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        if (::GetExitCodeProcess(process.hProcess, &exitCode)) code = static_cast<int>(exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    DWORD const startError = started ? 0 : ::GetLastError();
    for (HANDLE h : {in, o, e}) {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    if (!started) {
        // Said where the program's own messages would have been, so that a
        // test failing on it shows why.
        std::ofstream(err, std::ios::app) << "the program did not start: CreateProcessW failed with error "
                                          << startError << "\n";
    }
    return code;
#else
    auto quote = [](std::string const& arg) {
        std::string q = "'";
        for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string cmd;
    for (std::string const& a : args) cmd += (cmd.empty() ? "" : " ") + quote(a);
    cmd += " >" + (options.unwritableOut ? std::string("/dev/full") : quote(out.string()));
    cmd += " 2>" + quote(err.string());
    cmd += " <" + (options.in.empty() ? std::string("/dev/null") : quote(options.in.string()));
    if (!options.folder.empty()) cmd = "cd " + quote(options.folder.string()) + " && " + cmd;
    int const status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace testplat
