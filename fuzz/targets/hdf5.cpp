// libFuzzer target: see fuzz/hdf5reader.h (built only when HDF5 is found).
#include "hdf5reader.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) { return fuzz::Hdf5(data, size); }
