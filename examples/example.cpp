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
    return 0;
}
