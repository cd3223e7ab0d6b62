// Appending to a series file, against writing the same bytes with plain
// write() calls and against HDF5 (one record per call), for elements of
// 24 bytes, 4 KiB and 1 MiB with time tags; and durable appends (sync on)
// against write() with fsync(). Run it with TMPDIR on the disk that matters:
// on a memory file system fsync() costs nothing.
#include "DataStorage/DataStorage.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef DS_HAVE_HDF5
#include <hdf5.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string BenchPath(char const* name) {
    return (fs::temp_directory_path() / (std::string("ds_bench_series_") + std::to_string(::getpid()) + "_" + name))
        .string();
}

// Elements per file: about 64 MiB of data, then the file starts over.
int Capacity(std::size_t size) {
    return static_cast<int>(std::clamp<std::size_t>((std::size_t{64} << 20) / (size + 8), 16, 100000));
}

// The series bookkeeping over raw element bytes.
class cRawSeries : public dtsr_cFileSeriesBase {
public:
    cRawSeries(str_cString const& path, dtsr_cDimensionArray const& dims,
               dtsr_eFileLayout layout = dtsr_eFileLayout::Classic)
        : dtsr_cFileSeriesBase(path, dims, 1, layout) {}
    void Append(std::vector<unsigned char> const& data, dtsr_cDataTag const& tag) {
        SeriesFile().Out().Seek(static_cast<std::uint64_t>(DataOffset(NextWriteIndex()))).Write(data.data(), data.size());
        SetNewestTag(tag);
    }
};

// Appends, by default or each made durable (SetSync), in either layout.
void SeriesFileAppend(benchmark::State& state, bool sync, dtsr_eFileLayout layout = dtsr_eFileLayout::Classic) {
    auto const size = static_cast<std::size_t>(state.range(0));
    std::string const path = BenchPath(sync ? "series_sync" : "series");
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(Capacity(size));
    std::vector<unsigned char> const data(size, 0x5A);
    {
        cRawSeries series(str_cString(path), dims, layout);
        series.SetSync(sync);
        std::int64_t time = 0;
        for (auto _ : state) {
            if (series.NextWriteIndex() == series.Size()) {
                state.PauseTiming();
                series.ResetWriteIndex();
                state.ResumeTiming();
            }
            series.Append(data, dtsr_cDataTag(++time));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size + 8));
    fs::remove(path);
}

void BM_SeriesFileAppend(benchmark::State& state) { SeriesFileAppend(state, false); }
void BM_SeriesFileAppendSync(benchmark::State& state) { SeriesFileAppend(state, true); }
// The large layout (8-byte offsets, W and times), against the classic one.
void BM_SeriesFileAppendLarge(benchmark::State& state) { SeriesFileAppend(state, false, dtsr_eFileLayout::Large); }

// The same bytes (data, then an 8-byte tag) with plain write() calls, and
// with an fsync() after each record: what a careful program without a
// series file would pay for durable records.
void PlainWrite(benchmark::State& state, bool sync) {
    auto const size = static_cast<std::size_t>(state.range(0));
    std::string const path = BenchPath(sync ? "plain_sync" : "plain");
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot open file");
        return;
    }
    std::vector<unsigned char> const data(size, 0x5A);
    unsigned char tag[8] = {};
    int const capacity = Capacity(size);
    int count = 0;
    std::int32_t time = 0;
    for (auto _ : state) {
        if (count == capacity) {
            state.PauseTiming();
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("cannot truncate");
            count = 0;
            state.ResumeTiming();
        }
        ++time;
        std::memcpy(tag + 4, &time, 4);
        if (::write(fd, data.data(), size) != static_cast<ssize_t>(size) || ::write(fd, tag, 8) != 8 ||
            (sync && ::fsync(fd) != 0)) {
            state.SkipWithError("write failed");
            break;
        }
        ++count;
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size + 8));
    fs::remove(path);
}

void BM_PlainWrite(benchmark::State& state) { PlainWrite(state, false); }
void BM_PlainWriteSync(benchmark::State& state) { PlainWrite(state, true); }

