// A short tour of what the library can do.
#include <iostream>
#include <sstream>

#include "DataStorage/DataStorage.h"

namespace {

// A minimal streamable object, to show the two tagged forms.
class Sample : public tgio_cTaggedStreamObject {
public:
    tgio_cObjectType const& ObjectType() const override {
        static constexpr tgio_cObjectType type("Sample", 0x7001);
        return type;
    }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override {
        return os.Write(0.1, "Value") && os.Write(str_cString("peak \"A\""), "Label");
    }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        return os.Write(0.1, 1) && os.Write(str_cString("peak \"A\""), 2);
    }
};

}  // namespace

int main() {
    std::cout << "DataStorage example\n\n";

    std::cout << "Number texts: " << str_cString(3.14159, 0, 3) << ", " << str_cString(0.1) << ", "
              << str_cString(42, 6, 4) << "|\n";

    std::ostringstream ascii;
    tgio_cASCII_ostream out(ascii);
    out.Write(Sample());
    std::cout << "\nA tagged object in ASCII form:\n" << ascii.str();

    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream bout(bytes);
    bout.Write(Sample());
    std::cout << "\nThe same object in binary form: " << bytes.Bytes().size() << " bytes\n";

    // Numbers of any element type, their text and their conversion.
    std::cout << "\nNumbers:\n";
    pnum_cNumber const numbers[] = {pnum_cNumber(static_cast<unsigned char>(200)), pnum_cNumber(-42),
                                    pnum_cNumber(0.1f), pnum_cNumber(comp_cComplex<double>(3, -1)),
                                    pnum_cNumber(300.7, dtyp_ubin8), pnum_cNumber(2.0, dtyp_complex128)};
    for (pnum_cNumber const& n : numbers)
        std::cout << "  " << n.DataType().StringOut() << ": " << n.StringOut() << " (printed " << n << ")\n";
    pnum_cNumber z(comp_cComplex<double>(3, 4));
    std::cout << "  |" << z.StringOut() << "| = " << conv_Convert(z, dtyp_float64, conv_Magnitude).StringOut();
    z.Convert(dtyp_sbin16);
    std::cout << ", as a " << z.DataType().StringOut() << " it keeps its real part: " << z.StringOut() << "\n";

    double const samples[] = {-1.9, 2.5, 255.9, 256.0, 1e10};
    unsigned char bytes8[5];
    conv_ConvertRun(samples, bytes8, 5, dtyp_float64, dtyp_ubin8, conv_Real);
    std::cout << "  a run of doubles as 1-byte unsigned integers (truncated, low bits kept):";
    for (unsigned char b : bytes8) std::cout << ' ' << pnum_cNumber(b);
    std::cout << "\n  the common type of " << dtyp_cDataType(dtyp_ubin8).StringOut() << " and "
              << dtyp_cDataType(dtyp_sbin16).StringOut() << ": "
              << dtyp_Max(dtyp_ubin8, dtyp_sbin16).StringOut() << "\n";
    return 0;
}
