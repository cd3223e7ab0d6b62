// ASCII column files.
//
// Reading is the hot path for large measurement files, so numbers are not
// read through the stream's formatted input one character at a time: the
// stream buffer is read in blocks and each number is recognised with the
// exact grammar of the standard library's formatted double input (an
// optional sign, digits with at most one decimal point, then an optional
// exponent whose 'e' is consumed even when no digits follow). The value is
// rounded correctly, as strtod rounds it for formatted input: short decimals
// by one exact operation, the others by std::from_chars. What formatted input
// refuses is refused here too: hexadecimal floats (only the "0" before the
// 'x' is a number), "inf" and "nan", numbers beyond the double range.
// Underflow gives zero, as formatted input does. Streams with a locale whose
// numbers differ from the classic ones (another decimal point, digit grouping,
// a replaced number parser) are read with the stream's own formatted input.
#include "DataStorage/io/asciicol.h"
#include "DataStorage/io/shortdecimal.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <istream>
#include <locale>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <typeinfo>

#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/arrays/array.h"
#include "DataStorage/arrays/parray1d.h"
#include "DataStorage/numeric/pnumber.h"
#include "suite/constants.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Recognising numbers

// White space as the stream's locale classifies it, which is what formatted
// input skips.
class SpaceTable {
public:
    explicit SpaceTable(std::locale const& loc) {
        auto const& ct = std::use_facet<std::ctype<char>>(loc);
        for (int c = 0; c < 256; ++c) m_space[c] = ct.is(std::ctype_base::space, static_cast<char>(c));
    }
    bool IsSpace(char c) const noexcept { return m_space[static_cast<unsigned char>(c)]; }
    // The scanner ends its text with a NUL, which must not count as white
    // space (no locale in use makes it so).
    bool ScannerFits() const noexcept { return !m_space[0]; }

private:
    bool m_space[256];
};

// True when the stream's formatted double input reads numbers exactly as the
// classic locale does, so the fast scanner gives the same results.
bool HasClassicNumbers(std::locale const& loc) {
    auto const& punct = std::use_facet<std::numpunct<char>>(loc);
    if (punct.decimal_point() != '.' || !punct.grouping().empty()) return false;
    auto const& parser = std::use_facet<std::num_get<char>>(loc);
    return typeid(parser) == typeid(std::num_get<char>);
}

enum class Scan { Number, NotANumber, NeedMore };

// Formatted input of one number in the classic locale: the rare path for
// numbers outside the range std::from_chars reports on (underflow, which
// formatted input turns into zero or a subnormal, and overflow, which it
// refuses).
bool ClassicExtract(char const* first, char const* last, double& value) {
    std::istringstream is(std::string(first, last));
    is.imbue(std::locale::classic());
    double v = 0;
    is >> v;
    if (is.fail()) return false;
    value = v;
    return true;
}

// Powers of ten that are exact doubles.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;
constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
constexpr int kMaxMantissaDigits = 19;  // any 19 decimal digits fit in 64 bits

