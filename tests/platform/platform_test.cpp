// What differs between the platforms the library is built for (Linux and
// 64-bit Windows): where the library's symbols come from, file names outside
// ASCII, binary files, 32-bit `long`, and the conversion engine's choice of
// instruction set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "testplatform.h"

#if defined(_WIN32)
#  include <windows.h>
#elif !defined(DATASTORAGE_STATIC)
#  include <dlfcn.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

Bytes FileBytes(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder whose name holds a German, a Greek and a Japanese part
// (outside every single ANSI code page at once).
class Platform : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = testplat::MakeTempFolder("ds-platform-") /
                path_FromUtf8("Gr\xC3\xB6\xC3\x9F" "e \xCE\xB1\xCE\xB2 \xE6\xB8\xAC\xE5\xAE\x9A");
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir.parent_path()); }
    std::string Utf8(char const* leaf) const { return path_ToUtf8(m_dir / path_FromUtf8(leaf)); }
    fs::path m_dir;
};

// ---- the shared library ----------------------------------------------------

// The name of the module (DLL or shared object) holding the code at `address`.
std::string ModuleOf(void const* address) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module)) {
        return {};
    }
    wchar_t name[MAX_PATH];
    DWORD const n = ::GetModuleFileNameW(module, name, MAX_PATH);
    return path_ToUtf8(fs::path(std::wstring(name, n)).filename());
#elif !defined(DATASTORAGE_STATIC)
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return fs::path(info.dli_fname).filename().string();
#else
    (void)address;
    return {};
#endif
}

TEST(SharedLibrary, ExportedFunctionsDataAndExceptionsCrossTheBoundary) {
#if defined(DATASTORAGE_STATIC)
    GTEST_SKIP() << "static build";
#else
    // Functions come from the library's module, not from a copy in the program.
    std::string const module = ModuleOf(reinterpret_cast<void const*>(&conv_ActiveRunVariant));
    std::cout << "conv_ActiveRunVariant lives in " << module << "\n";
    EXPECT_NE(module.find("DataStorage"), std::string::npos) << module;
    EXPECT_NE(module, ModuleOf(reinterpret_cast<void const*>(&ModuleOf)));
    // Exported data reached through the import table.
    EXPECT_TRUE(str_cString::Null.IsEmpty());
    EXPECT_EQ(pnum_cNumber::tValueNumber, dtyp_cDataType(dtyp_float64));
    // An exception thrown inside the library is caught here by its type.
    bool caught = false;
    try {
        dtsr_c1DArrayFileSeries series(str_cString("no/such/folder/series.dss"));
    } catch (expt_cUserException const& e) {
        caught = true;
        EXPECT_NE(e.Message().StdString().find("Can't open series file"), std::string::npos);
    }
    EXPECT_TRUE(caught);
#endif
}

// ---- file names outside ASCII ----------------------------------------------

TEST_F(Platform, SeriesFileUnderANonAsciiFolder) {
    std::string const path = Utf8("Reihe \xC3\xA4\xC3\xB6\xC3\xBC.dss");
    double const values[] = {1.5, -2, 3};
    darr_c1DArray const spectrum(arr_c1DNumberArray<double>(3, values), cal_c1DArrayCal(100, 0.25, 0));
    {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(2);
        dtsr_c1DArrayFileSeries series{str_cString(path), dims};
        series.Append(spectrum, dtsr_cDataTag(1000));
    }
    // The file carries exactly the name given, character for character.
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(m_dir)) names.push_back(path_ToUtf8(entry.path().filename()));
    ASSERT_EQ(names, std::vector<std::string>{"Reihe \xC3\xA4\xC3\xB6\xC3\xBC.dss"});

    dtsr_c1DArrayFileSeries again{str_cString(path)};
    ASSERT_EQ(again.NextWriteIndex(), 1);
    darr_c1DArray back;
    again.GetData(0, back);
    ASSERT_EQ(back.NumIndices(), 3);
    EXPECT_EQ(back.Value(1).Value(), -2.0);
    dtsr_cDataTag tag(0);
    again.GetTag(0, tag);
    EXPECT_EQ(tag.Time(), 1000);
}

