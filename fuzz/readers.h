// The reader entry points that the fuzz targets drive, shared with the
// regression tests that feed every input that once crashed to the same code.
//
// Each entry point takes untrusted bytes and hands them to one family of
// readers; the first byte chooses the reader (and, for binary readers, whether
// the byte stream knows its length), the rest is the input. An entry point
// returns normally for any input: a reader that crashes, trips a sanitizer,
// allocates beyond the fuzzer's cap, lets an unexpected exception escape or
// accepts something it cannot write back and read again to the same bytes,
// or reads numbers otherwise than formatted input does, aborts.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "reference.h"

namespace fuzz {

[[noreturn]] inline void Fault(char const* what) {
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}
inline void Expect(bool condition, char const* what) {
    if (!condition) Fault(what);
}

// A byte stream that does not know its length (a pipe, a socket): readers
// cannot check counts against Remaining() and must read in bounded pieces.
class cUnsizedStream : public bstr_cBinary_istream {
public:
    cUnsizedStream(std::uint8_t const* data, std::size_t size) : m_data(data), m_size(size) {}

protected:
    std::size_t InRead(void* dst, std::size_t n) override {
        std::size_t const k = n < m_size - m_pos ? n : m_size - m_pos;
        if (k > 0) std::memcpy(dst, m_data + m_pos, k);
        m_pos += k;
        return k;
    }
    bool InSeek(std::uint64_t offset) override {
        if (offset > m_size) return false;
        m_pos = static_cast<std::size_t>(offset);
        return true;
    }
    std::int64_t InTell() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t InSize() const override { return -1; }

private:
    std::uint8_t const* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Runs a reader; the library's own exceptions are a clear refusal of bad
// input (a second data atom in a number array, for instance), anything else
// escaping is a fault.
template <class F>
void Refusing(F&& read) {
    try {
        read();
    } catch (expt_cProgramException const&) {
    }
}

// The input without its selector byte.
struct sInput {
    unsigned selector = 0;
    std::uint8_t const* data = nullptr;
    std::size_t size = 0;
    std::vector<unsigned char> Bytes() const { return {data, data + size}; }
    std::string Text() const { return {reinterpret_cast<char const*>(data), size}; }
};
inline bool Split(std::uint8_t const* data, std::size_t size, sInput& in) {
    if (size == 0) return false;
    in.selector = data[0];
    in.data = data + 1;
    in.size = size - 1;
    return true;
}

// Runs `read` on a sized (memory) stream when the selector's top bit is
// clear, on an unsized one otherwise.
template <class F>
bool WithStream(sInput const& in, F&& read) {
    if (in.selector & 0x80) {
        cUnsizedStream is(in.data, in.size);
        return read(static_cast<bstr_cBinary_istream&>(is));
    }
    bstr_cMemory_istream is(in.data, in.size);
    return read(static_cast<bstr_cBinary_istream&>(is));
}

// ---- byte forms of the number arrays ---------------------------------------

// A value the reader accepted must write, read back and write again to the
// same bytes.
template <class A>
void RoundTripBytes(A const& array) {
    bstr_cMemory_ostream out;
    Expect(static_cast<bool>(array.Write(out)) && out.Good(), "array byte form not written");
    bstr_cMemory_istream back(out.Bytes());
    A again;
    Expect(static_cast<bool>(again.Read(back)), "array byte form not read back");
    Expect(again.DataType() == array.DataType() && again.NumIndices() == array.NumIndices(),
           "array byte form read back differently");
    bstr_cMemory_ostream second;
    Expect(static_cast<bool>(again.Write(second)) && second.Bytes() == out.Bytes(),
           "array byte form read back to other bytes");
}

// A typed array's byte form is the count(s) and the elements' own bits: an
// accepted input writes back as exactly the bytes the reader consumed (but
// for an image of width 0, which has no rows either).
template <class A>
bool TypedBytesOf(sInput const& in) {
    return WithStream(in, [&](bstr_cBinary_istream& is) -> bool {
        A array;
        if (!array.ReadBinary(is)) return false;
        if constexpr (requires { array.NumX(); }) {
            if (array.NumX() == 0) return true;
        }
        bstr_cMemory_ostream out;
        Expect(static_cast<bool>(array.WriteBinary(out)) && out.Good(), "typed array not written");
        std::vector<unsigned char> const& bytes = out.Bytes();
        Expect(bytes.size() <= in.size && std::memcmp(bytes.data(), in.data, bytes.size()) == 0,
               "typed array written back differently");
        return true;
    });
}

template <class T>
bool TypedBytes(sInput const& in, bool twoD) {
    return twoD ? TypedBytesOf<arr_c2DNumberArray<T>>(in) : TypedBytesOf<arr_c1DNumberArray<T>>(in);
}

inline void ArrayBytesOf(sInput const& in) {
    switch ((in.selector & 0x7F) % 11) {
        case 0:
            WithStream(in, [](bstr_cBinary_istream& is) {
                parr_c1DNumberArray array;
                if (!array.Read(is)) return false;
                RoundTripBytes(array);
                return true;
            });
            break;
        case 1:
            WithStream(in, [](bstr_cBinary_istream& is) {
                parr_c2DNumberArray array;
                if (!array.Read(is)) return false;
                RoundTripBytes(array);
                return true;
            });
            break;
        case 2: TypedBytes<unsigned char>(in, (in.selector >> 3) & 1); break;
        case 3: TypedBytes<std::int16_t>(in, (in.selector >> 3) & 1); break;
        case 4: TypedBytes<double>(in, (in.selector >> 3) & 1); break;
        case 5: TypedBytes<comp_cComplex<float>>(in, (in.selector >> 3) & 1); break;
        case 6: TypedBytes<std::uint32_t>(in, (in.selector >> 3) & 1); break;
        case 7: TypedBytes<comp_cComplex<double>>(in, (in.selector >> 3) & 1); break;
        case 8:
            WithStream(in, [](bstr_cBinary_istream& is) {
                darr_c1DArray array;
                if (!array.Read(is)) return false;
                RoundTripBytes(array);
                return true;
            });
            break;
        case 9:
            WithStream(in, [](bstr_cBinary_istream& is) {
                darr_c2DArray array;
                if (!array.Read(is)) return false;
                RoundTripBytes(array);
                return true;
            });
            break;
        default:
            WithStream(in, [&](bstr_cBinary_istream& is) -> bool {
                if ((in.selector >> 3) & 1) {
                    barr_c2DBoolArray mask;
                    return mask.ReadBinary(is);
                }
                barr_c1DBoolArray mask;
                return mask.ReadBinary(is);
            });
            break;
    }
}

inline int ArrayBytes(std::uint8_t const* data, std::size_t size) {
    sInput in;
    if (!Split(data, size, in)) return 0;
    Refusing([&] { ArrayBytesOf(in); });
    return 0;
}

// ---- tagged forms of the streamable classes ---------------------------------

// Calls f with a default-constructed object of the streamable class number k.
inline constexpr unsigned kTaggedClasses = 11;
template <class F>
void WithTaggedObject(unsigned k, F&& f) {
    switch (k % kTaggedClasses) {
        case 0: f(cal_c1DArrayCal()); break;
        case 1: f(cal_c2DArrayCal()); break;
        case 2: f(parr_c1DNumberArray()); break;
        case 3: f(parr_c2DNumberArray()); break;
        case 4: f(pos_c1DPosition()); break;
        case 5: f(pos_c2DPosition()); break;
        case 6: f(pos_c2DPositionList()); break;
        case 7: f(rnge_c1DRange()); break;
        case 8: f(rnge_c2DRange()); break;
        case 9: f(darr_c1DArray()); break;
        default: f(darr_c2DArray()); break;
    }
}

inline int TaggedBinary(std::uint8_t const* data, std::size_t size) {
    sInput in;
    if (!Split(data, size, in)) return 0;
    WithTaggedObject(in.selector & 0x7F, [&](auto&& fresh) {
        using Object = std::decay_t<decltype(fresh)>;
        WithStream(in, [&](bstr_cBinary_istream& is) {
            Object object;
            tgio_cBinary_istream tin(is);
            bool read = false;
            Refusing([&] { read = tin.Read(object); });
            if (!read) return false;
            // Accepted: it writes, reads back and writes again to the same bytes.
            bstr_cMemory_ostream out;
            tgio_cBinary_ostream tout(out);
            Expect(static_cast<bool>(tout.Write(object)), "tagged binary form not written");
            bstr_cMemory_istream back(out.Bytes());
            tgio_cBinary_istream tback(back);
            Object again;
            Expect(static_cast<bool>(tback.Read(again)), "tagged binary form not read back");
            bstr_cMemory_ostream second;
            tgio_cBinary_ostream tsecond(second);
            Expect(static_cast<bool>(tsecond.Write(again)) && second.Bytes() == out.Bytes(),
                   "tagged binary form read back to other bytes");
            return true;
        });
    });
    return 0;
}

inline int TaggedASCII(std::uint8_t const* data, std::size_t size) {
    sInput in;
    if (!Split(data, size, in)) return 0;
    WithTaggedObject(in.selector, [&](auto&& fresh) {
        using Object = std::decay_t<decltype(fresh)>;
        std::istringstream text(in.Text());
        Object object;
        tgio_cASCII_istream tin(text);
        bool read = false;
        Refusing([&] { read = tin.Read(object); });
        if (!read) return;
        std::ostringstream out;
        tgio_cASCII_ostream tout(out);
        Expect(static_cast<bool>(tout.Write(object)), "tagged ASCII form not written");
        std::istringstream back(out.str());
        tgio_cASCII_istream tback(back);
        Object again;
        Expect(static_cast<bool>(tback.Read(again)), "tagged ASCII form not read back");
        std::ostringstream second;
        tgio_cASCII_ostream tsecond(second);
        Expect(static_cast<bool>(tsecond.Write(again)) && second.str() == out.str(),
               "tagged ASCII form read back to other text");
    });
    return 0;
}

// ---- bitmaps -----------------------------------------------------------------

inline int Bitmap(std::uint8_t const* data, std::size_t size) {
    sInput in;
    if (!Split(data, size, in)) return 0;
    bool const file = in.selector & 1;
    WithStream(in, [&](bstr_cBinary_istream& is) {
        arr_c2DNumberArray<unsigned char> image;
        if (!(file ? dbrw_ReadFile(is, image) : dbrw_Read(is, image))) return false;
        // An image of width 0 reads as the empty array, whose bitmap (height
        // 0) the reader refuses: only images with pixels go round.
        if (image.NumX() == 0 || image.NumY() == 0) return true;
        bstr_cMemory_ostream out;
        Expect(static_cast<bool>(file ? dbrw_WriteFile(out, image) : dbrw_Write(out, image)), "bitmap not written");
        bstr_cMemory_istream back(out.Bytes());
        arr_c2DNumberArray<unsigned char> again;
        Expect(static_cast<bool>(file ? dbrw_ReadFile(back, again) : dbrw_Read(back, again)),
               "bitmap not read back");
        Expect(again.NumX() == image.NumX() && again.NumY() == image.NumY(), "bitmap read back differently");
        for (int y = 0; y < image.NumY(); ++y)
            for (int x = 0; x < image.NumX(); ++x)
                Expect(again(x, y) == image(x, y), "bitmap pixel read back differently");
        return true;
    });
    return 0;
}

// ---- ASCII columns -------------------------------------------------------------

// What the first line (its first 79 characters) holds, by formatted input.
inline asrw_eFormat FirstLineFormat(std::string const& text) {
    std::string const line = text.substr(0, std::min<std::size_t>(text.find('\n'), 79));
    sFormatted const numbers = ReadFormatted(line);
    if (!numbers.ok) return asrw_UnknownFormat;
    if (numbers.values.size() == 1) return asrw_OneColumn;
    if (numbers.values.size() == 2) return asrw_TwoColumn;
    return asrw_UnknownFormat;
}

// An accepted two-column file, refitted independently in long double: the
// numbers as formatted input reads them alternate positions and values; the
// step is the spacing of the end positions within what their rounding
// allows; every position lies within a quarter step of the axis; the values
// come in the order of ascending positions.
inline void CheckTwoColumns(std::string const& text, darr_c1DArray const& spectrum) {
    using Real = long double;
    sFormatted const numbers = ReadFormatted(text);
    std::size_t const n = numbers.values.size() / 2;
    Expect(numbers.ok && FirstLineFormat(text) == asrw_TwoColumn && numbers.values.size() % 2 == 0 && n >= 2 &&
               spectrum.NumIndices() == static_cast<int>(n) && spectrum.DataType() == dtyp_cDataType(dtyp_float64),
           "two columns accepted otherwise than formatted input reads");
    auto const position = [&](std::size_t k) { return numbers.values[2 * k]; };
    auto const ulp = [](Real x) {
        double const a = std::fabs(static_cast<double>(x));
        return static_cast<Real>(std::nextafter(a, HUGE_VAL) - a);
    };
    Real const first = position(0), last = position(n - 1);
    Real const steps = static_cast<Real>(n - 1);
    Real const spacing = std::fabs(last - first) / steps;
    Real const step = spectrum.DeltaX();
    Real const bound = (ulp(first) + ulp(last) + ulp(last - first)) / steps + 2 * ulp(spacing);
    Expect(step > 0 && std::fabs(step - spacing) <= bound, "two-column step is not the spacing of the end positions");
    bool const descending = first > last;
    Real const offset = spectrum.OffsetX();
    Expect(offset == (descending ? last : first), "two-column axis does not start at the smallest position");
    Real const slack = steps * bound + 4 * ulp(std::max(std::fabs(first), std::fabs(last)));
    auto const* values = static_cast<double const*>(spectrum.Data());
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t const i = descending ? n - 1 - k : k;
        Real const axis = offset + static_cast<Real>(i) * step;
        Expect(std::fabs(position(k) - axis) <= step / 4 + slack, "a two-column position lies off the fitted axis");
        Expect(std::memcmp(&values[i], &numbers.values[2 * k + 1], sizeof(double)) == 0,
               "two-column values read otherwise than formatted input");
    }
}

inline int ASCIIColumns(std::uint8_t const* data, std::size_t size) {
    sInput in;
    if (!Split(data, size, in)) return 0;
    std::istringstream text(in.Text());
    switch (in.selector % 4) {
        case 0: {
            asrw_eFormat const format = asrw_ASCII_Format(text);
            Expect(format == FirstLineFormat(in.Text()), "format judged otherwise than formatted input reads");
            Expect(text.tellg() == std::streampos(0), "format judgement moved the stream");
            break;
        }
        case 1: {
            parr_c1DNumberArray array;
            bool const read = asrw_ReadOneColumn(text, array);
            sFormatted const expected = ReadFormatted(in.Text());
            Expect(read == (FirstLineFormat(in.Text()) == asrw_OneColumn && expected.ok),
                   "one column accepted otherwise than formatted input reads");
            if (read) {
                Expect(array.DataType() == dtyp_cDataType(dtyp_float64), "one column not 8-byte floats");
                Expect(array.NumIndices() == static_cast<int>(expected.values.size()) &&
                           (expected.values.empty() ||
                            std::memcmp(array.Data(), expected.values.data(), expected.values.size() * sizeof(double)) == 0),
                       "one column read other numbers than formatted input");
            }
            break;
        }
        case 2: {
            darr_c1DArray spectrum;
            if (asrw_ReadTwoColumn(text, spectrum)) CheckTwoColumns(in.Text(), spectrum);
            break;
        }
        default: {
            std::vector<double> values = {-99.0};
            bool const read = asrw_ReadNumbers(text, values);
            sFormatted const expected = ReadFormatted(in.Text());
            Expect(read == expected.ok, "numbers accepted otherwise than formatted input reads");
            if (read) {
                Expect(values.size() == expected.values.size() + 1 &&
                           (expected.values.empty() || std::memcmp(values.data() + 1, expected.values.data(),
                                                                   expected.values.size() * sizeof(double)) == 0),
                       "numbers read otherwise than formatted input");
            } else {
                Expect(values.size() == 1 && values[0] == -99.0, "a refused read changed the numbers");
            }
            break;
        }
    }
    return 0;
}

// ---- series: tag records, dimension records, series files ----------------------

// The smallest element a file series can hold: a number array's byte form.
struct sSeriesElement {
    parr_c1DNumberArray array;
    static unsigned int DataTypeID() { return 0x7F01; }
    type_cBoolean Read(bstr_cBinary_istream& is) { return array.Read(is); }
    type_cBoolean Write(bstr_cBinary_ostream& os) const { return array.Write(os); }
};

// Opens the file at path as a series of A, normally and for salvage, and
// reads every tag and element.
template <class A>
void ReadSeriesFile(std::string const& path) {
    for (dtsr_eOpenMode const mode : {dtsr_eOpenMode::ReadWrite, dtsr_eOpenMode::Salvage}) try {
        dtsr_cArrayFileSeries<A> series{str_cString(path.c_str()), mode};
        Expect(series.NextWriteIndex() + series.LostElements() <= series.Size(), "salvage counts more than the grid");
        // The header's own count of written elements, read from the bytes
        // (N and W: 4 bytes at 14 and 18 in the classic layout, version
        // 0x0210; 8 bytes at 14 and 22 in the large one, 0x0300): an open
        // that succeeds offers all of them, salvage accounts for every one
        // it gives up.
        std::int64_t capacity = 0, written = 0;
        if (std::FILE* const file = std::fopen(path.c_str(), "rb")) {
            unsigned char head[30] = {};
            std::size_t const got = std::fread(head, 1, sizeof head, file);
            std::fclose(file);
            auto const field = [&](int at, int width) {
                std::uint64_t v = 0;
                for (int b = width - 1; b >= 0; --b) v = v << 8 | head[at + b];
                return width == 4 ? std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(v))}
                                  : static_cast<std::int64_t>(v);
            };
            if (got >= 30 && head[4] == 0x00 && head[5] == 0x03) {
                capacity = field(14, 8);
                written = field(22, 8);
            } else if (got >= 22) {
                capacity = field(14, 4);
                written = field(18, 4);
            }
        }
        std::int64_t const counted =
            mode == dtsr_eOpenMode::Salvage ? std::clamp<std::int64_t>(written, 0, std::max<std::int64_t>(capacity, 0))
                                            : written;
        Expect(series.NextWriteIndex() + series.LostElements() == counted,
               "elements offered and given up differ from the header's count");
        for (int i = 0; i < series.NextWriteIndex(); ++i) {
            try {
                std::unique_ptr<dtsr_cDataTag> tag(series.pSampleTag());
                if (tag) series.GetTag(i, *tag);
                A element;
                series.GetData(i, element);
            } catch (expt_cProgramException const&) {
                // A damaged element is refused with an exception.
            }
        }
    } catch (expt_cProgramException const&) {
        // A damaged file is refused with an exception.
    }
}