// Reads the run of decimal digits at q and returns its end, appending the
// digits to `mantissa` (which wraps once it holds more than 19 digits; the
// caller counts them).
[[gnu::always_inline]] inline char const* TakeDigits(char const* q, std::uint64_t& mantissa) {
    for (unsigned d; (d = static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0') < 10; ++q) {
        mantissa = mantissa * 10 + d;
    }
    return q;
}

// Recognises the number that starts at p (not white space) in [p, end), with
// the grammar of formatted input: an optional sign; digits with at most one
// decimal point; then, once a digit was seen, an optional 'e' or 'E' with an
// optional sign and digits. Formatted input consumes all of that and then
// fails unless it holds a digit before the exponent and, when an 'e' was
// taken, a digit after it.
//
// The text ends with a NUL at `end`, which stops every loop without a bound
// check (a NUL inside the text is no part of a number either). `final` tells
// that no characters follow `end` (end of input, or a line that is judged
// alone); otherwise a number running into `end` asks for more. On success
// `next` is the first character after the number.
//
// The value: a mantissa of at most 19 digits up to 2^53 with a power of ten
// up to 22 is one exact operation, rounded correctly (the classic fast path);
// everything else goes to std::from_chars, which rounds correctly too.
[[gnu::always_inline]] inline Scan ScanNumber(char const* p, char const* end, bool final, double& value,
                                              char const*& next) {
    char const* q = p;
    bool const negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;

    // Digits, at most one decimal point, more digits. The mantissa is exact
    // while it has at most 19 digits (leading zeros included); beyond that it
    // wraps and is not used.
    std::uint64_t mantissa = 0;
    char const* const integerStart = q;
    q = TakeDigits(q, mantissa);
    std::ptrdiff_t digits = q - integerStart;
    int exponent = 0;
    if (*q == '.') {
        char const* const fractionStart = ++q;
        q = TakeDigits(q, mantissa);
        std::ptrdiff_t const fractionDigits = q - fractionStart;
        digits += fractionDigits;
        if (fractionDigits <= kMaxMantissaDigits) exponent = -static_cast<int>(fractionDigits);
    }
    bool const sawDigit = digits > 0;
    bool const tooLong = digits > kMaxMantissaDigits;
    if ((*q == 'e' || *q == 'E') && sawDigit) {
        ++q;
        bool exponentNegative = false;
        if (*q == '+' || *q == '-') {
            exponentNegative = *q == '-';
            ++q;
        }
        bool sawExponentDigit = false;
        int written = 0;
        for (unsigned d; (d = static_cast<unsigned>(static_cast<unsigned char>(*q)) - '0') < 10; ++q) {
            sawExponentDigit = true;
            if (written < 100000) written = written * 10 + static_cast<int>(d);  // beyond any double anyway
        }
        if (q == end && !final) return Scan::NeedMore;
        if (!sawExponentDigit) return Scan::NotANumber;
        exponent += exponentNegative ? -written : written;
    }
    if (q == end && !final) return Scan::NeedMore;
    if (!sawDigit) return Scan::NotANumber;

    double v = 0;
    if (!tooLong && mantissa <= kMaxExactInteger && exponent >= -kMaxExactPower && exponent <= kMaxExactPower) {
        v = static_cast<double>(mantissa);
        v = exponent < 0 ? v / kExactPowers[-exponent] : v * kExactPowers[exponent];
        if (negative) v = -v;
    } else {
        char const* const first = *p == '+' ? p + 1 : p;  // from_chars takes no '+'
        auto const [ptr, ec] = std::from_chars(first, q, v, std::chars_format::general);
        if (ec == std::errc::result_out_of_range) {
            if (!ClassicExtract(p, q, v)) return Scan::NotANumber;
        } else if (ec != std::errc() || ptr != q) {
            return Scan::NotANumber;
        }
    }
    value = v;
    next = q;
    return Scan::Number;
}

// Outcome of reading a stream of numbers.
enum class ReadResult {
    Done,        // reached the end of input, only numbers and white space met
    NotANumber,  // met text that is not a number
    Stopped,     // the receiver of the numbers asked to stop
};

// Reads the stream buffer in blocks and hands every number to `take`, which
// returns false to stop. Numbers that straddle two blocks are moved to the
// front of the buffer and read again; a number longer than the buffer grows
// it.
template <class Take>
ReadResult ScanStream(std::streambuf& sb, SpaceTable const& table, Take&& take) {
    constexpr std::size_t kBlock = std::size_t{1} << 18;
    std::unique_ptr<char[]> buf(new char[kBlock + 1]);  // room for the NUL behind the text
    std::size_t capacity = kBlock;
    std::size_t begin = 0;  // first unread character
    std::size_t end = 0;    // end of the characters in the buffer
    bool atEnd = false;

    // Keeps [begin, end), moves it to the front and reads more behind it.
    auto refill = [&]() {
        std::size_t const kept = end - begin;
        if (kept == capacity) {
            std::size_t const grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown + 1]);
            std::memcpy(bigger.get(), buf.get() + begin, kept);
            buf = std::move(bigger);
            capacity = grown;
        } else if (kept > 0 && begin > 0) {
            std::memmove(buf.get(), buf.get() + begin, kept);
        }
        begin = 0;
        end = kept;
        while (end < capacity) {
            std::streamsize const got = sb.sgetn(buf.get() + end, static_cast<std::streamsize>(capacity - end));
            if (got <= 0) {
                atEnd = true;
                break;
            }
            end += static_cast<std::size_t>(got);
        }
        buf[end] = '\0';
    };

    refill();
    for (;;) {
        char const* const base = buf.get();
        char const* p = base + begin;
        char const* const stop = base + end;
        Scan scan = Scan::Number;
        while (true) {
            while (table.IsSpace(*p)) ++p;
            if (p == stop) {
                scan = Scan::NeedMore;
                break;
            }
            double value = 0;
            char const* next = nullptr;
            scan = ScanNumber(p, stop, atEnd, value, next);
            if (scan != Scan::Number) break;
            if (!take(value)) return ReadResult::Stopped;
            p = next;
        }
        if (scan == Scan::NotANumber) return ReadResult::NotANumber;
        begin = static_cast<std::size_t>(p - base);
        if (atEnd && begin == end) return ReadResult::Done;
        refill();
    }
}