#ifdef DS_HAVE_HDF5
// HDF5: an extendible dataset of records {int32 time, size bytes of data},
// extended and written one record per call.
class cHdf5Series {
public:
    cHdf5Series(std::string const& path, std::size_t size) : m_size(size) {
        m_file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        hsize_t const length = size;
        m_bytes = H5Tarray_create2(H5T_NATIVE_UCHAR, 1, &length);
        m_type = H5Tcreate(H5T_COMPOUND, 4 + size);
        H5Tinsert(m_type, "time", 0, H5T_STD_I32LE);
        H5Tinsert(m_type, "data", 4, m_bytes);
        hsize_t const zero = 0;
        hsize_t const unlimited = H5S_UNLIMITED;
        hid_t const space = H5Screate_simple(1, &zero, &unlimited);
        hid_t const create = H5Pcreate(H5P_DATASET_CREATE);
        hsize_t const chunk = std::max<hsize_t>(1, 65536 / (4 + size));
        H5Pset_chunk(create, 1, &chunk);
        m_set = H5Dcreate2(m_file, "series", m_type, space, H5P_DEFAULT, create, H5P_DEFAULT);
        H5Pclose(create);
        H5Sclose(space);
        hsize_t const one = 1;
        m_memory = H5Screate_simple(1, &one, nullptr);
    }
    ~cHdf5Series() {
        H5Sclose(m_memory);
        H5Dclose(m_set);
        H5Tclose(m_type);
        H5Tclose(m_bytes);
        H5Fclose(m_file);
    }
    bool Good() const { return m_file >= 0 && m_set >= 0; }
    bool Append(std::vector<unsigned char> const& record) {
        hsize_t const start = m_count++;
        hsize_t const extent = m_count;
        hsize_t const one = 1;
        if (H5Dset_extent(m_set, &extent) < 0) return false;
        hid_t const space = H5Dget_space(m_set);
        H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &one, nullptr);
        herr_t const status = H5Dwrite(m_set, m_type, m_memory, space, H5P_DEFAULT, record.data());
        H5Sclose(space);
        return status >= 0;
    }
    hsize_t Count() const { return m_count; }

private:
    std::size_t m_size;
    hid_t m_file = -1;
    hid_t m_bytes = -1;
    hid_t m_type = -1;
    hid_t m_set = -1;
    hid_t m_memory = -1;
    hsize_t m_count = 0;
};

void BM_Hdf5Append(benchmark::State& state) {
    auto const size = static_cast<std::size_t>(state.range(0));
    std::string const path = BenchPath("hdf5");
    std::vector<unsigned char> record(4 + size, 0x5A);
    auto const capacity = static_cast<hsize_t>(Capacity(size));
    auto series = std::make_unique<cHdf5Series>(path, size);
    if (!series->Good()) {
        state.SkipWithError("cannot create HDF5 file");
        return;
    }
    std::int32_t time = 0;
    for (auto _ : state) {
        if (series->Count() == capacity) {
            state.PauseTiming();
            series.reset();
            series = std::make_unique<cHdf5Series>(path, size);
            state.ResumeTiming();
        }
        ++time;
        std::memcpy(record.data(), &time, 4);
        if (!series->Append(record)) {
            state.SkipWithError("HDF5 write failed");
            break;
        }
    }
    series.reset();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size + 4));
    fs::remove(path);
}
#endif

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(24)->Arg(4096)->Arg(1 << 20); }

}  // namespace

BENCHMARK(BM_SeriesFileAppend)->Apply(Sizes);
BENCHMARK(BM_SeriesFileAppendLarge)->Apply(Sizes);
BENCHMARK(BM_PlainWrite)->Apply(Sizes);
// Durable appends: a series with SetSync(true) against write() + fsync().
BENCHMARK(BM_SeriesFileAppendSync)->Apply(Sizes);
BENCHMARK(BM_PlainWriteSync)->Apply(Sizes);
#ifdef DS_HAVE_HDF5
BENCHMARK(BM_Hdf5Append)->Apply(Sizes);
#endif
