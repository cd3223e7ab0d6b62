/*
 * Reads and writes trees of tagged objects in two formats. In binary, an item is a 7-byte header
 * (tag, kind, payload length) followed by its payload, and an object's payload starts with its
 * type number and name. In text, an item is "name kind value", with objects in braces and arrays
 * in square brackets. An object's Read loops over NextItem and offers each item to ReadAtom, whose
 * typed Read calls consume it. The readers keep sticky damage (Fail) apart from a per-item refusal
 * (Refuse), so a refused item is skipped and the stream stays in step.
 */
#include "suite/tagged.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <ostream>

namespace {

using tgio_detail::eKind;

// Header layout: the tag sits at offsets 0-1, the kind at 2 and the length at 3-6. This is why
// WriteObject patches the length at start + 3.
constexpr std::uint64_t kHeaderBytes = 7;  // tag (2), kind (1), length (4)
// Long string items are read in pieces of at most this many bytes.
constexpr std::size_t kChunk = 64 * 1024;   // bounded pieces for long payloads

bool SameType(tgio_cObjectType const& a, unsigned short number, std::string const& name) {
    // A null type name matches an empty stored name.
    return a.Number() == number && name == (a.Name() ? a.Name() : "");
}

}  // namespace

// ---- base classes --------------------------------------------------------

tgio_cStreamObject::~tgio_cStreamObject() = default;
tgio_cTaggedStreamObject::~tgio_cTaggedStreamObject() = default;

tgio_cObjectType const& tgio_cTaggedStreamObject::ObjectType() const {
    // A type with an empty name and number 0, for objects that declare none.
    static constexpr tgio_cObjectType kNone("", 0);
    return kNone;
}

// The defaults recognise no item, so Read skips every item.
type_cBoolean tgio_cTaggedStreamObject::ReadData(tgio_cASCII_istream&, str_cString const&) { return false; }
type_cBoolean tgio_cTaggedStreamObject::ReadAtom(tgio_cBinary_istream&) { return false; }
type_cBoolean tgio_cTaggedStreamObject::ReadAtom(tgio_cASCII_istream&) { return false; }

// An item that ReadAtom leaves untouched is skipped and reading goes on, since SkipObject reports
// only a failed item. If ReadAtom called a typed Read that refused the item, or a nested object
// failed, m_itemFailed is set and the loop stops with false. Damage ends the loop too, since
// NextItem then returns false.
type_cBoolean tgio_cTaggedStreamObject::Read(tgio_cASCII_istream& is) {
    type_cBoolean ok = true;
    while (ok && is.NextItem()) {
        if (!ReadAtom(is)) ok = is.SkipObject();
    }
    return ok && is.Good();
}

// The same loop, over the binary reader.
type_cBoolean tgio_cTaggedStreamObject::Read(tgio_cBinary_istream& is) {
    type_cBoolean ok = true;
    while (ok && is.NextItem()) {
        if (!ReadAtom(is)) ok = is.SkipObject();
    }
    return ok && is.Good();
}

// An object that does not override Write writes an empty body.
type_cBoolean tgio_cTaggedStreamObject::Write(tgio_cASCII_ostream&) const { return true; }
type_cBoolean tgio_cTaggedStreamObject::Write(tgio_cBinary_ostream&) const { return true; }

// ---- binary output -------------------------------------------------------

void tgio_cBinary_ostream::WriteHeader(unsigned short tag, eKind kind, std::uint32_t length) {
    // NextItem decodes these three fields from the raw bytes as little-endian.
    m_os.WriteValue<std::uint16_t>(tag).WriteValue<std::uint8_t>(static_cast<std::uint8_t>(kind)).WriteValue<std::uint32_t>(length);
}

// The object's length is known only after its items are written. A zero length therefore goes out
// first and is patched afterwards. This needs a known Position: a negative start returns false
// before anything is written.
type_cBoolean tgio_cBinary_ostream::WriteObject(tgio_cTaggedStreamObject const& object, unsigned short tag) {
    std::int64_t const start = m_os.Position();
    if (start < 0 || !m_os.Good()) return false;
    tgio_cObjectType const& type = object.ObjectType();
    std::size_t const nameLength = type.Name() ? std::strlen(type.Name()) : 0;
    // The name length must fit its 16-bit field.
    if (nameLength > std::numeric_limits<std::uint16_t>::max()) return false;
    WriteHeader(tag, eKind::Object, 0);
    m_os.WriteValue<std::uint16_t>(type.Number()).WriteValue<std::uint16_t>(static_cast<std::uint16_t>(nameLength));
    m_os.Write(type.Name(), nameLength);
    if (!m_os.Good()) return false;
    bool const ok = object.Write(*this);
    std::int64_t const end = m_os.Position();
    // Example: type name "Pt" and one int item give 4 + 2 + (7 + 4) = 17 payload bytes. end -
    // start is 24, and 24 - 7 = 17 is written at start + 3.
    std::uint64_t const length = static_cast<std::uint64_t>(end - start) - kHeaderBytes;
    if (end < start || length > std::numeric_limits<std::uint32_t>::max()) return false;
    m_os.Seek(static_cast<std::uint64_t>(start) + 3).WriteValue<std::uint32_t>(static_cast<std::uint32_t>(length));
    // Moves back to the end so that later items follow this one.
    m_os.Seek(static_cast<std::uint64_t>(end));
    return ok && m_os.Good();
}

