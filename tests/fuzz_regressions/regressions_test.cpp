// Every input that once made a fuzz target fail, fed again to the same reader
// entry point (fuzz/readers.h). Inputs live in inputs/<target>/, one file
// each; scripts/fuzz also replays them under the fuzzers' memory caps.
#include "DataStorage/DataStorage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/readers.h"
#include "support/textcases.h"

namespace {

using Entry = int (*)(std::uint8_t const*, std::size_t);

std::map<std::string, Entry> const& Entries() {
    static std::map<std::string, Entry> const entries = {
        {"array_bytes", &fuzz::ArrayBytes},     {"tagged_binary", &fuzz::TaggedBinary},
        {"tagged_ascii", &fuzz::TaggedASCII},   {"bitmap", &fuzz::Bitmap},
        {"ascii_columns", &fuzz::ASCIIColumns}, {"series", &fuzz::Series},
        {"text_columns", &fuzz::TextColumns},
    };
    return entries;
}

std::vector<unsigned char> FileBytes(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegressions, EveryCommittedInputIsReadSafely) {
    std::filesystem::path const root = std::filesystem::path(DS_TEST_SOURCE_DIR) / "fuzz_regressions" / "inputs";
    ASSERT_TRUE(std::filesystem::is_directory(root));
    int inputs = 0;
    for (auto const& dir : std::filesystem::directory_iterator(root)) {
        std::string const target = dir.path().filename().string();
        auto const entry = Entries().find(target);
        ASSERT_NE(entry, Entries().end()) << "no entry point for " << target;
        for (auto const& file : std::filesystem::directory_iterator(dir.path())) {
            SCOPED_TRACE(file.path().string());
            std::vector<unsigned char> const bytes = FileBytes(file.path());
            ASSERT_FALSE(bytes.empty()) << "an empty input reaches no reader";
            // An entry point returns nothing to check: a fault aborts this
            // program (the entry point's own checks, or a sanitizer).
            entry->second(bytes.data(), bytes.size());
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

// The faults behind the committed inputs, stated directly.

// An unsized stream whose dimension count claims two billion records and
// then ends: refused, the dimensions kept.
TEST(FuzzRegressions, DimensionCountOnUnsizedStream) {
    std::uint8_t const bytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    fuzz::cUnsizedStream is(bytes, sizeof bytes);
    dtsr_cDimensionArray dims(2);
    EXPECT_THROW(dims.Read(is), expt_cUserException);
    EXPECT_EQ(dims.NumberDimensions(), 2);
}

// A bitmap of width 0 and height 2^31 - 1 on an unsized stream holds no
// pixel bytes: it reads at once as the empty image.
TEST(FuzzRegressions, ZeroWidthBitmapOnUnsizedStream) {
    bstr_cMemory_ostream out;
    out.WriteValue<std::uint32_t>(40).WriteValue<std::int32_t>(0).WriteValue<std::int32_t>(0x7FFFFFFF);
    out.WriteValue<std::uint16_t>(1).WriteValue<std::uint16_t>(8);
    for (int i = 0; i < 6; ++i) out.WriteValue<std::uint32_t>(0);
    std::vector<unsigned char> bytes = out.Bytes();
    bytes.resize(bytes.size() + 1024, 0);  // the colour table
    fuzz::cUnsizedStream is(bytes.data(), bytes.size());
    unsigned char const pixel = 7;
    arr_c2DNumberArray<unsigned char> image(1, 1, &pixel);
    EXPECT_TRUE(dbrw_Read(is, image));
    EXPECT_EQ(image.NumX() * image.NumY(), 0);
}

}  // namespace

// The text column target's own checks (whole against trickled reads, lines
// named in refusals) hold on the table of users' files under every option
// the selector byte chooses.
TEST(FuzzRegressions, TextColumnsHoldOnTheTableOfUsersFiles) {
    for (textcases::Case const& c : textcases::Load(DS_TEST_SOURCE_DIR "/support/textcases.txt")) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> input(c.text.size() + 1);
        std::copy(c.text.begin(), c.text.end(), input.begin() + 1);
        for (unsigned selector = 0; selector < 256; ++selector) {
            input[0] = static_cast<std::uint8_t>(selector);
            fuzz::TextColumns(input.data(), input.size());
        }
    }
}