// The path of this process's scratch series file.
inline std::string ScratchPath() {
    static std::string const path = [] {
        char const* dir = std::getenv("DS_FUZZ_SCRATCH");
        std::string base = dir && *dir ? dir : "/tmp";
        return base + "/ds_fuzz_series_" + std::to_string(static_cast<long>(::getpid())) + ".dss";
    }();
    return path;
}

inline int Series(std::uint8_t const* data, std::size_t size) {
    sInput in;
    if (!Split(data, size, in)) return 0;
    unsigned const kind = in.selector % 7;
    switch (kind) {
        case 0:
        case 1:
            WithStream(in, [&](bstr_cBinary_istream& is) {
                try {
                    if (kind == 0) {
                        dtsr_cDataTag tag(0);
                        tag.Read(is);
                    } else {
                        dtsr_c2DPosition tag(0, 0, 0);
                        tag.Read(is);
                    }
                } catch (expt_cProgramException const&) {
                }
                return true;
            });
            break;
        case 2:
        case 3:
            WithStream(in, [&](bstr_cBinary_istream& is) {
                try {
                    if (kind == 2) {
                        dtsr_cDimension dim;
                        dim.Read(is);
                    } else {
                        dtsr_cDimensionArray dims(1);
                        dims.Read(is);
                    }
                } catch (expt_cProgramException const&) {
                }
                return true;
            });
            break;
        default: {
            std::string const path = ScratchPath();
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) Fault("cannot write the scratch series file");
            if (in.size > 0 && std::fwrite(in.data, 1, in.size, f) != in.size) Fault("cannot write the scratch file");
            std::fclose(f);
            if (kind == 4)
                ReadSeriesFile<sSeriesElement>(path);
            else if (kind == 5)
                ReadSeriesFile<darr_c1DArray>(path);
            else
                ReadSeriesFile<darr_c2DArray>(path);
            std::remove(path.c_str());
            break;
        }
    }
    return 0;
}

