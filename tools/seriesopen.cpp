/*
 * Opens series files for the commands and turns the library's failures into the tool's messages.
 * ReadSeriesHeader reads the leading bytes itself, so a file that is not a series, or holds the
 * wrong data type, is rejected before the library opens it. OpenSeries then builds the library's
 * series and passes its user exceptions to FailSeries. FailSeries adds the element number and the
 * path and, for a cut or damaged file, the count of elements a recovery would keep, found by
 * opening the file again in Salvage mode. RequireRoomInNewSeries checks the size limit before a
 * new series is created.
 */
#include "seriesopen.h"

#include <fstream>

#include "fileread.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

bool ReadSeriesHeader(std::string const& path, SeriesHeader& header) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    // The buffer holds the longer header form and is zero-filled, so reading all of it is defined
    // even when the file is shorter.
    unsigned char raw[38] = {};
    in.read(reinterpret_cast<char*>(raw), sizeof raw);
    std::streamsize const got = in.gcount();
    // Fewer than 26 bytes cannot hold the short form; the large form is checked for 38 below, once
    // the header says which form it is.
    if (got < 26) return false;
    bstr_cMemory_istream s(raw, sizeof raw);
    std::uint16_t marker = 0, id = 0;
    s.ReadValue(marker).ReadValue(id).ReadValue(header.version).ReadValue(header.dataType).ReadValue(header.tagType);
    // Large() depends on the fields just read, so the version and types must be read before the
    // counts.
    if (header.Large()) {
        if (got < 38) return false;
        s.ReadValue(header.capacity).ReadValue(header.written).ReadValue(header.tableOffset);
    } else {
        std::int32_t capacity = 0, written = 0, tableOffset = 0;
        s.ReadValue(capacity).ReadValue(written).ReadValue(tableOffset);
        // The short form's 32-bit counts are widened into the header's fields.
        header.capacity = capacity;
        header.written = written;
        header.tableOffset = tableOffset;
    }
    // Returns false unless the file starts with the library's little-endian marker and series ID,
    // so any other file is rejected here.
    return s.Good() && marker == flfm_LittleEndian && id == flfm_DataSeriesID;
}

namespace {

// Whether a library message says that a series file is cut or damaged.
bool SaysDamaged(std::string const& message) {
    for (char const* said : {"Can't read", "Invalid TagTypeID", "Error reading"}) {
        // A phrase counts at the start of the message or after ": ", as when a path prefixes it,
        // e.g. "a.ds: Can't read element 5".
        if (message.rfind(said, 0) == 0 || message.find(std::string(": ") + said) != std::string::npos) return true;
    }
    return false;
}

// How many elements `dstool recover` would save from the series file at
// `path`; 0 when none (or the file is not a series of arrays).
int Salvageable(std::string const& path) {
    SeriesHeader header;
    try {
        if (!ReadSeriesHeader(path, header)) return 0;
        if (header.dataType == darr_c1DArray::DataTypeID()) {
            // Salvage mode opens what it can, and the next write index is the number of elements
            // kept. Any exception counts as nothing saved.
            return dtsr_c1DArrayFileSeries(str_cString(path), dtsr_eOpenMode::Salvage).NextWriteIndex();
        }
        if (header.dataType == darr_c2DArray::DataTypeID()) {
            return dtsr_c2DArrayFileSeries(str_cString(path), dtsr_eOpenMode::Salvage).NextWriteIndex();
        }
    } catch (std::exception const&) {
    }
    return 0;
}

}  // namespace

std::string SeriesMessage(std::string const& message) {
    if (message.rfind("Can't read element ", 0) != 0) return message;
    return message + " The file is damaged from there on: 'dstool recover IN OUT' copies the elements before it.";
}

void FailSeries(std::string const& path, expt_cUserException const& e, int element) {
    std::string message = e.Message().StdString();
    // For element 7 and the message "Can't read." this gives "Can't read (element 7)."; a message
    // that already names element 7 is kept as it is.
    if (element >= 0 && message.find("element " + std::to_string(element)) == std::string::npos) {
        if (!message.empty() && message.back() == '.') message.pop_back();
        message += " (element " + std::to_string(element) + ").";
    }
    if (message.find(path) == std::string::npos) message = path + ": " + message;
    if (SaysDamaged(message)) {
        // The file is reopened only when the message reports damage, since salvaging reads it
        // again.
        int const saved = Salvageable(path);
        if (saved > 0) {
            message += " The file is cut or damaged: 'dstool recover IN OUT' copies its " + std::to_string(saved) +
                       (saved == 1 ? " intact element." : " intact elements.");
        }
    }
    throw ToolError(message);
}

void RequireRoomInNewSeries(std::string const& path, dtsr_cDimensionArray const& dims, std::int64_t elementBytes) {
    bstr_cMemory_ostream grid;
    dims.Write(grid);
    std::int64_t const capacity = dims.TotalNumberIndices();
    // The fixed 26 bytes, the dimension grid as written, and 8 bytes per element index; e.g.
    // capacity 1000 with a 20-byte grid gives 26 + 20 + 8000 = 8046 bytes.
    std::int64_t const tables = 26 + static_cast<std::int64_t>(grid.Bytes().size()) + 8 * capacity;
    // The largest signed 32-bit value.
    constexpr std::int64_t kLimit = 2147483647;
    if (tables + elementBytes > kLimit) {
        Fail(path, "a series of capacity " + std::to_string(capacity) + " has " + std::to_string(tables) +
                       " bytes of offset tables; with the " + std::to_string(elementBytes) +
                       " bytes to import it would pass the series file's limit of 2 GiB (" + std::to_string(kLimit) +
                       " bytes); nothing created");
    }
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
        FailSeries(path, e);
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
