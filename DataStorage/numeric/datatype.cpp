/*
 * Gives each element type code its readable name, with one fallback text for every other code.
 */
#include "DataStorage/numeric/datatype.h"

str_cString dtyp_cDataType::StringOut() const {
    static constexpr char const* texts[] = {
        "No type",           "1-byte unsigned integer", "2-byte unsigned integer", "4-byte unsigned integer",
        "1-byte signed integer", "2-byte signed integer", "4-byte signed integer", "4-byte float",
        "8-byte float",      "8-byte complex",          "16-byte complex"};
    // Entry 0 doubles as the text for any code outside 1..10.
    return str_cString(texts[IsValid() ? m_type : 0]);
}
