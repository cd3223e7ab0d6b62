// Series of spectra and images to HDF5/NeXus files and back: the files that
// facilities store, h5py and xarray read and HDF5 viewers show.
//
// An export is one NeXus entry (docs/hdf5.md has the whole layout):
//   /entry               NX_class "NXentry"
//   /entry/data          NX_class "NXdata", signal "data", axes
//   /entry/data/data     the elements stacked, (n, points) or (n, ny, nx), in
//                        their element type (complex as the compound {r, i}
//                        h5py reads as complex), chunked by element
//   /entry/data/time     the tag times, int64 seconds since 1970-01-01 UTC
//   /entry/data/<dim>    the series' dimension positions, with names, units
//                        and calibrations as attributes
//   /entry/data/x (, y)  the element positions (float64) when all elements
//                        share one calibration; else per-element x_offset,
//                        x_delta, x_index (and y_...)
//   /entry/data/position_x, position_y   2D position tags
// Every axis is an HDF5 dimension scale attached to "data", in netCDF-4's
// conventions, so xarray (engine "h5netcdf") sees the same dimensions and
// coordinates as the Python package's Series.to_xarray().
//
// What is refused: a series without elements, and elements that differ in
// shape or element type from the first (the message names the first that
// differs): one dataset holds one shape and one type.
//
// A file is written under a temporary name beside the target and renamed
// into place when complete, so the target holds either its old content or
// the whole export. Reading trusts nothing in the file: a dataset of
// another rank, type or size than a series can hold, a damaged or cut file
// or a link that leads nowhere gives an expt_cUserException naming the file
// and the object, never a crash; the sizes are checked before anything is
// allocated. HDF5's own error printing is switched off while these
// functions run and its errors become the exception's text.
//
// HDF5 (the serial build) is not thread-safe: do not call these functions
// while another thread of the process uses HDF5.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/calibrated/darray2d.h"
#include "DataStorage/series/arrayseries.h"
#include "DataStorage/series/dimensions.h"
#include "suite/export.h"
#include "suite/strings.h"

struct DS_API hdf5_cExportOptions {
    // Deflate (level 4, after byte shuffling) on the element data.
    bool compress = false;
};

// Writes the written elements of `series` with their tags and the series
// grid to the HDF5 file `path` (created, or replaced when complete).
DS_API void hdf5_ExportSeries(dtsr_c1DArrayFileSeries const& series, str_cString const& path,
                              hdf5_cExportOptions const& options = {});
DS_API void hdf5_ExportSeries(dtsr_c2DArrayFileSeries const& series, str_cString const& path,
                              hdf5_cExportOptions const& options = {});
DS_API void hdf5_ExportSeries(dtsr_c1DArrayMemorySeries const& series, str_cString const& path,
                              hdf5_cExportOptions const& options = {});
DS_API void hdf5_ExportSeries(dtsr_c2DArrayMemorySeries const& series, str_cString const& path,
                              hdf5_cExportOptions const& options = {});

// What a dataset of an HDF5 file holds as series elements: one spectrum per
// row of a rank-2 dataset, one image per 2D slice of a rank-3 one.
struct DS_API hdf5_cSeriesData {
    bool images = false;
    std::vector<darr_c1DArray> spectra;  // when !images
    std::vector<darr_c2DArray> imagesData;  // when images
    // Tag times (seconds since 1970 UTC), one per element; empty when the
    // file has none (a dataset that is not an export of this library).
    std::vector<std::int64_t> times;
    // 2D position tags, one per element; empty when the series had none.
    std::vector<double> positionX;
    std::vector<double> positionY;
    // The series grid of an export of this library.
    std::optional<dtsr_cDimensionArray> dimensions;

    int Count() const { return static_cast<int>(images ? imagesData.size() : spectra.size()); }
};

// Reads the elements of the dataset `dataset` of the HDF5 file `path`. An
// empty `dataset` takes the NeXus signal of the file's default entry (an
// export of this library needs no name). `axis` names a 1D dataset of the
// positions along each spectrum (the x axis of images); they must be evenly
// spaced and become the calibration (offset = first, delta = the step,
// index 0). Without it, an export of this library gives its own
// calibrations and any other dataset offset 0, delta 1.
// Element types: 8-, 16- and 32-bit integers, float32, float64 and the
// compound {r, i} (or {real, imag}) of two floats of one size as complex.
DS_API hdf5_cSeriesData hdf5_ReadSeries(str_cString const& path, str_cString const& dataset = str_cString(),
                                        str_cString const& axis = str_cString());
