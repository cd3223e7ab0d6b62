// Running dstool as a user runs it: a subprocess with arguments, its output,
// its messages and its exit code, in a scratch folder of its own (on POSIX
// and on Windows alike, through testplatform.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testplatform.h"

namespace dstool_test {

namespace fs = std::filesystem;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string Slurp(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A word for sh -c (POSIX only: a shell runs it).
inline std::string ShellQuote(std::string const& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef DSTOOL_PATH
        // A run that must test everything (scripts/test sets DS_REQUIRE_TOOL)
        // fails here rather than passing the tool's tests unrun.
        auto const required = testplat::GetEnv("DS_REQUIRE_TOOL");
        if (required && !required->empty() && *required != "0") {
            FAIL() << "dstool is not built, and DS_REQUIRE_TOOL asks for its tests";
        }
        GTEST_SKIP() << "dstool is not built (DS_BUILD_TOOLS=OFF)";
#else
        m_tool = DSTOOL_PATH;
#endif
        m_dir = testplat::MakeTempFolder("dstool-test-");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
    }

    fs::path Path(std::string const& name) const { return m_dir / name; }

    // Writes `text` byte for byte and returns the path.
    std::string Write(std::string const& name, std::string const& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name).string();
    }

    // Runs dstool with the arguments; stdout and stderr go to files (so
    // stderr is never a terminal here), stdin is empty unless given.
    Result Tool(std::vector<std::string> const& args, testplat::RunOptions const& options = {}) const {
        std::vector<std::string> command{m_tool};
        command.insert(command.end(), args.begin(), args.end());
        fs::path const out = m_dir / ".out", err = m_dir / ".err";
        Result r;
        r.code = testplat::Run(command, out, err, options);
        r.out = options.unwritableOut ? std::string() : Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    // Runs `dstool args... </dev/null` under shell limits: `prefix` is shell
    // text run first (ulimit, trap). POSIX only; death by a signal reads
    // as exit code -1. `runner` is a program (with its arguments) that
    // starts dstool, such as setpriv.
    Result ToolUnderShell(std::vector<std::string> const& args, std::string const& prefix,
                          std::string const& runner = "") const {
#if defined(_WIN32)
        ADD_FAILURE() << "no shell limits on Windows: " << prefix << " " << args.size() << runner;
        return {};
#else
        std::string cmd = runner + ShellQuote(m_tool);
        for (auto const& a : args) cmd += " " + ShellQuote(a);
        fs::path const outFile = m_dir / ".out", errFile = m_dir / ".err";
        cmd += " >" + ShellQuote(outFile.string()) + " 2>" + ShellQuote(errFile.string()) + " </dev/null";
        cmd = "sh -c " + ShellQuote(prefix + "; exec " + cmd);
        int const status = std::system(cmd.c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(outFile);
        r.err = Slurp(errFile);
        return r;
#endif
    }

    std::string m_tool;
    fs::path m_dir;
};

}  // namespace dstool_test