// A new series over a file another handle still reads. POSIX (and Windows
// with POSIX rename semantics) puts the new file in place while the reader
// keeps the old one; where Windows cannot replace an open file, creation
// fails and changes nothing. Either way the path holds one complete file,
// nothing is left beside it, and the reader reads on.
TEST_F(Platform, CreatingOverAFileAReaderHoldsOpen) {
    std::string const path = Utf8("\xC3\xBC" "ber.dss");
    double const values[] = {4, 5};
    darr_c1DArray const spectrum(arr_c1DNumberArray<double>(2, values), cal_c1DArrayCal(0, 1, 0));
    dtsr_cDimensionArray small(1), large(1);
    small.Dimension(0) = dtsr_cDimension(2);
    large.Dimension(0) = dtsr_cDimension(7);
    { dtsr_c1DArrayFileSeries(str_cString(path), small).Append(spectrum, dtsr_cDataTag(7)); }
    Bytes const before = FileBytes(path_FromUtf8(path));

    bool replaced = false;
    {
        dtsr_c1DArrayFileSeries reader(str_cString(path), dtsr_eOpenMode::ReadOnly);
        try {
            dtsr_c1DArrayFileSeries fresh(str_cString(path), large);
            replaced = true;
        } catch (expt_cUserException const& e) {
            EXPECT_NE(e.Message().StdString().find("Can't write to series file"), std::string::npos)
                << e.Message().StdString();
        }
        ASSERT_EQ(reader.NextWriteIndex(), 1);
        EXPECT_EQ(reader.Data(0).Value(1).Value(), 5.0);
    }
#if !defined(_WIN32)
    EXPECT_TRUE(replaced);
#endif
    std::cout << "a file held open by a reader was " << (replaced ? "replaced" : "left as it was") << "\n";
    dtsr_c1DArrayFileSeries after(str_cString(path), dtsr_eOpenMode::ReadOnly);
    if (replaced) {
        EXPECT_EQ(after.Size(), 7);
        EXPECT_EQ(after.NextWriteIndex(), 0);
    } else {
        EXPECT_EQ(FileBytes(path_FromUtf8(path)), before);
    }
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(m_dir)) names.push_back(path_ToUtf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"\xC3\xBC" "ber.dss"});
}

TEST_F(Platform, SettingsUnderANonAsciiConfigurationFolder) {
    struct cApp : utap_cUtilityApplication {
        str_cString ApplicationName() const override { return "Platform Test"; }
    };
#if defined(_WIN32)
    char const* const variable = "APPDATA";
#else
    char const* const variable = "XDG_CONFIG_HOME";
#endif
    auto const saved = testplat::GetEnv(variable);
    testplat::SetEnv(variable, path_ToUtf8(m_dir));
    cApp app;
    EXPECT_EQ(app.SettingsPath(), str_cString(path_ToUtf8(m_dir / "Platform Test" / "settings")));
    bool const saved1 = app.SaveSettings();
    bool const restored = app.RestoreSettings();
    testplat::SetEnv(variable, saved);
    EXPECT_TRUE(saved1);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(fs::is_regular_file(m_dir / "Platform Test" / "settings"));
}

// ---- binary files ------------------------------------------------------------

// Bytes that text mode would change: a lone LF (CR added on write), CR LF
// (CR dropped on read) and Ctrl-Z (end of file on read).
TEST_F(Platform, FileStreamsNeverTranslateBytes) {
    Bytes const bytes = {'a', '\n', 'b', '\r', '\n', 0x1A, 'c', 0x00, '\r', 0xFF, '\n'};
    fs::path const path = m_dir / path_FromUtf8("bytes-\xC3\xA9.bin");
    {
        bstr_cBinary_fstream file{str_cString(path_ToUtf8(path))};
        ASSERT_TRUE(file.Good());
        file.Out().Write(bytes.data(), bytes.size());
        ASSERT_TRUE(file.Good());
        EXPECT_EQ(file.Length(), static_cast<std::int64_t>(bytes.size()));
    }
    EXPECT_EQ(fs::file_size(path), bytes.size());
    EXPECT_EQ(FileBytes(path), bytes);
    bstr_cBinary_fstream file{str_cString(path_ToUtf8(path))};
    Bytes back(bytes.size());
    file.In().Read(back.data(), back.size());
    ASSERT_TRUE(file.Good());
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(file.In().Remaining(), 0);
}

// ---- 32-bit long ---------------------------------------------------------------