// The same with the stream's own formatted input, for locales whose numbers
// differ from the classic ones.
template <class Take>
ReadResult ExtractStream(std::istream& in, Take&& take) {
    for (;;) {
        in >> std::ws;
        if (in.eof()) return ReadResult::Done;
        if (!in.good()) return ReadResult::NotANumber;
        double value = 0;
        in >> value;
        if (in.fail()) return ReadResult::NotANumber;
        if (!take(value)) return ReadResult::Stopped;
    }
}

// Reads every number from the current position of `in` to its end. The
// stream is left reporting end of input (eofbit and failbit, as formatted
// input leaves it after the last number) when all was read, failbit
// otherwise.
template <class Take>
ReadResult ReadAll(std::istream& in, Take&& take) {
    if (!in.good()) return ReadResult::NotANumber;
    std::locale const loc = in.getloc();
    ReadResult result = ReadResult::NotANumber;
    try {
        SpaceTable const table(loc);
        if (HasClassicNumbers(loc) && table.ScannerFits() && in.rdbuf() != nullptr) {
            result = ScanStream(*in.rdbuf(), table, take);
        } else {
            result = ExtractStream(in, take);
        }
    } catch (...) {
        // A failing stream buffer, or no memory for the values: reported as
        // formatted input reports a failing buffer (which throws only when
        // the caller asked the stream to).
        in.setstate(std::ios_base::badbit);
        return ReadResult::NotANumber;
    }
    in.setstate(result == ReadResult::Done ? std::ios_base::eofbit | std::ios_base::failbit
                                           : std::ios_base::failbit);
    return result;
}

// Counts the numbers of one line as the stream would read them: -1 when the
// line holds anything but numbers and white space. The line ends with a NUL.
int CountNumbers(char const* line, std::size_t length, std::locale const& loc) {
    int count = 0;
    SpaceTable const table(loc);
    if (HasClassicNumbers(loc) && table.ScannerFits()) {
        char const* p = line;
        char const* const end = line + length;
        for (;;) {
            while (table.IsSpace(*p)) ++p;
            if (p == end) return count;
            double value = 0;
            char const* next = nullptr;
            if (ScanNumber(p, end, true, value, next) != Scan::Number) return -1;
            ++count;
            p = next;
        }
    }
    std::istringstream is(std::string(line, length));
    is.imbue(loc);
    ReadResult const result = ExtractStream(is, [&](double) {
        ++count;
        return true;
    });
    return result == ReadResult::Done ? count : -1;
}

// ---------------------------------------------------------------------------
// Collecting values