type_cBoolean tgio_cBinary_ostream::Write(tgio_cTaggedStreamObject const& object) { return WriteObject(object, 0); }

type_cBoolean tgio_cBinary_ostream::Write(tgio_cTaggedStreamObject const& object, unsigned short tag) {
    return WriteObject(object, tag);
}

type_cBoolean tgio_cBinary_ostream::Write(double value, unsigned short tag) {
    // The reader accepts a double only with length 8, an int only with 4 and a uchar only with 1,
    // so these lengths must not change.
    WriteHeader(tag, eKind::Double, 8);
    return m_os.WriteValue(value).Good();
}

type_cBoolean tgio_cBinary_ostream::Write(int value, unsigned short tag) {
    WriteHeader(tag, eKind::Int, 4);
    return m_os.WriteValue<std::int32_t>(value).Good();
}

type_cBoolean tgio_cBinary_ostream::Write(unsigned char value, unsigned short tag) {
    WriteHeader(tag, eKind::UChar, 1);
    return m_os.WriteValue<std::uint8_t>(value).Good();
}

type_cBoolean tgio_cBinary_ostream::Write(str_cString const& value, unsigned short tag) {
    // The length counts the text bytes only; no terminator is written.
    auto const n = static_cast<std::uint64_t>(value.Length());
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    WriteHeader(tag, eKind::String, static_cast<std::uint32_t>(n));
    return m_os.Write(value.c_str(), static_cast<std::size_t>(n)).Good();
}

