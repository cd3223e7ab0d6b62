// dstool and the two layouts of series files: import --large and the
// automatic choice, info naming the layout and showing far-off times, and
// convert between the layouts (back only when everything fits).
#include "DataStorage/DataStorage.h"
#include "toolrun.h"

namespace {

using namespace dstool_test;

// Adds nothing to ToolTest; it only gathers the layout tests under one name.
class Layouts : public ToolTest {};

}  // namespace

TEST_F(Layouts, ImportInfoAndConvertAcrossTheLayouts) {
    std::string const text = Write("a.txt", "1 10\n2 20\n3 30\n");
    std::string const large = Path("large.dss").string();
    // With --large and a capacity of 4, the file is made in the large layout even though the 2100
    // tag would be the only reason to need it.
    Result r = Tool({"import", text, "--into", large, "--large", "--capacity", "4", "--time", "2100-01-01"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("capacity 4, large layout\n"), std::string::npos) << r.out;
    // No --large here: the file already has the large layout, so a 1900 tag is accepted into it.
    r = Tool({"import", text, "--into", large, "--time", "1900-01-01T00:00:00Z"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = Tool({"info", large});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("version 0x0300 (large layout)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0  2100-01-01 00:00:00 UTC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1  1900-01-01 00:00:00 UTC"), std::string::npos) << r.out;
    r = Tool({"info", "--json", large});
    EXPECT_NE(r.out.find("\"layout\": \"large\""), std::string::npos) << r.out;
    // The JSON times are seconds from 1970: 2100-01-01 is 4102444800 and 1900-01-01 is
    // -2208988800, so one lies after and one before the epoch.
    EXPECT_NE(r.out.find("\"time\": 4102444800"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"time\": -2208988800"), std::string::npos) << r.out;

    // Back into the classic layout: refused with the reason, nothing written.
    std::string const back = Path("back.dss").string();
    r = Tool({"convert", large, back, "--classic"});
    // A convert that cannot fit its input exits 1, unlike the usage errors below that exit 2.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("does not fit the classic layout: element 0's tag time 2100-01-01 00:00:00 UTC"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(back));

    // A classic series refuses those times, naming the large layout.
    std::string const classic = Path("classic.dss").string();
    r = Tool({"import", text, "--into", classic, "--capacity", "4", "--time", "2000-01-01"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The newline right after the 4 checks that no layout note follows, so the classic layout was
    // chosen.
    EXPECT_NE(r.out.find("capacity 4\n"), std::string::npos) << r.out;
    // The bytes are taken now so that a refused import can be shown to leave them untouched.
    std::string const before = Slurp(classic);
    r = Tool({"import", text, "--into", classic, "--time", "2100-01-01"});
    EXPECT_EQ(r.code, 2);
    // The bounds in the message match the range of signed 32-bit seconds from 1970.
    EXPECT_NE(r.err.find("--time 2100-01-01 lies outside the classic layout's tag times (1901-12-13 .. 2038-01-19 "
                         "UTC); " + classic + " is in the classic layout; dstool convert " + classic +
                         " NEW --large copies it into the large layout"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Slurp(classic), before);
    r = Tool({"info", classic});
    EXPECT_NE(r.out.find("version 0x0210 (classic layout)"), std::string::npos) << r.out;

    // Classic -> large -> classic gives the same bytes back.
    std::string const up = Path("up.dss").string(), down = Path("down.dss").string();
    ASSERT_EQ(Tool({"convert", classic, up, "--large"}).code, 0);
    EXPECT_NE(Tool({"info", up}).out.find("(large layout)"), std::string::npos);
    r = Tool({"convert", up, down, "--classic"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, down + ": 1 elements in the classic layout (from " + up + ")\n");
    // This compares against the bytes from before the refused import, which was just shown to
    // leave the file unchanged.
    EXPECT_EQ(Slurp(down), before);
    r = Tool({"convert", up, down, "--classic"});
    EXPECT_EQ(r.code, 1);  // an existing file is never replaced
    // A convert with neither --large nor --classic exits 2.
    EXPECT_EQ(Tool({"convert", up, Path("x.dss").string()}).code, 2);
}

TEST_F(Layouts, ImportChoosesTheLargeLayoutWhenTheCapacityNeedsIt) {
    // 300000 float64 points: 2400026 bytes an element; 1000 of them pass 2 GiB.
    std::string points;
    for (int i = 0; i < 300000; ++i) points += "1\n";
    std::string const text = Write("long.txt", points);
    std::string const series = Path("s.dss").string();
    // No --capacity: the default of 1000 applies. 1000 x 2400034 = 2400034000 bytes, which is more
    // than 2 GiB (2147483648), so the large layout is picked.
    Result r = Tool({"import", text, "--into", series});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("capacity 1000, large layout (1000 x 2400034 bytes pass the classic layout's 2 GiB)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(Tool({"info", series}).out.find("(large layout)"), std::string::npos);
    std::string const small = Path("small.dss").string();
    // 800 x 2400034 = 1920027200 bytes fits under 2 GiB, so the same text stays in the classic
    // layout.
    r = Tool({"import", text, "--into", small, "--capacity", "800"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("capacity 800\n"), std::string::npos) << r.out;
}