// Series offsets are 32-bit fields, but the file they lie in may be longer
// than a 32-bit long can hold (bytes past the last element do not matter): a
// file grown beyond 4 GiB still opens and reads. A long that cut the file
// length to 32 bits would refuse it.
TEST_F(Platform, SeriesFileLongerThanFourGibibytesStillOpens) {
    std::cout << "sizeof(long) = " << sizeof(long) << "\n";
    std::string const path = Utf8("long.dss");
    double const values[] = {4, 5};
    darr_c1DArray const spectrum(arr_c1DNumberArray<double>(2, values), cal_c1DArrayCal());
    {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(3);
        dtsr_c1DArrayFileSeries series{str_cString(path), dims};
        series.Append(spectrum, dtsr_cDataTag(7));
    }
    {
        bstr_cBinary_fstream file{str_cString(path)};
        // Sparse on the file systems used for testing: no 4 GiB are written.
        file.Out().SetLength((std::uint64_t{1} << 32) + 12);
        ASSERT_TRUE(file.Good());
        EXPECT_EQ(file.Length(), (std::int64_t{1} << 32) + 12);
    }
    dtsr_c1DArrayFileSeries series{str_cString(path)};
    EXPECT_EQ(series.NextWriteIndex(), 1);
    darr_c1DArray back;
    series.GetData(0, back);
    EXPECT_EQ(back.Value(1).Value(), 5.0);
}

// ---- the conversion engine's instruction set ---------------------------------------

char const* VariantName(conv_eRunVariant v) {
    switch (v) {
    case conv_Portable: return "portable";
    case conv_AVX2: return "AVX2";
    case conv_AVX512: return "AVX-512";
    }
    return "?";
}

// Runs `f` with the stack pointer moved down by `shift` bytes.
template <class F>
void WithStackShift(std::size_t shift, F&& f) {
    volatile unsigned char* pad = static_cast<volatile unsigned char*>(__builtin_alloca(shift + 1));
    pad[0] = 0;
    f();
    pad[0] = 1;
}

// The widest variant this processor has is the one chosen, and it gives the
// portable variant's bits whatever the stack alignment at the call (GCC's
// AVX code on 64-bit Windows assumes a 32-byte aligned stack that the system
// only keeps at 16 bytes).
TEST(ConversionEngine, ChosenVariantIsTheWidestAndCorrectOnAnyStackAlignment) {
    conv_eRunVariant const active = conv_ActiveRunVariant();
    std::cout << "conversion engine variant: " << VariantName(active) << "\n";
    ::testing::Test::RecordProperty("conversion_variant", VariantName(active));
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    bool const avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    conv_eRunVariant const expected = avx512 ? conv_AVX512 : __builtin_cpu_supports("avx2") ? conv_AVX2 : conv_Portable;
    EXPECT_EQ(VariantName(active), std::string(VariantName(expected)));
#endif
    // Many kinds of pair, each through every variant the processor has.
    int const n = 1000;
    std::vector<double> source(n);
    for (int i = 0; i < n; ++i) source[static_cast<std::size_t>(i)] = (i - 500) * 1.37 + 0.5 / (i + 1);
    struct Pair {
        dtyp_eDataType to;
        std::size_t size;
    };
    Pair const pairs[] = {{dtyp_sbin16, 2}, {dtyp_ubin32, 4}, {dtyp_float32, 4}, {dtyp_complex64, 8}, {dtyp_complex128, 16}};
    for (Pair const& p : pairs) {
        Bytes reference(n * p.size);
        ASSERT_TRUE(conv_ConvertRunWith(conv_Portable, source.data(), reference.data(), n, dtyp_float64, p.to, conv_Real));
        for (conv_eRunVariant v : {conv_AVX2, conv_AVX512}) {
            for (std::size_t shift : {0u, 8u, 16u, 24u, 32u, 48u}) {
                Bytes out(n * p.size, 0xAA);
                bool ran = false;
                WithStackShift(shift, [&] {
                    ran = conv_ConvertRunWith(v, source.data(), out.data(), n, dtyp_float64, p.to, conv_Real);
                });
                if (!ran) break;  // not on this processor
                EXPECT_EQ(out, reference) << VariantName(v) << " to type " << p.to << ", stack shift " << shift;
            }
        }
    }
}

}  // namespace