type_cBoolean tgio_cBinary_ostream::Write(tgio_cStreamObject const& object, unsigned short tag) {
    tgio_cObjectType const& type = object.StreamObjectType();
    std::size_t const nameLength = type.Name() ? std::strlen(type.Name()) : 0;
    // Here the length is known in advance: 4 bytes of number and name length, then the name, then
    // the object's BinaryBytes. Example: name "Vec" and 16 payload bytes give 23.
    std::uint64_t const length = 4 + nameLength + object.BinaryBytes();
    if (nameLength > std::numeric_limits<std::uint16_t>::max() || length > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    std::int64_t const start = m_os.Position();
    WriteHeader(tag, eKind::Array, static_cast<std::uint32_t>(length));
    m_os.WriteValue<std::uint16_t>(type.Number()).WriteValue<std::uint16_t>(static_cast<std::uint16_t>(nameLength));
    m_os.Write(type.Name(), nameLength);
    if (!m_os.Good()) return false;
    // The final check compares the bytes written with 7 + length. A WriteBinary that writes more
    // or fewer bytes than BinaryBytes announced makes the call return false.
    bool const ok = object.WriteBinary(m_os);
    // The atom's length was announced up front: the writer must have kept it.
    return ok && m_os.Good() && m_os.Position() - start == static_cast<std::int64_t>(kHeaderBytes + length);
}

// ---- binary input --------------------------------------------------------

type_cBoolean tgio_cBinary_istream::Fail() noexcept {
    // m_bad is sticky: once it is set, every Read, NextItem and SkipObject returns false. The item
    // state is cleared so that nothing later tries to skip the rest of the item.
    m_bad = true;
    m_inItem = false;
    m_itemLeft = 0;
    return false;
}

type_cBoolean tgio_cBinary_istream::Refuse() noexcept {
    // Only the current item is marked. Its bytes stay unread and are later skipped by SkipObject
    // or NextItem, which keeps the stream in step; SkipObject then reports the failure.
    if (m_inItem) m_itemFailed = true;
    return false;
}

type_cBoolean tgio_cBinary_istream::Consume(void* dst, std::uint64_t n) {
    if (m_bad) return false;
    // Each read is charged to the innermost frame. Asking for more than the frame has left means
    // the lengths disagree, which is damage. With no frame open, nothing may be read.
    if (m_frames.empty() || n > m_frames.back().left) return Fail();
    if (!m_is.Read(dst, static_cast<std::size_t>(n)).Good()) return Fail();
    m_frames.back().left -= n;
    return true;
}

type_cBoolean tgio_cBinary_istream::SkipBytes(std::uint64_t n) {
    if (m_bad) return false;
    // Same accounting as Consume, without keeping the bytes.
    if (m_frames.empty() || n > m_frames.back().left) return Fail();
    if (!m_is.Skip(n).Good()) return Fail();
    m_frames.back().left -= n;
    return true;
}

tgio_cBinary_istream::eBegin tgio_cBinary_istream::BeginObject(tgio_cTaggedStreamObject const& object,
                                                                 std::uint64_t length) {
    // MaxDepth bounds the frame stack, so deep nesting in a damaged file ends as damage instead of
    // growing without end.
    if (m_frames.size() >= MaxDepth) {
        Fail();
        return eBegin::Damaged;
    }
    // The new frame covers the object's whole payload; the type header read below is charged to
    // it.
    m_frames.push_back({length});
    m_inItem = false;
    m_itemFailed = false;
    m_itemLeft = 0;
    unsigned char head[4];
    if (!Consume(head, 4)) return eBegin::Damaged;
    // Little-endian: the bytes 0x05 0x01 give 261.
    unsigned short const number = static_cast<unsigned short>(head[0] | head[1] << 8);
    std::size_t const nameLength = static_cast<std::size_t>(head[2] | head[3] << 8);
    // Checked before the name string is allocated, so a bad length does not allocate up to 65535
    // bytes.
    if (nameLength > m_frames.back().left) {
        Fail();
        return eBegin::Damaged;
    }
    std::string name(nameLength, '\0');
    if (!Consume(name.data(), nameLength)) return eBegin::Damaged;
    // On Mismatch the frame stays pushed, and Read skips the rest of it.
    return SameType(object.ObjectType(), number, name) ? eBegin::Ok : eBegin::Mismatch;
}

type_cBoolean tgio_cBinary_istream::Read(tgio_cTaggedStreamObject& object) {
    if (m_bad) return false;
    // With no frame open, this is a top-level object that starts with its own header. Otherwise it
    // is the item that NextItem has just opened.
    bool const topLevel = m_frames.empty();
    std::uint64_t length = 0;
    if (topLevel) {
        // A top-level object: header, then the object's frame.
        unsigned char head[kHeaderBytes];
        // Read straight from the stream, since no frame exists yet to charge.
        if (!m_is.Read(head, kHeaderBytes).Good()) return Fail();
        auto const kind = static_cast<eKind>(head[2]);
        length = static_cast<std::uint64_t>(head[3]) | static_cast<std::uint64_t>(head[4]) << 8 |
                 static_cast<std::uint64_t>(head[5]) << 16 | static_cast<std::uint64_t>(head[6]) << 24;
        if (kind != eKind::Object) return Fail();
        std::int64_t const remaining = m_is.Remaining();
        // When Remaining reports a size, a length larger than that size is damage. A negative
        // Remaining skips the check.
        if (remaining >= 0 && length > static_cast<std::uint64_t>(remaining)) return Fail();
    } else {
        // The current item as a nested object.
        if (!m_inItem) return false;
        if (m_kind != eKind::Object) return Refuse();
        length = m_itemLeft;
        // The parent is charged the whole item now, while the child frame counts its bytes as they
        // are read, so no byte is charged twice.
        m_frames.back().left -= length;  // the parent is done with the whole item
        m_inItem = false;
        m_itemLeft = 0;
    }
    // The frame that BeginObject pushes sits at index depth.
    std::size_t const depth = m_frames.size();
    eBegin const begin = BeginObject(object, length);
    bool ok = false;
    if (begin == eBegin::Ok) {
        // An exception from the object's Read leaves the stream position
        // unknown: the stream is then damaged, with no half-open frames.
        struct Unwind {
            tgio_cBinary_istream* self;
            std::size_t depth;
            // Comparing the count of uncaught exceptions tells an exception from object.Read apart
            // from a normal return, on which the guard does nothing.
            int exceptions = std::uncaught_exceptions();
            ~Unwind() {
                if (std::uncaught_exceptions() > exceptions) {
                    self->Fail();
                    // Drops the frames of this object and of any objects nested in it.
                    self->m_frames.resize(depth);
                }
            }
        } unwind{this, topLevel ? 0 : depth};
        ok = object.Read(*this);
    }
    if (m_bad) {
        // At top level the frames are dropped so that later calls start clean. Inside, the
        // enclosing Read does the clean-up.
        if (topLevel) m_frames.clear();
        return false;
    }
    // Whatever the object left unread (all of it for another type) is
    // skipped, so the stream stays in step.
    if (m_frames.size() == depth + 1) {
        // Also reached on Mismatch, because BeginObject left the frame pushed. Any pending item is
        // skipped first, then every byte left in the frame.
        if (m_inItem) SkipObject();
        if (!m_bad) SkipBytes(m_frames.back().left);
    }
    if (m_bad) {
        if (topLevel) m_frames.clear();
        return false;
    }
    // Pops this object's frame.
    m_frames.resize(depth);
    m_inItem = false;
    // The parent's item is over; a failure here fails it.
    m_itemFailed = !topLevel && !ok;
    return ok;
}

type_cBoolean tgio_cBinary_istream::NextItem() {
    if (m_bad || m_frames.empty()) return false;
    // The unread rest of the previous item is skipped first.
    if (m_inItem && !SkipBytes(m_itemLeft)) return false;
    m_inItem = false;
    m_itemFailed = false;
    m_itemLeft = 0;
    // A frame with 0 bytes left has no more items. Example: a frame of 11 bytes holding one int
    // item is 7 bytes of header plus 4 of payload; after Read(int) it has 0 left, so the next call
    // returns false.
    if (m_frames.back().left == 0) return false;
    unsigned char head[kHeaderBytes];
    if (!Consume(head, kHeaderBytes)) return false;
    m_tag = static_cast<unsigned short>(head[0] | head[1] << 8);
    m_kind = static_cast<eKind>(head[2]);
    m_itemLeft = static_cast<std::uint64_t>(head[3]) | static_cast<std::uint64_t>(head[4]) << 8 |
                 static_cast<std::uint64_t>(head[5]) << 16 | static_cast<std::uint64_t>(head[6]) << 24;
    // An item longer than what its frame has left is damage, not a refusal.
    if (m_itemLeft > m_frames.back().left) return Fail();
    m_inItem = true;
    return true;
}

type_cBoolean tgio_cBinary_istream::SkipObject() {
    if (m_bad) return false;
    if (m_inItem) {
        std::uint64_t const n = m_itemLeft;
        m_inItem = false;
        m_itemLeft = 0;
        if (!SkipBytes(n)) return false;
    }
    // Reports false when the item was refused or failed, as well as on damage.
    return !m_itemFailed;
}

type_cBoolean tgio_cBinary_istream::Read(double& value) {
    if (m_bad || !m_inItem) return false;
    // An int item may be read as a double; Read(int) consumes it and checks its length.
    if (m_kind == eKind::Int && m_itemLeft == 4) {
        int i = 0;
        if (!Read(i)) return false;
        value = i;
        return true;
    }
    if (m_kind != eKind::Double || m_itemLeft != 8) return Refuse();
    unsigned char b[8];
    if (!Consume(b, 8)) return false;
    m_inItem = false;
    m_itemLeft = 0;
    // Decoded with ReadValue over the 8 bytes already charged to the frame.
    bstr_cMemory_istream(b, 8).ReadValue(value);
    return true;
}

type_cBoolean tgio_cBinary_istream::Read(int& value) {
    if (m_bad || !m_inItem) return false;
    if (m_kind != eKind::Int || m_itemLeft != 4) return Refuse();
    unsigned char b[4];
    if (!Consume(b, 4)) return false;
    m_inItem = false;
    m_itemLeft = 0;
    std::int32_t v = 0;
    bstr_cMemory_istream(b, 4).ReadValue(v);
    value = v;
    return true;
}

type_cBoolean tgio_cBinary_istream::Read(unsigned char& value) {
    if (m_bad || !m_inItem) return false;
    if (m_kind != eKind::UChar || m_itemLeft != 1) return Refuse();
    unsigned char v = 0;
    if (!Consume(&v, 1)) return false;
    m_inItem = false;
    m_itemLeft = 0;
    value = v;
    return true;
}

type_cBoolean tgio_cBinary_istream::Read(str_cString& value) {
    if (m_bad || !m_inItem) return false;
    if (m_kind != eKind::String) return Refuse();
    std::string text;
    std::uint64_t left = m_itemLeft;
    while (left > 0) {  // bounded pieces: the length is only checked against the frame
        // Example: 150000 bytes are read as 65536, 65536 and 18928. The string grows only as bytes
        // arrive, so a huge false length fails at Consume instead of at allocation.
        std::size_t const n = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
        std::size_t const old = text.size();
        text.resize(old + n);
        if (!Consume(text.data() + old, n)) return false;
        left -= n;
    }
    m_inItem = false;
    m_itemLeft = 0;
    value = str_cString(std::move(text));
    return true;
}

type_cBoolean tgio_cBinary_istream::Read(tgio_cStreamObject& object) {
    if (m_bad || !m_inItem) return false;
    // An array payload starts with its number and name length, so an item of fewer than 4 bytes
    // cannot be an array.
    if (m_kind != eKind::Array || m_itemLeft < 4) return Refuse();
    std::uint64_t const itemLength = m_itemLeft;
    unsigned char head[4];
    if (!Consume(head, 4)) return false;
    unsigned short const number = static_cast<unsigned short>(head[0] | head[1] << 8);
    std::size_t const nameLength = static_cast<std::size_t>(head[2] | head[3] << 8);
    // A name longer than its item means the header is inconsistent, which is damage.
    if (nameLength > itemLength - 4) return Fail();
    std::string name(nameLength, '\0');
    if (!Consume(name.data(), nameLength)) return false;
    // From here m_itemLeft counts only the object's own bytes, so NextItem or SkipObject skips the
    // rest of a refused item.
    m_itemLeft = itemLength - 4 - nameLength;
    if (!SameType(object.StreamObjectType(), number, name)) return Refuse();  // skipped with the item
    bstr_cLimited_istream view(m_is, m_itemLeft);
    // ReadBinary reads through a view over m_is sized to the bytes left in the item. The bytes it
    // used, taken from the view's Position, are charged afterwards to both item and frame, because
    // they bypass Consume.
    bool const ok = object.ReadBinary(view);
    if (!m_is.Good()) return Fail();
    std::uint64_t const used = static_cast<std::uint64_t>(view.Position());
    m_itemLeft -= used;
    m_frames.back().left -= used;
    // The unread bytes of a refused payload stay in the item and are skipped later.
    if (!ok) return Refuse();
    // What the object left unread is skipped with the item.
    std::uint64_t const rest = m_itemLeft;
    m_inItem = false;
    m_itemLeft = 0;
    return SkipBytes(rest);
}

// ---- ASCII output --------------------------------------------------------

namespace {

bool IsBareNameChar(char c) {
    // Names made only of these characters are written bare. Any other name, the empty one
    // included, is quoted so that ReadName can find its end.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '+';
}

void WriteQuoted(std::ostream& os, std::string const& text) {
    static char const hex[] = "0123456789ABCDEF";
    os << '"';
    // Escapes what the reader would misread. Other control bytes become two hex digits, for
    // example byte 0x01 as \x01. Bytes 0x80 and above pass unchanged, so UTF-8 text is kept as it
    // is.
    for (unsigned char c : text) {
        switch (c) {
            case '"': os << "\\\""; break;
            case '\\': os << "\\\\"; break;
            case '\n': os << "\\n"; break;
            case '\r': os << "\\r"; break;
            case '\t': os << "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    os << "\\x" << hex[c >> 4] << hex[c & 15];
                } else {
                    os << static_cast<char>(c);
                }
        }
    }
    os << '"';
}

void WriteName(std::ostream& os, char const* name) {
    std::string const text = name ? name : "";
    bool bare = !text.empty();
    for (char c : text) bare = bare && IsBareNameChar(c);
    if (bare) {
        os << text;
    } else {
        WriteQuoted(os, text);
    }
}

// Shortest text that reads back to the same double; a NaN other than the
// two plain ones ("nan", "-nan") keeps its bit pattern as "nan(0x...)".
std::string DoubleText(double value) {
    if (std::isnan(value)) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        std::uint64_t const sign = bits >> 63;
        std::uint64_t const magnitude = bits & ~(std::uint64_t(1) << 63);
        // The plain NaN prints as nan or -nan, which from_chars reads back.
        if (magnitude == 0x7FF8000000000000u) return sign ? "-nan" : "nan";
        char hex[17];
        std::uint64_t m = magnitude;
        // Fills the 16 hex digits from the right, one nibble per step, with leading zeros. The
        // text after any sign is therefore always 23 characters long.
        for (int i = 15; i >= 0; --i, m >>= 4) hex[i] = "0123456789abcdef"[m & 15];
        hex[16] = '\0';
        return std::string(sign ? "-" : "") + "nan(0x" + hex + ")";
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back to the same value.
    auto const res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

}  // namespace

// Only the std::ostream's fail state counts.
bool tgio_cASCII_ostream::Good() const { return !m_os.fail(); }

void tgio_cASCII_ostream::BeginItem(str_cString const& name, char const* kind, bool sameLine) {
    if (sameLine) {
        m_os << ' ';
    } else {
        // Two spaces of indent per nesting level.
        m_os << '\n' << std::string(static_cast<std::size_t>(2 * m_depth), ' ');
    }
    WriteName(m_os, name.c_str());
    // Example: at depth 1, name x with int 5 gives the line "  x int 5".
    m_os << ' ' << kind << ' ';
}

type_cBoolean tgio_cASCII_ostream::WriteObjectBody(tgio_cTaggedStreamObject const& object) {
    tgio_cObjectType const& type = object.ObjectType();
    // Writes "object TypeName Number {", then the items one level deeper, then "}" at the object's
    // own indent. BeginObject reads this back.
    m_os << "object ";
    WriteName(m_os, type.Name());
    m_os << ' ' << type.Number() << " {";
    struct Depth {
        int& depth;
        // The guard restores m_depth even when Write throws.
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    bool ok = false;
    {
        Depth const nested(m_depth);
        ok = object.Write(*this);
    }
    m_os << '\n' << std::string(static_cast<std::size_t>(2 * m_depth), ' ') << '}';
    return ok && Good();
}

type_cBoolean tgio_cASCII_ostream::Write(tgio_cTaggedStreamObject const& object) {
    bool const ok = WriteObjectBody(object);
    // A top-level object has no name and ends its line. A nested one comes from the named overload
    // as "name object ...", which NextItem reads as a name and a kind.
    m_os << '\n';
    return ok && Good();
}

type_cBoolean tgio_cASCII_ostream::Write(tgio_cTaggedStreamObject const& object, str_cString const& name, bool sameLine) {
    if (sameLine) {
        m_os << ' ';
    } else {
        m_os << '\n' << std::string(static_cast<std::size_t>(2 * m_depth), ' ');
    }
    WriteName(m_os, name.c_str());
    m_os << ' ';
    return WriteObjectBody(object);
}

type_cBoolean tgio_cASCII_ostream::Write(double value, str_cString const& name, bool sameLine) {
    BeginItem(name, "double", sameLine);
    m_os << DoubleText(value);
    return Good();
}

type_cBoolean tgio_cASCII_ostream::Write(int value, str_cString const& name, bool sameLine) {
    BeginItem(name, "int", sameLine);
    m_os << str_cString(value);
    return Good();
}

type_cBoolean tgio_cASCII_ostream::Write(unsigned char value, str_cString const& name, bool sameLine) {
    BeginItem(name, "uchar", sameLine);
    // Written as a number, which Read(unsigned char) parses back within 0-255.
    m_os << str_cString(static_cast<int>(value));
    return Good();
}

type_cBoolean tgio_cASCII_ostream::Write(str_cString const& value, str_cString const& name, bool sameLine) {
    BeginItem(name, "string", sameLine);
    WriteQuoted(m_os, value.StdString());
    return Good();
}

type_cBoolean tgio_cASCII_ostream::Write(tgio_cStreamObject const& object, str_cString const& name, bool sameLine) {
    BeginItem(name, "array", sameLine);
    tgio_cObjectType const& type = object.StreamObjectType();
    WriteName(m_os, type.Name());
    // Array layout: "name array TypeName Number [ payload ]". The reader hands ReadASCII the text
    // up to the first ']'.
    m_os << ' ' << type.Number() << " [ ";
    bool const ok = object.WriteASCII(m_os);
    m_os << " ]";
    return ok && Good();
}

// ---- ASCII input ---------------------------------------------------------

namespace {

// The C-locale whitespace set, without depending on the current locale.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads a double as DoubleText writes it.
bool ParseDouble(std::string const& token, double& value) {
    char const* first = token.data();
    char const* last = first + token.size();
    bool const negative = first != last && *first == '-';
    char const* body = negative ? first + 1 : first;
    // "nan(0x<16 hex digits>)": a NaN with its exact bit pattern.
    if (last - body == 23 && std::memcmp(body, "nan(0x", 6) == 0 && last[-1] == ')') {
        // The 23 characters are "nan(0x", 16 hex digits and ")", as DoubleText writes them. The
        // sign is read separately and set as the top bit.
        std::uint64_t bits = 0;
        auto const res = std::from_chars(body + 6, last - 1, bits, 16);
        if (res.ec != std::errc() || res.ptr != last - 1) return false;
        if (negative) bits |= std::uint64_t(1) << 63;
        double v = 0;
        std::memcpy(&v, &bits, sizeof v);
        // Bit patterns that do not form a NaN are rejected, so this form only ever yields NaNs.
        if (!std::isnan(v)) return false;
        value = v;
        return true;
    }
    double v = 0;
    auto const res = std::from_chars(first, last, v);
    // from_chars must take the whole token; a trailing character fails the parse.
    if (res.ec != std::errc() || res.ptr != last) return false;
    value = v;
    return true;
}

}  // namespace

// End of file alone is not a failure; only damage or the stream's bad state counts.
bool tgio_cASCII_istream::Good() const { return !m_bad && !m_is.bad(); }

type_cBoolean tgio_cASCII_istream::Fail() noexcept {
    // Sticky, as in the binary reader.
    m_bad = true;
    m_inItem = false;
    return false;
}

type_cBoolean tgio_cASCII_istream::Refuse() noexcept {
    if (m_inItem) m_itemFailed = true;
    return false;
}

bool tgio_cASCII_istream::SkipSpace() {
    for (;;) {
        int const c = m_is.peek();
        // Returns false at end of input, so callers see a truncated file.
        if (c == std::char_traits<char>::eof()) return false;
        if (!IsSpace(c)) return true;
        m_is.get();
    }
}

bool tgio_cASCII_istream::ReadToken(std::string& token) {
    token.clear();
    if (!SkipSpace()) return false;
    for (;;) {
        int const c = m_is.peek();
        if (c == std::char_traits<char>::eof()) break;
        // Stops before a brace, bracket or quote without taking it. "12}" yields "12" and leaves
        // '}' for the caller.
        if (IsSpace(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == '"') break;
        token.push_back(static_cast<char>(c));
        m_is.get();
        // The cap keeps a damaged file from growing a token without end.
        if (token.size() > 4096) return false;  // no token of ours is that long
    }
    return !token.empty();
}

bool tgio_cASCII_istream::ReadQuoted(std::string& text) {
    text.clear();
    // The inverse of WriteQuoted; the text must start with a quote.
    if (!SkipSpace() || m_is.get() != '"') return false;
    auto hexValue = [](int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (;;) {
        int c = m_is.get();
        if (c == std::char_traits<char>::eof()) return false;
        if (c == '"') return true;
        if (c == '\\') {
            c = m_is.get();
            switch (c) {
                case '"': text.push_back('"'); break;
                case '\\': text.push_back('\\'); break;
                case 'n': text.push_back('\n'); break;
                case 'r': text.push_back('\r'); break;
                case 't': text.push_back('\t'); break;
                case 'x': {
                    int const hi = hexValue(m_is.get());
                    int const lo = hexValue(m_is.get());
                    // Exactly two hex digits: "\x1F" yields byte 31. A missing digit, or any
                    // escape not listed here, fails the read.
                    if (hi < 0 || lo < 0) return false;
                    text.push_back(static_cast<char>(hi * 16 + lo));
                    break;
                }
                default: return false;
            }
            continue;
        }
        text.push_back(static_cast<char>(c));
    }
}

bool tgio_cASCII_istream::ReadName(std::string& name) {
    if (!SkipSpace()) return false;
    // A name is either quoted or a bare token.
    if (m_is.peek() == '"') return ReadQuoted(name);
    return ReadToken(name);
}

// After an array's '[': the text up to the matching ']' (kept in `body`
// when given), the bracket consumed.
bool tgio_cASCII_istream::SkipArrayBody(std::string* body) {
    std::string scratch;
    std::string& text = body ? *body : scratch;
    // getline takes everything up to the first ']' and removes the bracket. If no bracket comes,
    // eof is set.
    std::getline(m_is, text, ']');
    if (m_is.eof() || m_is.fail()) return false;  // no closing bracket
    return true;
}

// After an object's '{': skips items up to and including the matching '}'.
// Iterative, so deep nesting in a damaged file cannot exhaust the stack.
bool tgio_cASCII_istream::SkipBody() {
    std::string name;
    std::string kind;
    std::string token;
    // Counts open braces: a nested object adds one and each '}' takes one away. The loop therefore
    // ends after the brace that matches the one already read.
    long depth = 1;
    while (depth > 0) {
        if (!SkipSpace()) return false;
        if (m_is.peek() == '}') {
            m_is.get();
            --depth;
            continue;
        }
        if (!ReadName(name) || !ReadToken(kind)) return false;
        // A value's shape is decided by its kind. An unknown kind means the text cannot be
        // followed.
        if (kind == "int" || kind == "double" || kind == "uchar") {
            if (!ReadToken(token)) return false;
        } else if (kind == "string") {
            if (!ReadQuoted(token)) return false;
        } else if (kind == "array" || kind == "object") {
            // The type name and number are read and dropped before the opening bracket or brace.
            if (!ReadName(token) || !ReadToken(token) || !SkipSpace()) return false;
            int const open = m_is.get();
            if (kind == "array") {
                if (open != '[' || !SkipArrayBody(nullptr)) return false;
            } else {
                if (open != '{') return false;
                ++depth;
            }
        } else {
            return false;
        }
    }
    return true;
}

tgio_cASCII_istream::eBegin tgio_cASCII_istream::BeginObject(tgio_cTaggedStreamObject const& object) {
    std::string name;
    std::string number;
    // Fail sets m_bad, and the comma operator then yields Damaged.
    if (!ReadName(name) || !ReadToken(number)) return Fail(), eBegin::Damaged;
    unsigned int value = 0;
    auto const res = std::from_chars(number.data(), number.data() + number.size(), value);
    // The number must be decimal digits only and fit 16 bits, so "70000" or "12a" is damage.
    if (res.ec != std::errc() || res.ptr != number.data() + number.size() || value > 0xFFFF) {
        return Fail(), eBegin::Damaged;
    }
    if (!SkipSpace() || m_is.get() != '{') return Fail(), eBegin::Damaged;
    // An object of a different type is skipped to its closing brace without raising the depth.
    if (!SameType(object.ObjectType(), static_cast<unsigned short>(value), name)) {
        // Another object: pass over it so the stream stays in step.
        if (!SkipBody()) return Fail(), eBegin::Damaged;
        return eBegin::Mismatch;
    }
    // MaxDepth bounds the nesting of objects that are read; skipped objects are not counted.
    if (m_depth >= MaxDepth) return Fail(), eBegin::Damaged;
    ++m_depth;
    m_inItem = false;
    m_itemFailed = false;
    m_atEnd = false;
    return eBegin::Ok;
}

// NextItem skips each unread item. It returns false at the closing brace, where it sets m_atEnd,
// or on damage. m_atEnd is then cleared so that the parent's own loop goes on.
type_cBoolean tgio_cASCII_istream::EndObject() {
    // Skip the items the object did not read, up to its closing brace.
    while (!m_bad && !m_atEnd && NextItem()) {
    }
    if (m_bad) return false;
    m_atEnd = false;
    m_inItem = false;
    --m_depth;
    return true;
}

type_cBoolean tgio_cASCII_istream::Read(tgio_cTaggedStreamObject& object) {
    if (m_bad) return false;
    bool const topLevel = m_depth == 0;
    if (topLevel) {
        std::string keyword;
        // A top level starts with the keyword "object", which Write puts first.
        if (!ReadToken(keyword) || keyword != "object") return Fail();
    } else {
        if (!m_inItem) return false;
        if (m_kind != eKind::Object) return Refuse();
        // NextItem has already read the item's name and kind; BeginObject reads the rest.
        m_inItem = false;
    }
    eBegin const begin = BeginObject(object);
    bool ok = false;
    if (begin == eBegin::Ok) {
        // The depth restored is the value before BeginObject raised it.
        struct Unwind {  // as in the binary reader
            tgio_cASCII_istream* self;
            int depth;
            int exceptions = std::uncaught_exceptions();
            ~Unwind() {
                if (std::uncaught_exceptions() > exceptions) {
                    self->Fail();
                    self->m_depth = depth;
                }
            }
        } unwind{this, m_depth - 1};
        ok = object.Read(*this);
        // EndObject runs whether or not the object read well, so the stream always ends up past
        // the closing brace.
        ok = EndObject() && ok;
    }
    if (m_bad) return false;
    m_inItem = false;
    m_itemFailed = !topLevel && !ok;  // the parent's item is over
    return ok;
}

type_cBoolean tgio_cASCII_istream::NextItem() {
    // m_atEnd keeps later calls within the same object from reading into the parent's items.
    if (m_bad || m_depth == 0 || m_atEnd) return false;
    if (m_inItem) {
        // Cleared so that a refusal of the previous item does not count as a failed skip; the
        // caller learns of refusals through its own SkipObject.
        m_itemFailed = false;
        if (!SkipObject()) return false;
    }
    m_itemFailed = false;
    // End of input inside an object is damage.
    if (!SkipSpace()) return Fail();
    if (m_is.peek() == '}') {
        m_is.get();
        m_atEnd = true;
        return false;
    }
    std::string name;
    std::string kind;
    if (!ReadName(name) || !ReadToken(kind)) return Fail();
    if (kind == "double") {
        m_kind = eKind::Double;
    } else if (kind == "int") {
        m_kind = eKind::Int;
    } else if (kind == "uchar") {
        m_kind = eKind::UChar;
    } else if (kind == "string") {
        m_kind = eKind::String;
    } else if (kind == "object") {
        m_kind = eKind::Object;
    } else if (kind == "array") {
        m_kind = eKind::Array;
    } else {
        return Fail();  // an unknown kind cannot be skipped safely
    }
    m_name = str_cString(std::move(name));
    m_inItem = true;
    return true;
}

type_cBoolean tgio_cASCII_istream::ReadScalarToken(std::string& token) {
    // A missing token is damage. On success the item is used up, even if parsing fails afterwards.
    if (!ReadToken(token)) return Fail();
    m_inItem = false;
    return true;
}

type_cBoolean tgio_cASCII_istream::Read(double& value) {
    if (m_bad || !m_inItem) return false;
    // Int items may be read as doubles.
    if (m_kind != eKind::Double && m_kind != eKind::Int) return Refuse();
    std::string token;
    if (!ReadScalarToken(token)) return false;
    double v = 0;
    if (!ParseDouble(token, v)) return Fail();
    value = v;
    return true;
}

type_cBoolean tgio_cASCII_istream::Read(int& value) {
    if (m_bad || !m_inItem) return false;
    if (m_kind != eKind::Int) return Refuse();
    std::string token;
    if (!ReadScalarToken(token)) return false;
    int v = 0;
    auto const res = std::from_chars(token.data(), token.data() + token.size(), v);
    // from_chars rejects values outside int as well as trailing characters, so "3000000000" or
    // "12x" is damage.
    if (res.ec != std::errc() || res.ptr != token.data() + token.size()) return Fail();
    value = v;
    return true;
}

type_cBoolean tgio_cASCII_istream::Read(unsigned char& value) {
    if (m_bad || !m_inItem) return false;
    if (m_kind != eKind::UChar) return Refuse();
    std::string token;
    if (!ReadScalarToken(token)) return false;
    unsigned int v = 0;
    auto const res = std::from_chars(token.data(), token.data() + token.size(), v);
    // Unsigned parsing rejects a sign, and values above 255 fail, so "256" is damage.
    if (res.ec != std::errc() || res.ptr != token.data() + token.size() || v > 255) return Fail();
    value = static_cast<unsigned char>(v);
    return true;
}

type_cBoolean tgio_cASCII_istream::Read(str_cString& value) {
    if (m_bad || !m_inItem) return false;
    if (m_kind != eKind::String) return Refuse();
    std::string text;
    if (!ReadQuoted(text)) return Fail();
    m_inItem = false;
    value = str_cString(std::move(text));
    return true;
}

type_cBoolean tgio_cASCII_istream::Read(tgio_cStreamObject& object) {
    if (m_bad || !m_inItem) return false;
    if (m_kind != eKind::Array) return Refuse();
    std::string name;
    std::string number;
    if (!ReadName(name) || !ReadToken(number)) return Fail();
    unsigned int value = 0;
    auto const res = std::from_chars(number.data(), number.data() + number.size(), value);
    if (res.ec != std::errc() || res.ptr != number.data() + number.size() || value > 0xFFFF) return Fail();
    if (!SkipSpace() || m_is.get() != '[') return Fail();
    std::string body;
    // The body is taken before the type is checked, so the item is consumed either way.
    if (!SkipArrayBody(&body)) return Fail();
    m_inItem = false;
    if (!SameType(object.StreamObjectType(), static_cast<unsigned short>(value), name)) {
        // A different type fails the item without damaging the stream.
        m_itemFailed = true;
        return false;
    }
    // ReadASCII sees only the text between the brackets.
    std::istringstream view(std::move(body));
    if (!object.ReadASCII(view)) {
        m_itemFailed = true;
        return false;
    }
    return true;
}

type_cBoolean tgio_cASCII_istream::SkipObject() {
    if (m_bad) return false;
    if (m_inItem) {
        m_inItem = false;
        std::string token;
        bool ok = false;
        // Consumes the value according to its kind: one token, a quoted string, the array up to
        // ']', or the object body up to its matching '}'.
        switch (m_kind) {
            case eKind::Double:
            case eKind::Int:
            case eKind::UChar: ok = ReadToken(token); break;
            case eKind::String: ok = ReadQuoted(token); break;
            case eKind::Array:
                ok = ReadName(token) && ReadToken(token) && SkipSpace() && m_is.get() == '[' && SkipArrayBody(nullptr);
                break;
            case eKind::Object:
                ok = ReadName(token) && ReadToken(token) && SkipSpace() && m_is.get() == '{' && SkipBody();
                break;
            case eKind::None: break;
        }
        // A value that cannot be skipped leaves the position unknown, which is damage.
        if (!ok) return Fail();
    }
    return !m_itemFailed;
}

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr std::size_t tgio_cBinary_istream::MaxDepth;
constexpr int tgio_cASCII_istream::MaxDepth;
#pragma GCC diagnostic pop