// A growing list of doubles held in fixed blocks, so growth never copies what
// was read and never holds two copies at once; the values move once, into the
// result array. Where the system offers it, the blocks ask for huge pages:
// a large file then costs a few hundred page faults instead of tens of
// thousands.
class ValueBlocks {
public:
    void Push(double v) {
        if (m_next == m_end) Grow();
        *m_next++ = v;
    }
    std::size_t Size() const noexcept {
        return m_blocks.empty() ? 0 : (m_blocks.size() - 1) * kBlockSize + Used();
    }
    // Value k (k < Size()).
    double At(std::size_t k) const noexcept { return m_blocks[k / kBlockSize][k % kBlockSize]; }
    // The values as a double array, in order or reversed; the blocks are
    // released as their values move.
    arr_c1DNumberArray<double> TakeArray(bool reversed);
    // Appends the values to `out` and releases the blocks.
    void AppendTo(std::vector<double>& out) {
        std::size_t const lastUsed = Used();
        for (std::size_t b = 0; b < m_blocks.size(); ++b) {
            double const* src = m_blocks[b].get();
            out.insert(out.end(), src, src + (b + 1 == m_blocks.size() ? lastUsed : kBlockSize));
            m_blocks[b].reset();
        }
        m_blocks.clear();
        m_next = m_end = nullptr;
    }

private:
    static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;  // one huge page
    static constexpr std::size_t kBlockSize = kBlockBytes / sizeof(double);
    struct FreeBlock {
#if defined(_WIN32)
        void operator()(double* p) const noexcept { ::_aligned_free(p); }
#else
        void operator()(double* p) const noexcept { std::free(p); }
#endif
    };
    using Block = std::unique_ptr<double[], FreeBlock>;

    std::size_t Used() const noexcept {
        return m_blocks.empty() ? 0 : static_cast<std::size_t>(m_next - m_blocks.back().get());
    }
    void Grow() {
#if defined(_WIN32)
        // The Windows C runtime has no aligned_alloc (its free cannot release
        // such a block); its own pair does the same.
        void* const p = ::_aligned_malloc(kBlockBytes, kBlockBytes);
#else
        void* const p = std::aligned_alloc(kBlockBytes, kBlockBytes);
#endif
        if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(p, kBlockBytes, MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
        m_blocks.push_back(Block(static_cast<double*>(p)));
        m_next = m_blocks.back().get();
        m_end = m_next + kBlockSize;
    }
    std::vector<Block> m_blocks;
    double* m_next = nullptr;
    double* m_end = nullptr;

    class ArrayForm;
};

// The values of a ValueBlocks in the binary form of a double array (a 32-bit
// count, then the elements, little-endian), read by the array into storage
// it does not fill first. Each block is released once its values have been
// read, so the memory peak stays near the size of the result instead of
// twice it.
class ValueBlocks::ArrayForm : public bstr_cBinary_istream {
public:
    ArrayForm(ValueBlocks& values, bool reversed)
        : m_values(values), m_count(values.Size()), m_lastUsed(values.Used()), m_reversed(reversed) {}

protected:
    std::size_t InRead(void* dst, std::size_t n) override {
        auto* out = static_cast<unsigned char*>(dst);
        std::size_t done = 0;
        while (done < n && m_pos < Bytes()) {
            if (m_pos < kCountBytes) {
                auto const count = static_cast<std::uint32_t>(m_count);
                out[done++] = static_cast<unsigned char>(count >> (8 * m_pos));
                ++m_pos;
                continue;
            }
            std::uint64_t const index = (m_pos - kCountBytes) / sizeof(double);
            std::size_t const byte = static_cast<std::size_t>((m_pos - kCountBytes) % sizeof(double));
            std::size_t const k = m_reversed ? m_count - 1 - index : index;  // position among the values
            std::size_t const b = k / kBlockSize;
            std::size_t const at = k % kBlockSize;
            double const* const block = m_values.m_blocks[b].get();
            if (byte == 0 && n - done >= sizeof(double)) {
                // Whole values from one block, then release it when used up.
                std::size_t const wanted = (n - done) / sizeof(double);
                std::size_t const left = m_count - index;
                std::size_t run = 0;
                if (m_reversed) {
                    run = std::min({wanted, left, at + 1});
                    for (std::size_t j = 0; j < run; ++j) std::memcpy(out + done + j * sizeof(double), block + at - j, sizeof(double));
                    if (run == at + 1) m_values.m_blocks[b].reset();
                } else {
                    std::size_t const inBlock = b + 1 == m_values.m_blocks.size() ? m_lastUsed : kBlockSize;
                    run = std::min({wanted, left, inBlock - at});
                    std::memcpy(out + done, block + at, run * sizeof(double));
                    if (at + run == inBlock) m_values.m_blocks[b].reset();
                }
                done += run * sizeof(double);
                m_pos += run * sizeof(double);
            } else {
                unsigned char bytes[sizeof(double)];
                std::memcpy(bytes, block + at, sizeof(double));
                out[done++] = bytes[byte];
                ++m_pos;
            }
        }
        return done;
    }
    bool InSeek(std::uint64_t) override { return false; }
    std::int64_t InTell() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t InSize() const override { return static_cast<std::int64_t>(Bytes()); }

private:
    static constexpr std::uint64_t kCountBytes = 4;
    std::uint64_t Bytes() const noexcept { return kCountBytes + m_count * sizeof(double); }

