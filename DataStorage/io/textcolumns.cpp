// Text columns. The file is read in blocks of 256 KiB and cut into lines in
// place; a line longer than kMaxLine is refused rather than buffered without
// bound. Numbers are recognised with std::from_chars (the C grammar: digits
// with one decimal point, an exponent, nan and inf), with a fast path for
// the short decimals instruments write: up to 19 significant digits whose
// mantissa fits 53 bits and whose power of ten is exact give the correctly
// rounded double by one division or multiplication, their digits taken
// eight at a time.
//
// Once the first data line has fixed the delimiter, the decimal mark and the
// columns, the lines of that form (chosen fields short decimals, nothing
// else on the line) are read straight from the buffer in one pass; any other
// line (a comment, a long number, nan, an error, a line cut by the end of a
// block) goes the general way, which reads a line of the common form to the
// same values. The value vectors are reserved for the rest of the file at
// the rate of lines per byte of its first block.
#include "DataStorage/io/textcolumns.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "DataStorage/arrays/array.h"
#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/io/asciicol.h"
#include "DataStorage/io/shortdecimal.h"
#include "suite/constants.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif
// Under AddressSanitizer the values' memory is the sanitizer's: no advice.
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define DS_TEXT_HUGE_PAGES 1
#endif
#else
#define DS_TEXT_HUGE_PAGES 1
#endif
#endif

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 18;
constexpr std::size_t kMaxLine = std::size_t{16} << 20;

