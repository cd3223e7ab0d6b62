// ASCII column files.
//
// Reading is the hot path for large measurement files, so numbers are not
// read through the stream's formatted input one character at a time: the
// stream buffer is read in blocks and each number is recognised with the
// exact grammar of the standard library's formatted double input (an
// optional sign, digits with at most one decimal point, then an optional
// exponent whose 'e' is consumed even when no digits follow) and converted
// with std::from_chars, which rounds correctly like strtod. What formatted
// input refuses is refused here too: hexadecimal floats (only the "0" before
// the 'x' is a number), "inf" and "nan", numbers beyond the double range.
// Underflow gives zero, as formatted input does. Streams with a locale whose
// numbers differ from the classic ones (another decimal point, digit grouping,
// a replaced number parser) are read with the stream's own formatted input.
#include "DataStorage/io/asciicol.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <istream>
#include <locale>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <typeinfo>

#include "DataStorage/calibrated/arraycal.h"
#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/arrays/array.h"
#include "DataStorage/arrays/parray1d.h"
#include "DataStorage/numeric/pnumber.h"
#include "suite/constants.h"

namespace {

// ---------------------------------------------------------------------------
// Recognising numbers

enum class CharClass : unsigned char { Other, Space, Number };

// Character classes for one stream: white space as the stream's locale
// classifies it (as formatted input skips it), and the characters that may
// belong to a number.
class CharTable {
public:
    explicit CharTable(std::locale const& loc) {
        auto const& ct = std::use_facet<std::ctype<char>>(loc);
        for (int c = 0; c < 256; ++c) {
            char const ch = static_cast<char>(c);
            m_class[c] = ct.is(std::ctype_base::space, ch) ? CharClass::Space : CharClass::Other;
        }
        for (char const ch : std::string_view("0123456789.+-eE")) m_class[static_cast<unsigned char>(ch)] = CharClass::Number;
    }
    CharClass operator[](char c) const noexcept { return m_class[static_cast<unsigned char>(c)]; }
    bool IsSpace(char c) const noexcept { return (*this)[c] == CharClass::Space; }

private:
    CharClass m_class[256];
};

// True when the stream's formatted double input reads numbers exactly as the
// classic locale does, so the fast scanner gives the same results.
bool HasClassicNumbers(std::locale const& loc) {
    auto const& punct = std::use_facet<std::numpunct<char>>(loc);
    if (punct.decimal_point() != '.' || !punct.grouping().empty()) return false;
    auto const& parser = std::use_facet<std::num_get<char>>(loc);
    return typeid(parser) == typeid(std::num_get<char>);
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

enum class Scan { Number, NotANumber, NeedMore };

// Formatted input of one token in the classic locale: the rare path for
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

// Recognises the number that starts at p (not white space) in [p, end).
// `final` tells that no characters follow `end` (end of input or end of a
// line that is judged alone); otherwise a number running into `end` asks for
// more. On success `next` is the first character after the number.
Scan ScanNumber(CharTable const& table, char const* p, char const* end, bool final, double& value,
                char const*& next) {
    // The run of characters a number may consist of; formatted input never
    // reads past it, so the number is complete when the run ends before `end`.
    char const* run = p;
    while (run != end && table[*run] == CharClass::Number) ++run;
    if (run == end && !final) return Scan::NeedMore;

    char const* first = p;
    char const* body = p;
    if (*p == '+') {
        first = ++body;  // from_chars takes no '+'
    } else if (*p == '-') {
        ++body;
    }
    // A sign must be followed by a digit or the decimal point: formatted input
    // refuses a second sign, which from_chars would take after a '+'.
    if (body == run || !(IsDigit(*body) || *body == '.')) return Scan::NotANumber;

    double v = 0;
    auto const [ptr, ec] = std::from_chars(first, run, v, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return Scan::NotANumber;
    // An 'e' right after the number is an exponent without digits: formatted
    // input consumes it and fails. (After a complete exponent it starts the
    // next token, which fails all the same.)
    if (ptr != run && (*ptr == 'e' || *ptr == 'E')) return Scan::NotANumber;
    if (ec == std::errc::result_out_of_range) {
        if (!ClassicExtract(p, ptr, v)) return Scan::NotANumber;
    } else if (ec != std::errc()) {
        return Scan::NotANumber;
    }
    value = v;
    next = ptr;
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
ReadResult ScanStream(std::streambuf& sb, CharTable const& table, Take&& take) {
    constexpr std::size_t kBlock = std::size_t{1} << 18;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    std::size_t capacity = kBlock;
    std::size_t begin = 0;  // first unread character
    std::size_t end = 0;    // end of the characters in the buffer
    bool atEnd = false;

    // Keeps [begin, end), moves it to the front and reads more behind it.
    auto refill = [&]() {
        std::size_t const kept = end - begin;
        if (kept == capacity) {
            std::size_t const grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown]);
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
    };

    refill();
    for (;;) {
        char const* const base = buf.get();
        char const* p = base + begin;
        char const* const stop = base + end;
        Scan scan = Scan::Number;
        while (true) {
            while (p != stop && table.IsSpace(*p)) ++p;
            if (p == stop) {
                scan = Scan::NeedMore;
                break;
            }
            double value = 0;
            char const* next = nullptr;
            scan = ScanNumber(table, p, stop, atEnd, value, next);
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
    ReadResult result;
    if (HasClassicNumbers(loc) && in.rdbuf() != nullptr) {
        CharTable const table(loc);
        result = ScanStream(*in.rdbuf(), table, take);
    } else {
        result = ExtractStream(in, take);
    }
    in.setstate(result == ReadResult::Done ? std::ios_base::eofbit | std::ios_base::failbit
                                           : std::ios_base::failbit);
    return result;
}

// Counts the numbers of one line as the stream would read them: -1 when the
// line holds anything but numbers and white space.
int CountNumbers(char const* line, std::size_t length, std::locale const& loc) {
    int count = 0;
    if (HasClassicNumbers(loc)) {
        CharTable const table(loc);
        char const* p = line;
        char const* const end = line + length;
        for (;;) {
            while (p != end && table.IsSpace(*p)) ++p;
            if (p == end) return count;
            double value = 0;
            char const* next = nullptr;
            if (ScanNumber(table, p, end, true, value, next) != Scan::Number) return -1;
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
// result array.
class ValueBlocks {
public:
    void Push(double v) {
        if (m_used == kBlockSize) {
            m_blocks.push_back(std::make_unique_for_overwrite<double[]>(kBlockSize));
            m_used = 0;
        }
        m_blocks.back()[m_used++] = v;
    }
    std::size_t Size() const noexcept {
        return m_blocks.empty() ? 0 : (m_blocks.size() - 1) * kBlockSize + m_used;
    }
    // Moves the values into dst (Size() elements), in order or reversed,
    // releasing each block once it has been copied.
    void MoveTo(double* dst, bool reversed) {
        std::size_t const n = Size();
        std::size_t at = 0;
        for (std::size_t b = 0; b < m_blocks.size(); ++b) {
            std::size_t const count = b + 1 == m_blocks.size() ? m_used : kBlockSize;
            double const* src = m_blocks[b].get();
            if (reversed) {
                std::reverse_copy(src, src + count, dst + (n - at - count));
            } else {
                std::copy(src, src + count, dst + at);
            }
            at += count;
            m_blocks[b].reset();
        }
        m_blocks.clear();
        m_used = kBlockSize;
    }

private:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 16;
    std::vector<std::unique_ptr<double[]>> m_blocks;
    std::size_t m_used = kBlockSize;
};

}  // namespace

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
    std::vector<double> read;
    ReadResult const result = ReadAll(in, [&](double v) {
        read.push_back(v);
        return true;
    });
    if (result != ReadResult::Done) return false;
    values.insert(values.end(), read.begin(), read.end());
    return true;
}