    ValueBlocks& m_values;
    std::size_t m_count;
    std::size_t m_lastUsed;
    bool m_reversed;
    std::uint64_t m_pos = 0;
};

arr_c1DNumberArray<double> ValueBlocks::TakeArray(bool reversed) {
    arr_c1DNumberArray<double> data;
    if constexpr (std::endian::native == std::endian::little) {
        // The in-memory doubles are the little-endian form as they stand.
        ArrayForm form(*this, reversed);
        if (!data.ReadBinary(form)) throw std::bad_alloc();  // only a count beyond an int fails
    } else {
        data = arr_c1DNumberArray<double>(static_cast<int>(Size()));
        std::size_t const n = Size();
        std::size_t const lastUsed = Used();
        double* const dst = n > 0 ? data.MutableData() : nullptr;
        std::size_t at = 0;
        for (std::size_t b = 0; b < m_blocks.size(); ++b) {
            std::size_t const count = b + 1 == m_blocks.size() ? lastUsed : kBlockSize;
            double const* src = m_blocks[b].get();
            if (reversed) {
                std::reverse_copy(src, src + count, dst + (n - at - count));
            } else {
                std::copy(src, src + count, dst + at);
            }
            at += count;
            m_blocks[b].reset();
        }
    }
    m_blocks.clear();
    m_next = m_end = nullptr;
    return data;
}

}  // namespace


// ---------------------------------------------------------------------------
// The axis of a position column

