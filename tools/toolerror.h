// The tool's exit codes and the error that carries them.
#pragma once

#include <stdexcept>
#include <string>

namespace dstool {

// Exit codes: success, a failure on a file or its data, a usage error.
enum ExitCode : int { kExitOk = 0, kExitData = 1, kExitUsage = 2 };

// A failure the user should read: the message names the file and what is
// wrong with it. main() prints it to stderr and exits with `code`.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(std::string const& message, int code = kExitData)
        : std::runtime_error(message), m_code(code) {}
    int Code() const noexcept { return m_code; }

private:
    int m_code;
};

// "FILE: what" as a data failure.
[[noreturn]] void Fail(std::string const& file, std::string const& what);
// A usage failure (exit code 2).
[[noreturn]] void UsageFail(std::string const& what);

}  // namespace dstool
