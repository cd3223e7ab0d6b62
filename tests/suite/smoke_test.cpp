/*
 * Writes one tagged object, Point, to a binary memory stream and to an ASCII text stream and reads
 * each back. The check is that a double and a string holding quotes, a newline and braces come
 * back unchanged in both forms.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "DataStorage/DataStorage.h"

namespace {

struct Point : tgio_cTaggedStreamObject {
    double x = 0;
    str_cString label;
    tgio_cObjectType const& ObjectType() const override {
        static constexpr tgio_cObjectType type("Point", 0x7002);
        return type;
    }
    type_cBoolean ReadAtom(tgio_cBinary_istream& is) override {
        if (is.Tag() == 1) return is.Read(x);
        if (is.Tag() == 2) return is.Read(label);
        return false;
    }
    type_cBoolean ReadAtom(tgio_cASCII_istream& is) override {
        if (is.Name() == "x") return is.Read(x);
        if (is.Name() == "label") return is.Read(label);
        return false;
    }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        // Each form also writes an atom, tag 99 or the name unknown, that ReadAtom rejects; the
        // reads below still succeed, so such atoms are passed over.
        return os.Write(x, 1) && os.Write(7, 99) && os.Write(label, 2);
    }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override {
        return os.Write(x, "x") && os.Write(7, "unknown") && os.Write(label, "label");
    }
};

}  // namespace

TEST(TaggedSmoke, RoundTripsBothForms) {
    Point p;
    p.x = 0.1;
    p.label = "a \"b\"\n{c}";
    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream bos(bytes);
    ASSERT_TRUE(bos.Write(p));
    bstr_cMemory_istream bin(bytes.Bytes());
    tgio_cBinary_istream bis(bin);
    Point q;
    ASSERT_TRUE(bis.Read(q));
    // Exact equality: 0.1 must come back with no rounding in either form.
    EXPECT_EQ(q.x, 0.1);
    EXPECT_EQ(q.label, p.label);

    std::stringstream text;
    tgio_cASCII_ostream aos(text);
    ASSERT_TRUE(aos.Write(p));
    tgio_cASCII_istream ais(text);
    Point r;
    ASSERT_TRUE(ais.Read(r)) << text.str();
    EXPECT_EQ(r.x, 0.1);
    EXPECT_EQ(r.label, p.label);
}
