// An element class for the series tests: a 4-byte length and that many
// bytes, under the data type number each test program gives it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace testkit {

template <unsigned int TypeId>
struct BlockElement {
    std::vector<unsigned char> bytes;
    static unsigned int DataTypeID() { return TypeId; }
    type_cBoolean Write(bstr_cBinary_ostream& out) const {
        out.WriteValue(static_cast<std::int32_t>(bytes.size())).Write(bytes.data(), bytes.size());
        return out.Good();
    }
    type_cBoolean Read(bstr_cBinary_istream& in) {
        std::int32_t n = 0;
        if (!in.ReadValue(n).Good() || n < 0 || n > in.Remaining()) return false;
        std::vector<unsigned char> read(static_cast<std::size_t>(n));
        if (!in.Read(read.data(), read.size()).Good()) return false;
        bytes = std::move(read);
        return true;
    }
};

}  // namespace testkit
