// The HDF5 reader's fuzz entry point (a build with HDF5 only): the input,
// after a selector byte, is written to a scratch file and read as series
// elements. The first byte chooses the dataset: bit 0 clear, the NeXus
// signal as an export has it; set, /entry/data/data with the positions of
// /entry/data/x as the axis. A refusal is an expt_cUserException; anything
// else escaping, a crash or a hang is a fault.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "DataStorage/DataStorage.h"

namespace fuzz {

inline int Hdf5(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    static std::string const path = "/tmp/ds_fuzz_hdf5_" + std::to_string(static_cast<long long>(::getpid())) + ".h5";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    bool const written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
    if (std::fclose(f) != 0 || !written) return 0;
    bool const axis = (data[0] & 1) != 0;
    try {
        hdf5_cSeriesData const read = axis ? hdf5_ReadSeries(str_cString(path), str_cString("/entry/data/data"),
                                                             str_cString("/entry/data/x"))
                                           : hdf5_ReadSeries(str_cString(path));
        // What was accepted is whole: as many tags as elements, one shape.
        int const n = read.Count();
        if (n <= 0 || (!read.times.empty() && read.times.size() != static_cast<std::size_t>(n)) ||
            read.positionX.size() != read.positionY.size()) {
            __builtin_trap();
        }
        for (int k = 1; k < n; ++k) {
            bool const same = read.images ? read.imagesData[k].NumIndicesX() == read.imagesData[0].NumIndicesX() &&
                                                read.imagesData[k].NumIndicesY() == read.imagesData[0].NumIndicesY()
                                          : read.spectra[k].NumIndices() == read.spectra[0].NumIndices();
            if (!same) __builtin_trap();
        }
    } catch (expt_cProgramException const&) {
    }
    return 0;
}

}  // namespace fuzz
