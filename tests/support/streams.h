// Test helpers shared by the test programs: a byte stream that does not know
// its length, the tagged stream forms of an object as bytes and text, and the
// check of a reported user error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace testkit {

// An input stream over bytes that does not know its length, as a pipe or a
// socket: Remaining() is unknown, so readers cannot check counts against it.
// A pipe cannot seek or tell its position either; `seekable` gives a stream
// that can (a file of unknown length).
class UnsizedStream : public bstr_cBinary_istream {
public:
    explicit UnsizedStream(std::vector<unsigned char> bytes, bool seekable = false)
        : m_bytes(std::move(bytes)), m_seekable(seekable) {}

protected:
    std::size_t InRead(void* dst, std::size_t n) override {
        std::size_t const k = std::min(n, m_bytes.size() - m_pos);
        if (k > 0) std::memcpy(dst, m_bytes.data() + m_pos, k);
        m_pos += k;
        return k;
    }
    bool InSeek(std::uint64_t offset) override {
        if (!m_seekable || offset > m_bytes.size()) return false;
        m_pos = static_cast<std::size_t>(offset);
        return true;
    }
    std::int64_t InTell() const override { return m_seekable ? static_cast<std::int64_t>(m_pos) : -1; }
    std::int64_t InSize() const override { return -1; }

private:
    std::vector<unsigned char> m_bytes;
    std::size_t m_pos = 0;
    bool m_seekable;
};

// ---- tagged stream forms ----------------------------------------------------------

inline std::vector<unsigned char> ToBinary(tgio_cTaggedStreamObject const& object) {
    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream os(bytes);
    EXPECT_TRUE(os.Write(object));
    return bytes.Bytes();
}

// Reads the object from the bytes, through a stream that knows its length
// or (unsized) one that does not.
inline bool FromBinary(std::vector<unsigned char> const& bytes, tgio_cTaggedStreamObject& object, bool unsized = false) {
    if (unsized) {
        UnsizedStream in(bytes);
        tgio_cBinary_istream is(in);
        return is.Read(object);
    }
    bstr_cMemory_istream in(bytes);
    tgio_cBinary_istream is(in);
    return is.Read(object);
}

inline std::string ToAscii(tgio_cTaggedStreamObject const& object) {
    std::ostringstream text;
    tgio_cASCII_ostream os(text);
    EXPECT_TRUE(os.Write(object));
    return text.str();
}

inline bool FromAscii(std::string const& text, tgio_cTaggedStreamObject& object) {
    std::istringstream in(text);
    tgio_cASCII_istream is(in);
    return is.Read(object);
}

// ---- reported errors ----------------------------------------------------------------

// f() must throw the user exception with exactly this message and source
// location.
template <class F>
void ExpectUserError(F&& f, std::string const& message, int line, char const* file) {
    try {
        f();
        ADD_FAILURE() << "expected \"" << message << "\"";
    } catch (expt_cUserException const& e) {
        EXPECT_EQ(e.Message().StdString(), message);
        EXPECT_STREQ(e.File(), file);
        EXPECT_EQ(e.Line(), line);
    }
}

}  // namespace testkit
