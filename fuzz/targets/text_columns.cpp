// libFuzzer target: see fuzz/readers.h.
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    return fuzz::TextColumns(data, size);
}
