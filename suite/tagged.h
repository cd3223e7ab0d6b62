// Tagged streams: objects written as a typed, self-delimiting sequence of
// atoms, in a binary form (atoms named by tag numbers) and an ASCII form
// (atoms named by keywords). The framing is described in docs/tagged-streams.md.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "suite/binstream.h"
#include "suite/export.h"
#include "suite/strings.h"
#include "suite/types.h"

class tgio_cBinary_istream;
class tgio_cBinary_ostream;
class tgio_cASCII_istream;
class tgio_cASCII_ostream;

// The type record of a streamable class: a name and a number.
class tgio_cObjectType {
public:
    constexpr tgio_cObjectType(char const* name, unsigned short number) noexcept : m_name(name), m_number(number) {}
    constexpr char const* Name() const noexcept { return m_name; }
    constexpr unsigned short Number() const noexcept { return m_number; }

private:
    char const* m_name;
    unsigned short m_number;
};

// An object that travels as one atom in its own stream format (the typed
// number arrays). Readers must never size an allocation from a count they
// have not checked against what the stream holds.
class DS_API tgio_cStreamObject {
public:
    virtual ~tgio_cStreamObject();
    virtual type_cBoolean ReadBinary(bstr_cBinary_istream& is) = 0;
    virtual type_cBoolean WriteBinary(bstr_cBinary_ostream& os) const = 0;
    // The ASCII form must not contain the characters '[' and ']'.
    virtual type_cBoolean ReadASCII(std::istream& is) = 0;
    virtual type_cBoolean WriteASCII(std::ostream& os) const = 0;
    // Exact number of bytes WriteBinary writes.
    virtual std::uint64_t BinaryBytes() const = 0;
    virtual tgio_cObjectType const& StreamObjectType() const = 0;
};

// An object written as a sequence of atoms. The slots, in order:
// ObjectType, ReadData (ASCII), ReadAtom (binary), ReadAtom (ASCII),
// Read (ASCII), Read (binary), Write (ASCII), Write (binary).
class DS_API tgio_cTaggedStreamObject {
public:
    constexpr tgio_cTaggedStreamObject() noexcept = default;
    constexpr tgio_cTaggedStreamObject(tgio_cTaggedStreamObject const&) noexcept = default;
    tgio_cTaggedStreamObject& operator=(tgio_cTaggedStreamObject const&) noexcept = default;

    virtual tgio_cObjectType const& ObjectType() const;
    // Reads the current ASCII item given its name; the base claims nothing.
    virtual type_cBoolean ReadData(tgio_cASCII_istream& is, str_cString const& name);
    // Offered the current item; true when the item was claimed and read. The
    // base claims nothing (the caller then skips the item).
    virtual type_cBoolean ReadAtom(tgio_cBinary_istream& is);
    virtual type_cBoolean ReadAtom(tgio_cASCII_istream& is);
    // The item loop: each item is offered to ReadAtom and skipped when not
    // claimed; the first failure ends the loop.
    virtual type_cBoolean Read(tgio_cASCII_istream& is);
    virtual type_cBoolean Read(tgio_cBinary_istream& is);
    // Writes the object's atoms; the base writes none.
    virtual type_cBoolean Write(tgio_cASCII_ostream& os) const;
    virtual type_cBoolean Write(tgio_cBinary_ostream& os) const;

    // Not constexpr: the destructor is virtual.
    virtual ~tgio_cTaggedStreamObject();
};

// ---- binary form -------------------------------------------------------------

namespace tgio_detail {
enum class eKind : unsigned char { Int = 1, Double = 2, UChar = 3, String = 4, Object = 5, Array = 6 };
}

class DS_API tgio_cBinary_ostream {
public:
    explicit tgio_cBinary_ostream(bstr_cBinary_ostream& os) : m_os(os) {}

    // A whole top-level object.
    type_cBoolean Write(tgio_cTaggedStreamObject const& object);
    // Atoms of the current object.
    type_cBoolean Write(double value, unsigned short tag);
    type_cBoolean Write(int value, unsigned short tag);
    type_cBoolean Write(unsigned char value, unsigned short tag);
    type_cBoolean Write(str_cString const& value, unsigned short tag);
    type_cBoolean Write(tgio_cTaggedStreamObject const& object, unsigned short tag);
    type_cBoolean Write(tgio_cStreamObject const& object, unsigned short tag);

    bool Good() const noexcept { return m_os.Good(); }
    bstr_cBinary_ostream& Stream() noexcept { return m_os; }

private:
    type_cBoolean WriteObject(tgio_cTaggedStreamObject const& object, unsigned short tag);
    void WriteHeader(unsigned short tag, tgio_detail::eKind kind, std::uint32_t length);

    bstr_cBinary_ostream& m_os;
};

class DS_API tgio_cBinary_istream {
public:
    explicit tgio_cBinary_istream(bstr_cBinary_istream& is) : m_is(is) {}

    // Outside any object: reads one whole top-level object into the given
    // object. Inside an object's Read, on a current item: reads that item as
    // a nested object. False when the stream holds no such object (its type
    // record differs), is damaged, or the object's own Read fails.
    type_cBoolean Read(tgio_cTaggedStreamObject& object);