namespace {

using asrw_detail::Ulp;

// Fits the evenly spaced axis through the first and last of `count`
// positions (read by `at(k)`) and checks every position against it. On
// success `offset` is the smallest position and `step` > 0; on failure
// `offending` is the first position that does not fit.
template <class At>
bool FitEven(At&& at, std::size_t count, double& offset, double& step, std::size_t& offending) {
    if (count < 2) {
        offending = count;
        return false;
    }
    double const first = at(0);
    double const last = at(count - 1);
    double const steps = static_cast<double>(count - 1);
    double const signedStep = (last - first) / steps;
    if (!std::isfinite(first) || !std::isfinite(last) || !std::isfinite(signedStep) ||
        !(std::abs(signedStep) >= type_MinValue)) {
        offending = 1;
        return false;
    }
    // Where the fit fails, the line to blame is a single position off the
    // axis that all the others fit, or else the first one that breaks the
    // spacing of the lines before it (a repeated or missing line shifts the
    // fitted axis, and with it every position, by a fraction of a step).
    auto firstBreak = [&]() {
        double const step2 = at(1) - first;
        double const tolerance2 =
            std::min(std::abs(step2) / 4, std::max(std::abs(step2) / 10, cal_cArrayCal::RoundFactor * std::abs(first)));
        if (!(std::abs(step2) >= type_MinValue)) return std::size_t{1};
        for (std::size_t k = 2; k < count; ++k) {
            double const expected = std::fma(static_cast<double>(k), step2, first);
            if (!(std::abs(at(k) - expected) <= tolerance2)) return k;
        }
        return count;
    };
    // The first and last positions carry half a unit of rounding each, their
    // difference up to another; the division adds half a unit of the step.
    double const rounding = (Ulp(first) + Ulp(last)) / steps + Ulp(signedStep);
    double const fitted = asrw_detail::ShortestWithin(signedStep, rounding);
    double const magnitude = std::max(std::abs(first), std::abs(last));
    double const tolerance = std::min(std::abs(fitted) / 4,
                                      std::max(std::abs(fitted) / 10, cal_cArrayCal::RoundFactor * magnitude));
    auto const fits = [&](std::size_t k) {
        return std::abs(at(k) - std::fma(static_cast<double>(k), fitted, first)) <= tolerance;
    };
    for (std::size_t k = 1; k < count; ++k) {
        if (!fits(k)) {
            bool alone = true;
            for (std::size_t j = k + 1; j < count && alone; ++j) alone = fits(j);
            std::size_t const breaking = alone ? k : firstBreak();
            offending = breaking < count ? breaking : k;
            return false;
        }
    }
    offset = fitted > 0 ? first : last;
    step = std::abs(fitted);
    return true;
}

}  // namespace

type_cBoolean asrw_FitPositions(double const* positions, std::size_t count, cal_c1DArrayCal& cal,
                                std::size_t& offending) {
    double offset = 0, step = 0;
    if (!FitEven([positions](std::size_t k) { return positions[k]; }, count, offset, step, offending)) return false;
    cal = cal_c1DArrayCal(offset, step, 0);
    return true;
}
// ---------------------------------------------------------------------------

asrw_eFormat asrw_ASCII_Format(std::istream& in) {
    if (!in.good()) return asrw_UnknownFormat;
    std::streampos const start = in.tellg();
    if (start == std::streampos(-1)) return asrw_UnknownFormat;

    // The first line, at most 79 characters of it, without its line end.
    char line[80];
    in.get(line, sizeof line, '\n');
    std::size_t const length = static_cast<std::size_t>(in.gcount());

    asrw_eFormat format = asrw_UnknownFormat;
    if (length > 0) {
        int const count = CountNumbers(line, length, in.getloc());
        if (count == 1) {
            format = asrw_OneColumn;
        } else if (count == 2) {
            format = asrw_TwoColumn;
        }
    }
    in.clear();
    in.seekg(start);
    return format;
}

type_cBoolean asrw_ReadNumbers(std::istream& in, std::vector<double>& values) {
    ValueBlocks read;
    ReadResult const result = ReadAll(in, [&](double v) {
        read.Push(v);
        return true;
    });
    if (result != ReadResult::Done) return false;
    values.reserve(values.size() + read.Size());
    read.AppendTo(values);
    return true;
}

namespace {

// Sets the precision and adds the flags for a writer; the stream keeps both
// afterwards, so that a caller writing on sees the settings it asked for. A
// notation, adjustment or number base among the flags replaces the stream's
// one instead of mixing with it (adding fixed to scientific would give
// hexadecimal floats, which no reader takes back).
void Configure(std::ostream& out, int precision, int flags) {
    auto const wanted = static_cast<std::ios_base::fmtflags>(flags);
    std::ios_base::fmtflags grouped{};
    for (std::ios_base::fmtflags const group :
         {std::ios_base::floatfield, std::ios_base::adjustfield, std::ios_base::basefield}) {
        if (wanted & group) {
            out.setf(wanted & group, group);
            grouped |= group;
        }
    }
    out.setf(wanted & ~grouped);
    out.precision(precision);
}

}  // namespace

