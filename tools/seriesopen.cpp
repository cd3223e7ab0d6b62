#include "seriesopen.h"

#include <fstream>

#include "fileread.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

bool ReadSeriesHeader(std::string const& path, SeriesHeader& header) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    unsigned char raw[26];
    if (!in.read(reinterpret_cast<char*>(raw), sizeof raw)) return false;
    bstr_cMemory_istream s(raw, sizeof raw);
    std::uint16_t marker = 0, id = 0;
    s.ReadValue(marker).ReadValue(id).ReadValue(header.version).ReadValue(header.dataType);
    s.ReadValue(header.tagType).ReadValue(header.capacity).ReadValue(header.written).ReadValue(header.tableOffset);
    return s.Good() && marker == flfm_LittleEndian && id == flfm_DataSeriesID;
}

namespace {

template <class Series>
std::unique_ptr<Series> OpenSeries(std::string const& path, unsigned int dataType, char const* what) {
    RequireFile(path);
    SeriesHeader header;
    if (!ReadSeriesHeader(path, header)) Fail(path, "not a series file");
    if (header.dataType != dataType) {
        Fail(path, "series of " + SeriesDataName(header.dataType) + ", not of " + what);
    }
    try {
        return std::make_unique<Series>(str_cString(path));
    } catch (expt_cUserException const& e) {
        throw ToolError(e.Message().StdString());
    } catch (expt_cProgramException const&) {
        Fail(path, "damaged series file");
    }
}

}  // namespace

std::unique_ptr<dtsr_c1DArrayFileSeries> OpenSpectrumSeries(std::string const& path) {
    return OpenSeries<dtsr_c1DArrayFileSeries>(path, darr_c1DArray::DataTypeID(), "spectra");
}

std::unique_ptr<dtsr_c2DArrayFileSeries> OpenImageSeries(std::string const& path) {
    return OpenSeries<dtsr_c2DArrayFileSeries>(path, darr_c2DArray::DataTypeID(), "images");
}

}  // namespace dstool
