// Reference readers: what the standard library's formatted input makes of a
// text. The ASCII-column readers promise to read numbers exactly as formatted
// double input does; the tests and the fuzz targets hold them to these.
#pragma once

#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz {

// The numbers of a text as formatted input reads them, and whether it
// reached the end with nothing but numbers and white space (a last number
// that ends at the end of the text counts).
struct sFormatted {
    std::vector<double> values;
    bool ok = true;
};

inline sFormatted ReadFormatted(std::string const& text) {
    std::istringstream is(text);
    sFormatted r;
    for (;;) {
        is >> std::ws;
        if (is.eof()) return r;
        double v = 0;
        is >> v;
        if (is.fail()) {
            r.ok = false;
            return r;
        }
        r.values.push_back(v);
    }
}

}  // namespace fuzz