type_cBoolean asrw_ReadOneColumn(std::istream& in, parr_c1DNumberArray& array) {
    if (asrw_ASCII_Format(in) != asrw_OneColumn) return false;
    ValueBlocks values;
    ReadResult const result = ReadAll(in, [&](double v) {
        if (values.Size() == static_cast<std::size_t>(INT_MAX)) return false;  // more than an array holds
        values.Push(v);
        return true;
    });
    if (result != ReadResult::Done) return false;
    try {
        array = parr_c1DNumberArray(values.TakeArray(false));
    } catch (std::bad_alloc const&) {
        return false;  // no memory for the result: the array stays as it was
    }
    return true;
}

type_cBoolean asrw_WriteOneColumn(std::ostream& out, parr_c1DNumberArray const& array, int precision, int flags) {
    Configure(out, precision, flags);
    int const n = array.NumIndices();
    // Each line is flushed as it ends: a reader of the file sees whole lines.
    for (int i = 0; i < n && out.good(); ++i) out << array.Value(i) << std::endl;
    return out.good();
}

type_cBoolean asrw_ReadTwoColumn(std::istream& in, darr_c1DArray& array) {
    if (asrw_ASCII_Format(in) != asrw_TwoColumn) return false;
    // Numbers alternate between positions and values; every position is
    // kept, to be checked against the axis fitted to them all.
    ValueBlocks positions;
    ValueBlocks values;
    std::size_t count = 0;
    ReadResult const result = ReadAll(in, [&](double v) {
        std::size_t const k = count++;
        if (k % 2 == 0) {
            positions.Push(v);
            return true;
        }
        if (values.Size() == static_cast<std::size_t>(INT_MAX)) return false;  // more than an array holds
        values.Push(v);
        // Equal first positions refuse the file: no need to read the rest.
        return k != 3 || std::abs(positions.At(1) - positions.At(0)) >= type_MinValue;
    });
    if (result != ReadResult::Done) return false;
    if (count < 4 || count % 2 != 0) return false;  // too short, or a position without its value

    double offset = 0, delta = 0;
    std::size_t offending = 0;
    if (!FitEven([&positions](std::size_t k) { return positions.At(k); }, positions.Size(), offset, delta,
                 offending)) {
        return false;
    }
    bool const descending = positions.At(0) > positions.At(positions.Size() - 1);
    positions = ValueBlocks();
    try {
        array = darr_c1DArray(values.TakeArray(descending), cal_c1DArrayCal(offset, delta, 0));
    } catch (std::bad_alloc const&) {
        return false;  // no memory for the result: the array stays as it was
    }
    return true;
}

type_cBoolean asrw_WriteTwoColumn(std::ostream& out, darr_c1DArray const& array, int precision, int flags) {
    Configure(out, precision, flags);
    double const offset = array.OffsetX();
    double const delta = array.DeltaX();
    std::int64_t const calIndex = array.CalIndexX();
    int const n = array.NumIndices();
    for (int i = 0; i < n && out.good(); ++i) {
        // (i - calibration index) is taken in 64 bits: no overflow for any index.
        double const position = static_cast<double>(i - calIndex) * delta + offset;
        out << position << '\t' << array.Value(i) << std::endl;
    }
    return out.good();
}

double asrw_detail::Ulp(double x) {
    double const a = std::abs(x);
    return std::nextafter(a, std::numeric_limits<double>::infinity()) - a;
}

double asrw_detail::ShortestWithin(double value, double bound) {
    for (int digits = 1; digits <= 17; ++digits) {
        char text[40];
        auto const written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
        if (written.ec != std::errc()) break;
        double shorter = 0;
        auto const read = std::from_chars(text, written.ptr, shorter);
        if (read.ec == std::errc() && std::abs(shorter - value) <= bound) return shorter;
    }
    return value;
}