// ---- text columns: users' text files ---------------------------------------

// A stream buffer that hands out at most `piece` bytes a read, as a pipe
// does: lines and numbers straddle the reader's blocks.
class cTrickle : public std::streambuf {
public:
    cTrickle(std::string const& text, std::size_t piece) : m_text(text), m_piece(piece) {}

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::size_t const k = std::min({static_cast<std::size_t>(n), m_piece, m_text.size() - m_at});
        if (k > 0) std::memcpy(s, m_text.data() + m_at, k);
        m_at += k;
        return static_cast<std::streamsize>(k);
    }
    int_type underflow() override {
        return m_at < m_text.size() ? traits_type::to_int_type(m_text[m_at]) : traits_type::eof();
    }

private:
    std::string const& m_text;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

// The selector chooses the options (delimiter, decimal mark, skipped rows,
// resampling, swapped columns). The text is read whole and in pieces of 1 to
// 7 bytes, which must agree bit for bit; a refusal names a line the text
// has; an accepted spectrum holds float64 values with a positive step.
inline int TextColumns(std::uint8_t const* data, std::size_t size) {
    sInput in;
    if (!Split(data, size, in)) return 0;
    unsigned const s = in.selector;
    tcol_sOptions o;
    o.delimiter = static_cast<tcol_eDelimiter>(s % 5);
    o.decimal = static_cast<tcol_eDecimal>(s / 5 % 3);
    o.skipRows = s / 15 % 3;
    o.resample = s / 45 % 2 == 1;
    if (s / 90 % 2 == 1) {
        o.positionColumn = 2;
        o.valueColumn = 1;
    }
    if (s >= 180) o.comments = "//";
    std::string const text = in.Text();
    std::istringstream whole(text);
    tcol_sSpectrum a, b;
    tcol_sError ea, eb;
    bool const read = tcol_ReadSpectrum(whole, o, a, ea);
    cTrickle pieces(text, 1 + size % 7);
    std::istream trickled(&pieces);
    Expect(tcol_ReadSpectrum(trickled, o, b, eb) == read, "text read otherwise in pieces");
    if (!read) {
        Expect(ea.Text() == eb.Text(), "text refused otherwise in pieces");
        std::int64_t const lines = std::count(text.begin(), text.end(), '\n') + 1;
        Expect(ea.line >= 0 && ea.line <= lines, "a refusal names a line the text does not have");
        Expect(!ea.reason.empty(), "a refusal without a reason");
        return 0;
    }
    int const n = a.spectrum.NumIndices();
    Expect(n > 0 && n == b.spectrum.NumIndices(), "text read to other lengths in pieces");
    Expect(a.spectrum.DataType() == dtyp_cDataType(dtyp_float64), "text not read as 8-byte floats");
    Expect(std::memcmp(a.spectrum.Data(), b.spectrum.Data(), static_cast<std::size_t>(n) * sizeof(double)) == 0,
           "text read to other values in pieces");
    Expect(a.spectrum.Cal().DeltaX() > 0 && a.spectrum.Cal().DeltaX() == b.spectrum.Cal().DeltaX(),
           "text read to another step");
    return 0;
}

}  // namespace fuzz