// ' ', '\t', '\v' and '\f', as one test of a bit.
inline bool IsBlank(char c) {
    constexpr std::uint64_t kBlanks = std::uint64_t{1} << ' ' | 1u << '\t' | 1u << '\v' | 1u << '\f';
    auto const u = static_cast<unsigned char>(c);
    return u <= ' ' && (kBlanks >> u & 1) != 0;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of a stream, without their line ends, read in blocks. A NUL
// stands behind the text read, so that a scan for digits stops without a
// bound check at the latest there.
class LineReader {
public:
    explicit LineReader(std::istream& in) : m_in(in), m_buffer(new char[kBlock + 1]), m_capacity(kBlock) {
        m_buffer[0] = '\0';
    }

    // The characters the stream says it can still give (for a file: its
    // size from the read position on), 0 when it cannot tell. A hint only.
    std::size_t Available() const {
        std::streambuf* const sb = m_in.rdbuf();
        std::streamsize const n = sb != nullptr ? sb->in_avail() : 0;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // The unread text, ended by the NUL behind it; Skip moves past lines
    // read from it directly.
    char const* Unread() const { return m_buffer.get() + m_begin; }
    // The characters taken from the stream and passed over so far.
    std::size_t Consumed() const { return m_read - (m_end - m_begin); }
    char const* TextEnd() const { return m_buffer.get() + m_end; }
    void Skip(char const* to) {
        m_begin = static_cast<std::size_t>(to - m_buffer.get());
        m_scanned = 0;
    }

    // The next line; false at the end of the stream. `tooLong` when a line
    // exceeds kMaxLine (reading stops there).
    bool Next(std::string_view& line, bool& tooLong) {
        for (;;) {
            char const* const begin = m_buffer.get() + m_begin;
            if (void const* nl = std::memchr(begin + m_scanned, '\n', m_end - m_begin - m_scanned)) {
                std::size_t const length = static_cast<std::size_t>(static_cast<char const*>(nl) - begin);
                line = std::string_view(begin, length);
                m_begin += length + 1;
                m_scanned = 0;
                return true;
            }
            m_scanned = m_end - m_begin;
            if (m_eof) {
                // The last line, without a line end, counts as well.
                if (m_begin == m_end) return false;
                line = std::string_view(begin, m_end - m_begin);
                m_begin = m_end;
                m_scanned = 0;
                return true;
            }
            if (m_end - m_begin > kMaxLine) {
                tooLong = true;
                return false;
            }
            // Move the unfinished line to the front and read behind it.
            if (m_begin > 0) {
                std::memmove(m_buffer.get(), begin, m_end - m_begin);
                m_end -= m_begin;
                m_begin = 0;
            }
            if (m_capacity - m_end < kBlock / 2) {
                std::unique_ptr<char[]> grown(new char[m_capacity * 2 + 1]);
                std::memcpy(grown.get(), m_buffer.get(), m_end);
                m_buffer = std::move(grown);
                m_capacity *= 2;
            }
            std::streamsize const got =
                m_in.rdbuf() ? m_in.rdbuf()->sgetn(m_buffer.get() + m_end, static_cast<std::streamsize>(m_capacity - m_end))
                             : 0;
            if (got <= 0) {
                m_eof = true;
            } else {
                m_end += static_cast<std::size_t>(got);
                m_read += static_cast<std::size_t>(got);
            }
            m_buffer[m_end] = '\0';
        }
    }

private:
    std::istream& m_in;
    std::unique_ptr<char[]> m_buffer;  // m_capacity characters and the NUL behind them
    std::size_t m_capacity;
    std::size_t m_begin = 0;    // start of the unread text
    std::size_t m_end = 0;      // end of the text read
    std::size_t m_scanned = 0;  // bytes after m_begin known to hold no line end
    std::size_t m_read = 0;     // characters taken from the stream
    bool m_eof = false;
};

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of eight decimal digits held one a byte (0 to 9, the first in
// the lowest byte): pairs, then fours, then the eight, by multiplication.
[[gnu::always_inline]] inline std::uint64_t EightDigits(std::uint64_t v) {
    v = v * 10 + (v >> 8);
    std::uint64_t const pairs = 0x000000FF000000FFu;
    v = ((v & pairs) * (100 + (std::uint64_t{1000000} << 32)) + ((v >> 16) & pairs) * (1 + (std::uint64_t{10000} << 32))) >> 32;
    return v & 0xFFFFFFFFu;
}

constexpr std::uint64_t kPowers10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Appends the run of decimal digits at p to `mantissa` (which wraps beyond
// 19 digits; the caller counts them) and returns its end. Eight characters
// at a time while eight lie before `last`: where the digits end is found in
// the eight at once, not by a branch a character.
[[gnu::always_inline]] inline char const* TakeDigits(char const* p, char const* const last, std::uint64_t& mantissa) {
    if constexpr (std::endian::native == std::endian::little) {
        while (last - p >= 8) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, p, 8);
            // A byte below '0' borrows, one above '9' carries into its top
            // bit; only bytes after the first such byte can be disturbed by
            // the borrow or carry, and they are not used.
            std::uint64_t const digits = chunk - 0x3030303030303030u;
            std::uint64_t const other = (digits | (chunk + 0x4646464646464646u)) & 0x8080808080808080u;
            if (other == 0) {
                mantissa = mantissa * 100000000 + EightDigits(digits);
                p += 8;
                continue;
            }
            int const n = std::countr_zero(other) / 8;
            if (n > 0) mantissa = mantissa * kPowers10[n] + EightDigits(digits << (8 * (8 - n)));
            return p + n;
        }
    }
    for (unsigned d; (d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10; ++p) {
        mantissa = mantissa * 10 + d;
    }
    return p;
}

// The short decimal at the start of [p, last): [sign] digits [. digits]
// [e [sign] digits], at most 19 digits, mantissa up to 2^53, exact power of
// ten. Returns where it ends; null for anything else (the caller then asks
// std::from_chars). The text behind `last` must hold a character that is no
// digit (every line lies in the reader's buffer, which ends with a NUL): the
// digit loops stop there without a bound check, and a number running beyond
// `last` is none.
[[gnu::always_inline]] inline char const* ShortPrefix(char const* p, char const* const last, char point,
                                                      double& value) {
    bool negative = false;
    if (p != last && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t mantissa = 0;
    char const* const digits = p;
    p = TakeDigits(p, last, mantissa);
    std::ptrdiff_t count = p - digits;
    int scale = 0;
    if (p != last && *p == point) {
        char const* const fraction = ++p;
        p = TakeDigits(p, last, mantissa);
        scale = -static_cast<int>(p - fraction);
        count += p - fraction;
    }
    // Up to 19 digits (leading zeros included) cannot wrap the mantissa.
    if (count == 0 || count > 19 || p > last) return nullptr;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negExp = false;
        if (p != last && (*p == '-' || *p == '+')) negExp = *p++ == '-';
        char const* const exponent = p;
        int e = 0;
        unsigned d = 0;
        while (p != last && (d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10 && p - exponent < 4) {
            e = e * 10 + static_cast<int>(d);
            ++p;
        }
        if (p == exponent || p > last) return nullptr;
        scale += negExp ? -e : e;
    }
    if (mantissa > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return nullptr;
    // Rounding to nearest is symmetric: the sign may go on before the one
    // rounded operation.
    double const m = std::bit_cast<double>(std::bit_cast<std::uint64_t>(static_cast<double>(mantissa)) |
                                           std::uint64_t{negative} << 63);
    value = scale < 0 ? m / kExactPowers[-scale] : m * kExactPowers[scale];
    return p;
}

enum class Field { Number, NotANumber, Overflow };

// A field as a number: the short decimals, else the C grammar (nan, inf and
// infinity in any case, a leading '+' allowed); with a decimal comma the
// comma stands for the point and a point is refused. A number beyond the
// double range is refused (Overflow); one below the smallest subnormal reads
// as zero, as C's strtod reads it.
Field ParseField(std::string_view field, char point, double& value) {
    char const* first = field.data();
    char const* last = first + field.size();
    if (first == last) return Field::NotANumber;
    if (ShortPrefix(first, last, point, value) == last) return Field::Number;
    char copy[128] = {};
    if (point != '.') {
        if (field.size() >= sizeof copy || field.find('.') != std::string_view::npos) return Field::NotANumber;
        std::size_t commas = 0;
        for (std::size_t i = 0; i < field.size(); ++i) {
            copy[i] = field[i] == ',' ? (++commas, '.') : field[i];
        }
        if (commas > 1) return Field::NotANumber;
        first = copy;
        last = copy + field.size();
    }
    if (*first == '+' && ++first != last && *first == '-') return Field::NotANumber;
    if (first == last || *first == '+') return Field::NotANumber;
    auto const [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last) return Field::NotANumber;
    if (ec == std::errc()) return Field::Number;
    if (ec != std::errc::result_out_of_range) return Field::NotANumber;
    // Out of range: underflow reads as strtod reads it, overflow is refused.
    std::string const text(first, last);
    double const v = std::strtod(text.c_str(), nullptr);
    if (std::isinf(v)) return Field::Overflow;
    value = v;
    return Field::Number;
}

// Whether every field of a line separated by `sep` is a number written with
// a decimal comma.
bool AllDecimalCommas(std::string_view line, char sep) {
    std::size_t start = 0;
    for (;;) {
        std::size_t const at = line.find(sep, start);
        std::string_view const f = Trim(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        double v = 0;
        if (f.find(',') == std::string_view::npos || ParseField(f, ',', v) != Field::Number) return false;
        if (at == std::string_view::npos) return true;
        start = at + 1;
    }
}

// The fields of one line (trimmed, not empty), one at a time: runs of
// non-blanks for white space, else the text between separators (trimmed,
// possibly empty).
class FieldWalk {
public:
    FieldWalk(std::string_view line, tcol_eDelimiter d)
        : m_p(line.data()), m_end(line.data() + line.size()),
          m_sep(d == tcol_Comma ? ',' : d == tcol_Semicolon ? ';' : d == tcol_Tab ? '\t' : '\0'),
          m_blanks(d == tcol_Whitespace) {}

    bool Next(std::string_view& field) {
        if (m_done) return false;
        if (m_blanks) {
            while (m_p != m_end && IsBlank(*m_p)) ++m_p;
            if (m_p == m_end) return m_done = true, false;
            char const* const start = m_p;
            while (m_p != m_end && !IsBlank(*m_p)) ++m_p;
            field = std::string_view(start, static_cast<std::size_t>(m_p - start));
            return true;
        }
        char const* const start = m_p;
        while (m_p != m_end && *m_p != m_sep) ++m_p;
        field = Trim(std::string_view(start, static_cast<std::size_t>(m_p - start)));
        if (m_p == m_end) {
            m_done = true;
        } else {
            ++m_p;
        }
        return true;
    }

    // As Next, and when the field is a short decimal its value, read in the
    // same pass (`parsed`); other fields are left to ParseField.
    bool NextNumber(std::string_view& field, char point, double& value, bool& parsed) {
        parsed = false;
        if (m_done) return false;
        char const* const origin = m_p;
        char const* start = m_p;
        while (start != m_end && Blank(*start)) ++start;
        char const* const stop = start != m_end ? ShortPrefix(start, m_end, point, value) : nullptr;
        if (stop != nullptr) {
            char const* after = stop;
            if (m_blanks) {
                if (after == m_end || IsBlank(*after)) {
                    field = std::string_view(start, static_cast<std::size_t>(stop - start));
                    m_p = after;
                    return parsed = true;
                }
            } else {
                while (after != m_end && Blank(*after)) ++after;
                if (after == m_end || *after == m_sep) {
                    field = std::string_view(start, static_cast<std::size_t>(stop - start));
                    m_done = after == m_end;
                    m_p = m_done ? after : after + 1;
                    return parsed = true;
                }
            }
        }
        m_p = origin;
        return Next(field);
    }

private:
    // A blank around a field: never the separator itself (tab separated
    // fields keep their empty fields).
    bool Blank(char c) const { return IsBlank(c) && c != m_sep; }

    char const* m_p;
    char const* const m_end;
    char const m_sep;
    bool const m_blanks;
    bool m_done = false;
};

std::size_t CountFields(std::string_view line, tcol_eDelimiter d) {
    FieldWalk walk(line, d);
    std::string_view f;
    std::size_t n = 0;
    while (walk.Next(f)) ++n;
    return n;
}

// The form most data lines after the first take, fixed by the first one:
// its number of fields, the chosen ones short decimals, nothing else on the
// line. Such a line is read straight from the reader's buffer in one pass
// (no search for its end or for a comment marker first); any other line
// goes the general way, which reads a line of this form to the same values.
struct LineShape {
    char sep = '\0';     // '\0': fields separated by blanks
    char point = '.';
    char marker = '\0';  // first character of the comment marker; '\0': none
    std::size_t fields = 0;
    std::size_t xColumn = 0;  // counted from 1; 0: none
    std::size_t yColumn = 0;

    // Only a marker that cannot stand in a short decimal, a blank or a
    // separator leaves the chosen fields free of it without a look.
    static bool MarkerAllows(std::string_view marker) {
        if (marker.empty()) return true;
        unsigned char const c = static_cast<unsigned char>(marker[0]);
        return c > ' ' && c < 0x7F && !std::isalnum(c) && std::strchr("+-.,;", c) == nullptr;
    }

    bool Blank(char c) const { return IsBlank(c) && c != sep; }

    // Reads the line at p, which lies in the reader's buffer (`textEnd`
    // holds the NUL behind its text). Returns the start of the next line,
    // with `x` and `y` set to the chosen fields' values; null when the line
    // is of any other form, or ends at the end of the text read so far.
    //
    // `kFields` (1 or 2) is the number of fields when all of them are chosen
    // (the one- and two-column files most users have), so that the walk over
    // the fields unrolls; 0 for any other shape.
    template <std::size_t kFields>
    [[gnu::always_inline]] inline char const* Read(char const* p, char const* textEnd, double& x, double& y) const {
        if constexpr (kFields > 0) {
            double v[kFields] = {};
            for (std::size_t k = 0; k < kFields; ++k) {
                while (Blank(*p)) ++p;
                p = ShortPrefix(p, textEnd, point, v[k]);
                if (p == nullptr) return nullptr;
                if (k + 1 < kFields) {
                    if (sep == '\0') {
                        if (!IsBlank(*p)) return nullptr;
                    } else {
                        while (Blank(*p)) ++p;
                        if (*p != sep) return nullptr;
                        ++p;
                    }
                }
            }
            while (Blank(*p)) ++p;
            if (*p == '\r') ++p;
            if (*p != '\n') return nullptr;
            y = v[yColumn - 1];
            if (xColumn > 0) x = v[xColumn - 1];
            return p + 1;
        }
        for (std::size_t k = 1;; ++k) {
            while (Blank(*p)) ++p;
            if (k == xColumn || k == yColumn) {
                double v = 0;
                p = ShortPrefix(p, textEnd, point, v);
                if (p == nullptr) return nullptr;
                (k == xColumn ? x : y) = v;
            } else {
                char const* const start = p;
                while (*p != sep && *p != '\n' && *p != '\r' && *p != '\0' && !IsBlank(*p)) {
                    if (*p == marker) return nullptr;
                    ++p;
                }
                if (p == start) return nullptr;
            }
            if (sep == '\0' && k < fields) {
                if (!IsBlank(*p)) return nullptr;
                continue;
            }
            while (Blank(*p)) ++p;
            if (k == fields) break;
            if (*p != sep) return nullptr;
            ++p;
        }
        if (*p == '\r') ++p;
        return *p == '\n' ? p + 1 : nullptr;
    }
};

// Room for `count` values. Where the system offers it, the whole 2 MiB
// pages inside a large reservation are advised for huge pages: a large file
// then costs a few hundred page faults instead of tens of thousands.
void ReserveLarge(std::vector<double>& values, std::size_t count) {
    // The count is an estimate from the file's first lines: a file whose
    // later lines are long or comments may never fill it, so memory the
    // system will not lend for it only means the vectors grow as they go.
    try {
        values.reserve(count);
    } catch (std::bad_alloc const&) {
        return;
    }
#if defined(DS_TEXT_HUGE_PAGES)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    auto const begin = reinterpret_cast<std::uintptr_t>(values.data());
    std::uintptr_t const first = (begin + kHuge - 1) / kHuge * kHuge;
    std::uintptr_t const last = (begin + values.capacity() * sizeof(double)) / kHuge * kHuge;
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint only
#endif
}

std::string Quoted(std::string_view field) {
    constexpr std::size_t kShown = 40;
    std::string text(field.substr(0, kShown));
    if (field.size() > kShown) text += "...";
    return "'" + text + "'";
}

std::string Shortest(double value) {
    char text[40];
    auto const written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

using asrw_detail::ShortestWithin;
using asrw_detail::Ulp;

bool Refuse(tcol_sError& error, std::int64_t line, int column, std::string reason, tcol_eHint hint = tcol_NoHint) {
    error.line = line;
    error.column = column;
    error.reason = std::move(reason);
    error.hint = hint;
    return false;
}

constexpr double kMaxResampleGrowth = 64;     // grid points per point read, at most
constexpr double kMinResampleLimit = 65536;   // ... or this many in all

// Linear interpolation of (x, y), x strictly ascending, onto the even grid
// from x[0] with the median spacing. False when the grid would not fit an
// array or would hold more than 64 points per point read (and more than
// 65536).
bool Resample(std::vector<double> const& x, std::vector<double> const& y, darr_c1DArray& result) {
    std::vector<double> gaps(x.size() - 1);
    for (std::size_t i = 0; i + 1 < x.size(); ++i) gaps[i] = x[i + 1] - x[i];
    std::size_t const mid = gaps.size() / 2;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(mid), gaps.end());
    double step = gaps[mid];
    if (gaps.size() % 2 == 0) {
        double const lower = *std::max_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(mid));
        step = lower + (step - lower) / 2;
    }
    // A spacing of read decimals carries the rounding of both: take the
    // short decimal it stands for.
    step = ShortestWithin(step, Ulp(x.front()) + Ulp(x.back()) + Ulp(step));
    double const span = (x.back() - x.front()) / step;
    // The grid's size comes from the file: a few points around a wide gap
    // must not ask for gigabytes. Missing lines and curved axes give a grid
    // near the points read; far beyond that it is no spectrum to resample.
    double const most = std::max(kMaxResampleGrowth * static_cast<double>(x.size()), kMinResampleLimit);
    if (!(span < std::min(static_cast<double>(INT_MAX) - 1, most))) return false;
    int const n = static_cast<int>(std::floor(span * (1 + 1e-12))) + 1;
    std::vector<double> values(static_cast<std::size_t>(n));
    std::size_t i = 0;
    for (int j = 0; j < n; ++j) {
        double const at = std::min(std::fma(static_cast<double>(j), step, x.front()), x.back());
        while (i + 2 < x.size() && x[i + 1] < at) ++i;
        double const t = (at - x[i]) / (x[i + 1] - x[i]);
        values[static_cast<std::size_t>(j)] = t <= 0 ? y[i] : t >= 1 ? y[i + 1] : y[i] + (y[i + 1] - y[i]) * t;
    }
    result = darr_c1DArray(arr_c1DNumberArray<double>(n, values.data()), cal_c1DArrayCal(x.front(), step, 0));
    return true;
}

}  // namespace

std::string tcol_sError::Text() const {
    if (line == 0) return reason;
    std::string text = "line " + std::to_string(line);
    if (column > 0) text += ", column " + std::to_string(column);
    return text + ": " + reason;
}

std::int64_t tcol_sColumns::LineOf(std::size_t k) const {
    auto const after = std::upper_bound(lineJumps.begin(), lineJumps.end(), k,
                                        [](std::size_t i, auto const& jump) { return i < jump.first; });
    if (after == lineJumps.begin()) return 0;
    auto const& jump = *(after - 1);
    return jump.second + static_cast<std::int64_t>(k - jump.first);
}

char const* tcol_DelimiterName(tcol_eDelimiter delimiter) {
    switch (delimiter) {
    case tcol_Comma: return "comma";
    case tcol_Semicolon: return "semicolon";
    case tcol_Tab: return "tab";
    default: return "white space";
    }
}

bool tcol_ReadColumns(std::istream& in, tcol_sOptions const& options, tcol_sColumns& columns, tcol_sError& error) {
    columns = tcol_sColumns();
    error = tcol_sError();
    tcol_eDelimiter delimiter = options.delimiter;
    tcol_eDecimal decimal = options.decimal;
    int xColumn = options.positionColumn;  // from 1; 0: none
    int yColumn = options.valueColumn;
    bool const chosen = yColumn > 0;
    if (options.positionColumn < 0 || options.valueColumn < 0 || (xColumn > 0 && !chosen) ||
        (xColumn > 0 && xColumn == yColumn)) {
        return Refuse(error, 0, 0, "the position and value columns must be two different columns, counted from 1");
    }
    if (options.decimal == tcol_DecimalComma && options.delimiter == tcol_Comma) {
        return Refuse(error, 0, 0, "a comma cannot separate the fields and the decimals both");
    }
    std::size_t fieldCount = 0;  // of the first data line
    std::int64_t firstDataLine = 0;
    std::int64_t previousLine = 0;  // of the last data line
    char point = '.';
    std::string_view const marker(options.comments);

    LineReader lines(in);
    std::size_t const available = lines.Available();
    LineShape shape;
    bool common = false;  // the data lines' common form is known
    bool reserved = false;
    std::string_view text;
    bool tooLong = false;
    std::int64_t number = 0;
    for (;;) {
        if (common) {
            // Lines of the common form, straight from the buffer.
            auto const readLines = [&](auto fields) {
                char const* const textEnd = lines.TextEnd();
                char const* p = lines.Unread();
                double x = 0, y = 0;
                while (char const* const next = shape.Read<decltype(fields)::value>(p, textEnd, x, y)) {
                    ++number;
                    if (number != previousLine + 1) columns.lineJumps.emplace_back(columns.values.size(), number);
                    previousLine = number;
                    if (shape.xColumn > 0) columns.positions.push_back(x);
                    columns.values.push_back(y);
                    p = next;
                    if (columns.values.size() > static_cast<std::size_t>(INT_MAX)) break;
                }
                lines.Skip(p);
            };
            if (shape.fields == 2 && shape.xColumn > 0) {
                readLines(std::integral_constant<std::size_t, 2>());
            } else if (shape.fields == 1) {
                readLines(std::integral_constant<std::size_t, 1>());
            } else {
                readLines(std::integral_constant<std::size_t, 0>());
            }
            if (columns.values.size() > static_cast<std::size_t>(INT_MAX)) {
                return Refuse(error, number, 0, "more values than an array holds");
            }
            if (!reserved) {
                // Room for the values of the rest of the file, at the rate of
                // lines per byte seen so far (a hint; the vectors still grow
                // beyond it), so that they are not copied as they grow.
                reserved = true;
                std::size_t const consumed = lines.Consumed();
                if (available > consumed && consumed > 0) {
                    double const rate = static_cast<double>(columns.values.size()) / static_cast<double>(consumed);
                    double const expected = 1.02 * rate * static_cast<double>(available) + 16;
                    if (expected < static_cast<double>(INT_MAX)) {
                        ReserveLarge(columns.values, static_cast<std::size_t>(expected));
                        if (shape.xColumn > 0) ReserveLarge(columns.positions, static_cast<std::size_t>(expected));
                    }
                }
            }
        }
        if (!lines.Next(text, tooLong)) break;
        ++number;
        if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        if (number <= options.skipRows) continue;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (!marker.empty()) {
            std::size_t const at = marker.size() == 1 ? text.find(marker[0]) : text.find(marker);
            if (at != std::string_view::npos) text = text.substr(0, at);
        }
        text = Trim(text);
        if (text.empty()) continue;

        if (firstDataLine == 0) {
            firstDataLine = number;
            bool const comma = text.find(',') != std::string_view::npos;
            bool const semicolon = text.find(';') != std::string_view::npos;
            bool const tab = text.find('\t') != std::string_view::npos;
            if (decimal == tcol_DetectDecimal) {
                decimal = tcol_DecimalPoint;
                if (comma) {
                    // Decimal commas, when the fields' separator says so and
                    // every field of the line is written with one.
                    tcol_eDelimiter const d = delimiter != tcol_DetectDelimiter ? delimiter
                                              : semicolon                       ? tcol_Semicolon
                                              : tab                             ? tcol_Tab
                                                                                : tcol_DetectDelimiter;
                    if ((d == tcol_Semicolon || d == tcol_Tab) && AllDecimalCommas(text, d == tcol_Tab ? '\t' : ';')) {
                        decimal = tcol_DecimalComma;
                        delimiter = d;
                    }
                }
            }
            if (delimiter == tcol_DetectDelimiter) {
                if (decimal == tcol_DecimalComma) {
                    delimiter = semicolon ? tcol_Semicolon : tab ? tcol_Tab : tcol_Whitespace;
                } else if (comma && semicolon) {
                    return Refuse(error, number, 0,
                                  "both commas and semicolons: which one separates the fields (or are the commas "
                                  "decimal commas)?",
                                  tcol_HintDelimiter);
                } else {
                    delimiter = comma ? tcol_Comma : semicolon ? tcol_Semicolon : tcol_Whitespace;
                }
            }
            point = decimal == tcol_DecimalComma ? ',' : '.';
            columns.delimiter = delimiter;
            columns.decimal = decimal;
        }
        if (fieldCount == 0) {
            fieldCount = CountFields(text, delimiter);
            columns.fields = static_cast<int>(fieldCount);
            if (!chosen) {
                if (fieldCount > 2) {
                    return Refuse(error, number, 0,
                                  std::to_string(fieldCount) + " columns (" + tcol_DelimiterName(delimiter) +
                                      " separated); which are the positions and the values?",
                                  tcol_HintColumns);
                }
                xColumn = fieldCount == 2 ? 1 : 0;
                yColumn = fieldCount == 2 ? 2 : 1;
            } else if (static_cast<std::size_t>(std::max(xColumn, yColumn)) > fieldCount) {
                return Refuse(error, number, std::max(xColumn, yColumn),
                              "no such column: the line has " + std::to_string(fieldCount) +
                                  (fieldCount == 1 ? " column" : " columns"),
                              tcol_HintColumns);
            }
        }
        std::string_view positionField, valueField, next;
        double position = 0, value = 0;
        bool positionRead = false, valueRead = false;
        std::size_t count = 0, firstEmpty = 0;
        FieldWalk walk(text, delimiter);
        for (;;) {
            std::size_t const k = count + 1;
            bool parsed = false;
            double v = 0;
            if (k == static_cast<std::size_t>(xColumn) || k == static_cast<std::size_t>(yColumn)) {
                if (!walk.NextNumber(next, point, v, parsed)) break;
            } else if (!walk.Next(next)) {
                break;
            }
            count = k;
            if (next.empty() && firstEmpty == 0) firstEmpty = count;
            if (count == static_cast<std::size_t>(xColumn)) positionField = next, position = v, positionRead = parsed;
            if (count == static_cast<std::size_t>(yColumn)) valueField = next, value = v, valueRead = parsed;
        }
        if (count != fieldCount) {
            return Refuse(error, number, 0,
                          std::to_string(count) + " fields, where the first data line (line " +
                              std::to_string(firstDataLine) + ") has " + std::to_string(fieldCount) + " (" +
                              tcol_DelimiterName(delimiter) + " separated)");
        }
        if (firstEmpty > 0) return Refuse(error, number, static_cast<int>(firstEmpty), "the field is empty");
        // A field that is no number: on the first data line most likely a
        // header; with a comma in it, most likely a decimal comma.
        auto const notANumber = [&](int column, std::string_view field, Field what) {
            if (what == Field::Overflow) {
                return Refuse(error, number, column, Quoted(field) + " lies beyond the range of float64");
            }
            tcol_eHint const hint = number == firstDataLine                                   ? tcol_HintSkipRows
                                    : point == '.' && field.find(',') != std::string_view::npos ? tcol_HintDecimal
                                                                                                : tcol_NoHint;
            return Refuse(error, number, column, Quoted(field) + " is not a number", hint);
        };
        // Left to right: the first field that fails is the one named.
        if (xColumn > 0) {
            Field const f = positionRead ? Field::Number : ParseField(positionField, point, position);
            if (f != Field::Number) {
                return notANumber(xColumn, positionField, f);
            }
            if (!std::isfinite(position)) {
                return Refuse(error, number, xColumn, "the position " + Quoted(positionField) + " is not a finite number");
            }
            columns.positions.push_back(position);
        }
        if (Field const f = valueRead ? Field::Number : ParseField(valueField, point, value); f != Field::Number) {
            return notANumber(yColumn, valueField, f);
        }
        if (std::isnan(value)) ++columns.nanCount;
        if (std::isinf(value)) ++columns.infCount;
        if (number != previousLine + 1 || columns.values.empty()) {
            columns.lineJumps.emplace_back(columns.values.size(), number);
        }
        previousLine = number;
        columns.values.push_back(value);
        if (columns.values.size() > static_cast<std::size_t>(INT_MAX)) {
            return Refuse(error, number, 0, "more values than an array holds");
        }
        if (!common && LineShape::MarkerAllows(marker)) {
            // The first data line read: the form of those to come.
            common = true;
            shape.sep = delimiter == tcol_Comma ? ',' : delimiter == tcol_Semicolon ? ';' : delimiter == tcol_Tab ? '\t' : '\0';
            shape.point = point;
            shape.marker = marker.empty() ? '\0' : marker[0];
            shape.fields = fieldCount;
            shape.xColumn = static_cast<std::size_t>(xColumn);
            shape.yColumn = static_cast<std::size_t>(yColumn);
        }
    }
    if (tooLong) return Refuse(error, number + 1, 0, "a line longer than 16 MiB: not a column file");
    if (in.bad()) return Refuse(error, 0, 0, "read error");
    if (columns.values.empty()) {
        return Refuse(error, 0, 0,
                      number == 0 ? "empty file"
                      : number <= options.skipRows
                          ? "holds no values (" + std::to_string(number) + (number == 1 ? " line" : " lines") +
                                ", all skipped)"
                          : "holds no values (only comments or blank lines)");
    }
    return true;
}

bool tcol_ReadSpectrum(std::istream& in, tcol_sOptions const& options, tcol_sSpectrum& result, tcol_sError& error) {
    tcol_sColumns c;
    if (!tcol_ReadColumns(in, options, c, error)) return false;
    tcol_sSpectrum r;
    r.fields = c.fields;
    r.delimiter = c.delimiter;
    r.decimal = c.decimal;
    r.nanCount = c.nanCount;
    r.infCount = c.infCount;
    std::vector<double>& x = c.positions;
    std::vector<double>& y = c.values;
    int const n = static_cast<int>(y.size());
    if (x.empty()) {
        r.spectrum = darr_c1DArray(arr_c1DNumberArray<double>(n, y.data()), cal_c1DArrayCal::Default);
        result = std::move(r);
        return true;
    }
    r.hasPositions = true;
    if (n < 2) return Refuse(error, c.LineOf(0), 0, "a position column needs at least two lines");

    cal_c1DArrayCal cal;
    std::size_t offending = 0;
    bool const descending = x.front() > x.back();
    if (asrw_FitPositions(x.data(), x.size(), cal, offending)) {
        if (descending) std::reverse(y.begin(), y.end());
        r.spectrum = darr_c1DArray(arr_c1DNumberArray<double>(n, y.data()), cal);
        result = std::move(r);
        return true;
    }
    int const xColumn = options.valueColumn > 0 ? options.positionColumn : 1;
    if (!options.resample) {
        std::int64_t const line = c.LineOf(offending);
        double const step = (x.back() - x.front()) / (n - 1);
        if (!(std::abs(step) >= type_MinValue)) {
            return Refuse(error, line, xColumn,
                          "the positions do not advance (first " + Shortest(x.front()) + ", last " +
                              Shortest(x.back()) + ")");
        }
        // Beyond the second line, the spacing of the lines before is what
        // the offending one breaks.
        double const expected = offending >= 2 ? std::fma(static_cast<double>(offending), x[1] - x[0], x[0])
                                               : std::fma(static_cast<double>(offending), step, x.front());
        return Refuse(error, line, xColumn,
                      "position " + Shortest(x[offending]) + " is off the evenly spaced axis from " +
                          Shortest(x.front()) + " to " + Shortest(x.back()) + " (expected " +
                          Shortest(ShortestWithin(expected, 4 * Ulp(expected))) + ")",
                      tcol_HintResample);
    }
    // Resampling: the positions must rise (or fall) throughout.
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (descending ? !(x[i] < x[i - 1]) : !(x[i] > x[i - 1])) {
            return Refuse(error, c.LineOf(i), xColumn,
                          "position " + Shortest(x[i]) + (descending ? " does not fall below " : " does not rise above ") +
                              Shortest(x[i - 1]) + " (line " + std::to_string(c.LineOf(i - 1)) +
                              "); only positions in order can be resampled");
        }
    }
    if (descending) {
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
    }
    if (!Resample(x, y, r.spectrum)) {
        return Refuse(error, 0, 0,
                      "resampling onto the median spacing would give too many points (more than 64 per point read, or "
                      "more than an array holds): a gap of many steps, or positions that bunch");
    }
    r.resampledFrom = y.size();
    result = std::move(r);
    return true;
}
