#include "seriesopen.h"

#include <fstream>

#include "fileread.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

bool ReadSeriesHeader(std::string const& path, SeriesHeader& header) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    unsigned char raw[38] = {};
    in.read(reinterpret_cast<char*>(raw), sizeof raw);
    std::streamsize const got = in.gcount();
    if (got < 26) return false;
    bstr_cMemory_istream s(raw, sizeof raw);
    std::uint16_t marker = 0, id = 0;
    s.ReadValue(marker).ReadValue(id).ReadValue(header.version).ReadValue(header.dataType).ReadValue(header.tagType);
    if (header.Large()) {
        if (got < 38) return false;
        s.ReadValue(header.capacity).ReadValue(header.written).ReadValue(header.tableOffset);
    } else {
        std::int32_t capacity = 0, written = 0, tableOffset = 0;
        s.ReadValue(capacity).ReadValue(written).ReadValue(tableOffset);
        header.capacity = capacity;
        header.written = written;
        header.tableOffset = tableOffset;
    }
    return s.Good() && marker == flfm_LittleEndian && id == flfm_DataSeriesID;
}

namespace {

template <class Series>
std::unique_ptr<Series> OpenSeries(std::string const& path, unsigned int dataType, char const* what,
                                   dtsr_eOpenMode mode) {
    RequireFile(path);
    SeriesHeader header;
    if (!ReadSeriesHeader(path, header)) Fail(path, "not a series file");
    if (header.dataType != dataType) {
        Fail(path, "series of " + SeriesDataName(header.dataType) + ", not of " + what);
    }
    try {
        return std::make_unique<Series>(str_cString(path), mode);
    } catch (dtsr_cSeriesFileLocked const&) {
        throw;
    } catch (expt_cUserException const& e) {
        throw ToolError(e.Message().StdString());
    } catch (expt_cProgramException const&) {
        Fail(path, "damaged series file");
    }
}

}  // namespace

std::unique_ptr<dtsr_c1DArrayFileSeries> OpenSpectrumSeries(std::string const& path, dtsr_eOpenMode mode) {
    return OpenSeries<dtsr_c1DArrayFileSeries>(path, darr_c1DArray::DataTypeID(), "spectra", mode);
}

std::unique_ptr<dtsr_c2DArrayFileSeries> OpenImageSeries(std::string const& path, dtsr_eOpenMode mode) {
    return OpenSeries<dtsr_c2DArrayFileSeries>(path, darr_c2DArray::DataTypeID(), "images", mode);
}

}  // namespace dstool
