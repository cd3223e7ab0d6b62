// Series files to HDF5/NeXus files and back (the library's DataStorage/hdf5;
// the layout: docs/hdf5.md). The GIL stays held throughout: the serial HDF5
// library is not thread-safe, and h5py in another thread calls it with the
// GIL held.
#if defined(DATASTORAGE_HDF5)

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "bindings.h"

namespace dspy {

namespace {

bool IsImageSeries(std::string const& path) {
    try {
        dtsr_c1DArrayFileSeries probe(str_cString(path), dtsr_eOpenMode::ReadOnly);
        return false;
    } catch (expt_cUserException const& e) {
        if (e.Message().StdString().rfind("Invalid data type for ", 0) != 0) throw;
        return true;
    }
}

void Export(std::string const& seriesPath, std::string const& h5Path, bool compress) {
    RequireExisting(seriesPath);
    hdf5_cExportOptions const options{compress};
    if (IsImageSeries(seriesPath)) {
        hdf5_ExportSeries(dtsr_c2DArrayFileSeries(str_cString(seriesPath), dtsr_eOpenMode::ReadOnly),
                          str_cString(h5Path), options);
    } else {
        hdf5_ExportSeries(dtsr_c1DArrayFileSeries(str_cString(seriesPath), dtsr_eOpenMode::ReadOnly),
                          str_cString(h5Path), options);
    }
}

// Appends every element read, with its tags, to the series file at `path`
// (created over the file's grid, or one axis "index" of as many elements,
// when missing). Nothing is appended unless all of them fit.
template <class Series, class A>
int AppendAll(std::string const& path, std::vector<A> const& elements, hdf5_cSeriesData const& read,
              std::optional<std::int64_t> time) {
    int const n = static_cast<int>(elements.size());
    struct stat st {};
    std::unique_ptr<Series> series;
    if (::stat(path.c_str(), &st) == 0) {
        series = std::make_unique<Series>(str_cString(path), dtsr_eOpenMode::ReadWrite);
    } else {
        dtsr_cDimensionArray dims(1);
        if (read.dimensions) dims = *read.dimensions;
        else dims.Dimension(0) = dtsr_cDimension(n, cal_c1DArrayCal(), str_cString("index"));
        series = std::make_unique<Series>(str_cString(path), dims);
    }
    int const room = series->Size() - series->NextWriteIndex();
    if (room < n) {
        RaiseError("The series file " + path + " has room for " + std::to_string(room) + " more elements, not " +
                   std::to_string(n) + "; nothing imported.");
    }
    std::int64_t const now = static_cast<std::int64_t>(std::time(nullptr));
    for (int i = 0; i < n; ++i) {
        std::size_t const k = static_cast<std::size_t>(i);
        std::int64_t const t = time ? *time : read.times.empty() ? now : read.times[k];
        if (t < INT32_MIN || t > INT32_MAX) {
            RaiseError("The time of element " + std::to_string(i) +
                       " lies outside what a series file holds (32-bit seconds since 1970); nothing imported.");
        }
    }
    for (int i = 0; i < n; ++i) {
        std::size_t const k = static_cast<std::size_t>(i);
        long const t = static_cast<long>(time ? *time : read.times.empty() ? now : read.times[k]);
        if (read.positionX.empty()) series->Append(elements[k], dtsr_cDataTag(t));
        else series->Append(elements[k], dtsr_c2DPosition(read.positionX[k], read.positionY[k], t));
    }
    return n;
}

int Import(std::string const& h5Path, std::string const& seriesPath, std::string const& dataset,
           std::string const& axis, std::optional<std::int64_t> time) {
    RequireExisting(h5Path);
    hdf5_cSeriesData const read = hdf5_ReadSeries(str_cString(h5Path), str_cString(dataset), str_cString(axis));
    if (read.images) return AppendAll<dtsr_c2DArrayFileSeries>(seriesPath, read.imagesData, read, time);
    return AppendAll<dtsr_c1DArrayFileSeries>(seriesPath, read.spectra, read, time);
}

}  // namespace

void BindHdf5(py::module_& m) {
    m.def("_export_hdf5", &Export, py::arg("series_path"), py::arg("h5_path"), py::arg("compress") = false);
    m.def("_import_hdf5", &Import, py::arg("h5_path"), py::arg("series_path"), py::arg("dataset") = "",
          py::arg("axis") = "", py::arg("time") = py::none());
}

}  // namespace dspy

#endif
