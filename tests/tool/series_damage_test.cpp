// dstool on series files that are damaged, lie, or meet a limit: every
// refusal names the file, a salvageable file points to recover, a size
// limit is a reported failure that leaves nothing half-written, file names
// never reach the terminal raw, and recover never replaces a file unasked.
#include "DataStorage/DataStorage.h"
#include "toolrun.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace dstool_test;
using Bytes = std::string;

class SeriesDamage : public ToolTest {
protected:
    // A series of `count` float32 spectra of 16 points, written by import.
    std::string Series(std::string const& name, int count) {
        std::string text;
        for (int i = 0; i < 16; ++i) text += std::to_string(400 + i) + "\t" + std::to_string(i * 3) + "\n";
        std::string const spectrum = Write("s.txt", text);
        std::string const path = Path(name).string();
        for (int k = 0; k < count; ++k) {
            std::vector<std::string> args{"import", spectrum, "--into", path, "--type", "float32", "--time",
                                          std::to_string(1000 + k)};
            if (k == 0) args.insert(args.end(), {"--capacity", "10"});
            Result const r = Tool(args);
            EXPECT_EQ(r.code, 0) << r.err;
        }
        return path;
    }
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (auto const& e : fs::directory_iterator(m_dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Runs dstool under shell text run first (ulimit). POSIX only.
    Result Limited(std::vector<std::string> const& args, std::string const& prefix) const {
#if defined(_WIN32)
        ADD_FAILURE() << "no shell limits on Windows: " << prefix << " " << args.size();
        return {};
#else
        std::string cmd = ShellQuote(m_tool);
        for (auto const& a : args) cmd += " " + ShellQuote(a);
        fs::path const out = m_dir / ".out", err = m_dir / ".err";
        cmd += " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string()) + " </dev/null";
        int const status = std::system(("sh -c " + ShellQuote(prefix + "; exec " + cmd)).c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
#endif
    }
};

std::uint32_t Get32(Bytes const& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
void Put(Bytes& b, std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

}  // namespace

// Damaged copies of a series of 4 (cut at every few bytes, one field at a
// time overwritten): no reader crashes, every refusal names the file, and
// recover counts an element whose record lies as lost.
TEST_F(SeriesDamage, EveryRefusalNamesTheFile) {
    std::string const good = Slurp(Series("good.dss", 4));
    std::size_t const table = Get32(good, 22);
    std::vector<Bytes> damaged;
    for (std::size_t cut = 0; cut < good.size(); cut += 23) damaged.push_back(good.substr(0, cut));
    for (std::size_t at = 10; at + 4 <= good.size(); at += 29) {
        Bytes b = good;
        Put(b, at, 0x7FFFFFF0u, 4);
        damaged.push_back(b);
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        std::string const name = "damaged-" + std::to_string(i) + ".dss";
        std::string const path = Write(name, damaged[i]);
        for (std::vector<std::string> const& command :
             {std::vector<std::string>{"info", path}, {"dump", path, "--all"}, {"export", path, "--bmp", path + ".bmp"},
              {"recover", path, path + ".recovered"}}) {
            Result const r = Tool(command);
            SCOPED_TRACE(command[0] + " " + name);
            ASSERT_TRUE(r.code >= 0 && r.code <= 2) << r.code << r.err;  // 2: not a series file
            if (r.code != 0) {
                EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
            }
        }
    }

    // A changed type code and a changed count are damage; salvage stops there.
    for (auto const& [at, value, size] : {std::tuple{20u, 1u, 2}, std::tuple{22u, 15u, 4}, std::tuple{22u, 0u, 4}}) {
        Bytes b = good;
        Put(b, Get32(good, table + 4 * 2) + at, value, size);
        std::string const liar = Write("liar.dss", b);
        Result const dump = Tool({"dump", liar, "--element", "2"});
        EXPECT_EQ(dump.code, 1);
        EXPECT_NE(dump.err.find("element 2"), std::string::npos) << dump.err;
        EXPECT_NE(dump.err.find("liar.dss"), std::string::npos) << dump.err;
        EXPECT_NE(dump.err.find("dstool recover"), std::string::npos) << dump.err;
        Result const recover = Tool({"recover", liar, Path("saved.dss").string(), "--force"});
        EXPECT_EQ(recover.code, 0) << recover.err;
        EXPECT_NE(recover.out.find("2 of 4 elements recovered, 2 lost"), std::string::npos) << recover.out;
    }

    // A cut file that can be salvaged says so, with how much.
    Result const cut = Tool({"info", Write("cut.dss", good.substr(0, good.size() - 10))});
    EXPECT_EQ(cut.code, 1);
    EXPECT_NE(cut.err.find("'dstool recover IN OUT' copies its 3 intact elements"), std::string::npos) << cut.err;
}

TEST_F(SeriesDamage, RecoverReplacesAnExistingFileOnlyWhenForced) {
    std::string const series = Series("s.dss", 2);
    std::string const out = Write("other.txt", "unrelated");
    Result const refused = Tool({"recover", series, out});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("other.txt: exists"), std::string::npos) << refused.err;
    EXPECT_EQ(Slurp(out), "unrelated");
    Result const forced = Tool({"recover", series, out, "--force"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(Slurp(out), Slurp(series));
}

TEST_F(SeriesDamage, ImportRefusesACapacityWithNoRoomBeforeCreating) {
    Result const r = Tool({"import", Write("s.txt", "1\n2\n3\n"), "--into", Path("huge.dss").string(), "--capacity",
                           "268435440"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("huge.dss"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2147483647 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), (std::vector<std::string>{".err", ".out", "s.txt"}));
}

// Under a file-size limit the tool is not killed: import, recover and
// export report the failed write and leave no temporary file.
TEST_F(SeriesDamage, AFileSizeLimitIsAReportedFailure) {
#if defined(_WIN32)
    GTEST_SKIP() << "file-size limits (ulimit -f, SIGXFSZ) are POSIX only";
#else
    std::string text;
    for (int i = 0; i < 30000; ++i) text += std::to_string(i) + "\n";
    std::string const big = Write("big.txt", text);
    std::string const series = Path("big.dss").string();
    ASSERT_EQ(Tool({"import", big, "--into", series, "--type", "float64"}).code, 0);
    std::vector<std::string> const before = Listing();
    for (std::vector<std::string> const& command :
         {std::vector<std::string>{"import", big, "--into", Path("new.dss").string(), "--type", "float64"},
          {"recover", series, Path("copy.dss").string()},
          {"export", series, "--bmp", Path("plot.bmp").string()},
          {"export", big, "--svg", Path("plot.svg").string()}}) {
        SCOPED_TRACE(command[0] + " " + command.back());
        Result const r = Limited(command, "ulimit -f 4");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("dstool: "), std::string::npos) << r.err;
        for (std::string const& name : Listing()) {
            bool const known = std::find(before.begin(), before.end(), name) != before.end() || name == "new.dss";
            EXPECT_TRUE(known) << "left behind: " << name;
        }
    }
#endif
}

// Every line the tool prints for a file named with terminal control
// sequences shows them escaped, on standard output and on standard error.
TEST_F(SeriesDamage, HostileFileNamesAreEscapedInEveryLine) {
#if defined(_WIN32)
    GTEST_SKIP() << "file names with control characters are POSIX only";
#else
    std::string const evil = "evil\x1b]0;PWNED\x07\x1b[2J";
    std::string const text = Write(evil + ".txt", "400\t1\n401\t2\n402\t3\n");
    std::string const series = Path(evil + ".dss").string();
    std::vector<std::vector<std::string>> const commands = {
        {"import", text, "--into", series},
        {"import", text, "--into", series},
        {"info", series},
        {"info", series, text, "--json"},
        {"dump", series, "--all"},
        {"dump", text},
        {"export", text, "--svg", Path(evil + ".svg").string()},
        {"export", series, "--bmp", Path(evil + ".bmp").string()},
        {"recover", series, Path(evil + "-saved.dss").string()},
        {"recover", series, Path(evil + "-saved.dss").string()},  // refused: exists
        {"import", Write(evil + "-bad.txt", "x\n"), "--into", series},
        {"info", Path(evil + "-missing.dss").string()},
    };
    for (auto const& command : commands) {
        Result const r = Tool(command);
        SCOPED_TRACE(command[0]);
        for (std::string const* stream : {&r.out, &r.err}) {
            EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
            EXPECT_EQ(stream->find('\x07'), std::string::npos) << *stream;
        }
        std::string const all = r.out + r.err;
        if (command[0] == "import" || command[0] == "recover") {
            EXPECT_NE(all.find("evil\\x1B]0;PWNED"), std::string::npos) << all;
        }
    }
#endif
}
