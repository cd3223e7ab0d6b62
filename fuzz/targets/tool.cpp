// libFuzzer target: see fuzz/tool.h.
#include "tool.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) { return fuzz::Tool(data, size); }
