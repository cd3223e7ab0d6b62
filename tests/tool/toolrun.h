// Running dstool as a user runs it: a subprocess with arguments, its output,
// its messages and its exit code, in a scratch folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

inline std::string ShellQuote(std::string const& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef DSTOOL_PATH
        GTEST_SKIP() << "dstool is not built (DS_BUILD_TOOLS=OFF)";
#else
        m_tool = DSTOOL_PATH;
#endif
        std::string pattern = (fs::temp_directory_path() / "dstool-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    fs::path Path(std::string const& name) const { return m_dir / name; }

    // Writes `text` byte for byte and returns the path.
    std::string Write(std::string const& name, std::string const& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name).string();
    }

    Result Tool(std::vector<std::string> const& args) const {
        std::string cmd = ShellQuote(m_tool);
        for (auto const& a : args) cmd += " " + ShellQuote(a);
        fs::path const out = m_dir / ".out", err = m_dir / ".err";
        cmd += " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string()) + " </dev/null";
        int const status = std::system(cmd.c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    std::string m_tool;
    fs::path m_dir;
};

}  // namespace dstool_test
