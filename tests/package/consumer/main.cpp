/*
 * Writes a default tagged object as ASCII text, prints a joined string, and exits 1 if no text was
 * written.
 */
#include <iostream>
#include <sstream>

#include "DataStorage/DataStorage.h"

int main() {
    str_cString const text = str_cString("consumer ") + "ok";
    std::ostringstream os;
    tgio_cASCII_ostream out(os);
    out.Write(tgio_cTaggedStreamObject());
    std::cout << text << '\n';
    return os.str().empty() ? 1 : 0;
}