    // Inside an object's Read: moves to the next item of the current object
    // (skipping what was left of the previous one). False at the end of the
    // object or on a damaged stream.
    type_cBoolean NextItem();
    // The tag of the current item.
    unsigned short Tag() const noexcept { return m_tag; }

    // Read the current item; false when it is of another kind or damaged.
    type_cBoolean Read(double& value);  // also takes an int item
    type_cBoolean Read(int& value);
    type_cBoolean Read(unsigned char& value);
    type_cBoolean Read(str_cString& value);
    type_cBoolean Read(tgio_cStreamObject& object);
    // Skips the current item. False on a damaged stream, and for an item a
    // Read above has already failed on (wrong kind, other type record, or
    // its nested object's own Read failed): a claimed item that could not
    // be read is a failure, not an unknown item, so item loops that skip
    // what ReadAtom refused end at the first failure.
    type_cBoolean SkipObject();

    bool Good() const noexcept { return m_is.Good() && !m_bad; }

    // Nested objects deeper than this are taken for damage.
    static constexpr std::size_t MaxDepth = 256;

private:
    struct Frame {
        std::uint64_t left;  // bytes of the object not yet consumed
    };
    enum class eBegin { Ok, Mismatch, Damaged };
    type_cBoolean Consume(void* dst, std::uint64_t n);
    type_cBoolean SkipBytes(std::uint64_t n);
    eBegin BeginObject(tgio_cTaggedStreamObject const& object, std::uint64_t length);
    type_cBoolean Fail() noexcept;
    type_cBoolean Refuse() noexcept;

    bstr_cBinary_istream& m_is;
    std::vector<Frame> m_frames;
    unsigned short m_tag = 0;
    tgio_detail::eKind m_kind{};
    std::uint64_t m_itemLeft = 0;  // payload bytes of the current item not consumed
    bool m_inItem = false;
    bool m_itemFailed = false;  // a Read failed on the current item
    bool m_bad = false;
};

// ---- ASCII form --------------------------------------------------------------

class DS_API tgio_cASCII_ostream {
public:
    explicit tgio_cASCII_ostream(std::ostream& os) : m_os(os) {}

    type_cBoolean Write(tgio_cTaggedStreamObject const& object);
    // Atoms of the current object. With `sameLine` true the item follows the
    // previous one on its line instead of starting a new line; the reader
    // does not care.
    type_cBoolean Write(double value, str_cString const& name, bool sameLine = false);
    type_cBoolean Write(int value, str_cString const& name, bool sameLine = false);
    type_cBoolean Write(unsigned char value, str_cString const& name, bool sameLine = false);
    type_cBoolean Write(str_cString const& value, str_cString const& name, bool sameLine = false);
    type_cBoolean Write(char const* value, str_cString const& name, bool sameLine = false) {
        return Write(str_cString(value), name, sameLine);
    }
    type_cBoolean Write(tgio_cTaggedStreamObject const& object, str_cString const& name, bool sameLine = false);
    type_cBoolean Write(tgio_cStreamObject const& object, str_cString const& name, bool sameLine = false);

    bool Good() const;
    std::ostream& Stream() noexcept { return m_os; }

private:
    void BeginItem(str_cString const& name, char const* kind, bool sameLine);
    type_cBoolean WriteObjectBody(tgio_cTaggedStreamObject const& object);

    std::ostream& m_os;
    int m_depth = 0;
};

class DS_API tgio_cASCII_istream {
public:
    explicit tgio_cASCII_istream(std::istream& is) : m_is(is) {}

    // As the binary stream's Read: a top-level object outside any object, the
    // current item as a nested object inside one.
    type_cBoolean Read(tgio_cTaggedStreamObject& object);

    type_cBoolean NextItem();
    // The name of the current item.
    str_cString const& Name() const noexcept { return m_name; }

    type_cBoolean Read(double& value);  // also takes an int item
    type_cBoolean Read(int& value);
    type_cBoolean Read(unsigned char& value);
    type_cBoolean Read(str_cString& value);
    // Gives the object its body (the text between the brackets) as a
    // stream of its own, so it can never read past the closing bracket.
    type_cBoolean Read(tgio_cStreamObject& object);
    // As the binary stream's SkipObject.
    type_cBoolean SkipObject();

    bool Good() const;

    static constexpr int MaxDepth = 256;

private:
    enum class eKind { None, Int, Double, UChar, String, Object, Array };
    enum class eBegin { Ok, Mismatch, Damaged };
    type_cBoolean Fail() noexcept;
    type_cBoolean Refuse() noexcept;
    bool SkipBody();
    bool SkipArrayBody(std::string* body);
    bool SkipSpace();
    bool ReadToken(std::string& token);
    bool ReadQuoted(std::string& text);
    bool ReadName(std::string& name);
    eBegin BeginObject(tgio_cTaggedStreamObject const& object);
    type_cBoolean EndObject();
    type_cBoolean ReadScalarToken(std::string& token);

    std::istream& m_is;
    int m_depth = 0;  // open objects
    str_cString m_name;
    eKind m_kind = eKind::None;
    bool m_inItem = false;
    bool m_itemFailed = false;
    bool m_atEnd = false;  // the closing brace of the current object was read
    bool m_bad = false;
};
