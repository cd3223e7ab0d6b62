#include "DataStorage/series/dimensions.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "DataStorage/series/errors.h"
#include "suite/constants.h"
#include "suite/exceptions.h"

using namespace dtsr_detail::errors;

namespace {

// Bounds-checked element of a counted array.
template <class T>
T At(arr_cC_Array<T> const& a, int i) {
    if (i < 0 || i >= a.Size()) arr_IndexError();
    return a.Data()[i];
}

// A counted array holding the elements of v.
template <class T>
arr_cC_Array<T> Counted(std::vector<T> const& v) {
    return arr_cC_Array<T>(static_cast<int>(v.size()), v.data());
}

}  // namespace

// ---- dtsr_cDimension ---------------------------------------------------------

dtsr_cDimension::dtsr_cDimension(int size, cal_c1DArrayCal const& cal, str_cString const& description,
                                 str_cString const& units, type_cBoolean bReverseOrder)
    : m_size(size), m_cal(cal), m_description(description), m_units(units), m_reverse(bReverseOrder) {}

dtsr_cDimension::~dtsr_cDimension() = default;

namespace {

// Mirrors a calibration index for a reversed axis: c becomes n - c. Taken
// modulo 2^32, so that the mapping is its own inverse for every value.
std::int32_t Mirror(std::int32_t size, std::int32_t calIndex) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size) - static_cast<std::uint32_t>(calIndex));
}

// Reads a 4-byte length and that many characters into `text`. A length that
// is negative, above the limit or beyond what the stream holds is refused
// before anything is allocated, and fails the stream as the short read of
// that text would have.
void ReadText(bstr_cBinary_istream& stream, str_cString& text) {
    std::int32_t length = 0;
    stream.ReadValue(length);
    if (!stream.Good()) return;
    std::int64_t const remaining = stream.Remaining();
    if (length < 0 || length > dtsr_cDimension::MaxTextLength || (remaining >= 0 && length > remaining)) {
        stream.Fail();
        Throw(lnReadDimension, "Can't read dimension.");
    }
    std::string buffer(static_cast<std::size_t>(length), '\0');
    stream.Read(buffer.data(), buffer.size());
    if (stream.Good()) text = str_cString(std::move(buffer));
}

// What Read refuses is refused here, before anything is written.
void WriteText(bstr_cBinary_ostream& stream, str_cString const& text, char const* what) {
    std::string const& chars = text.StdString();
    if (chars.size() > static_cast<std::size_t>(dtsr_cDimension::MaxTextLength)) {
        Throw(lnWriteDimension, str_cString("Can't write dimension: its ") + what + " is " +
                                    std::to_string(chars.size()).c_str() + " bytes long, more than the " +
                                    std::to_string(dtsr_cDimension::MaxTextLength).c_str() +
                                    " bytes (1 MiB) a series file holds.");
    }
    stream.WriteValue(static_cast<std::int32_t>(chars.size()));
    stream.Write(chars.data(), chars.size());
}

}  // namespace

void dtsr_cDimension::Read(bstr_cBinary_istream& stream) {
    std::int32_t size = 0;
    double offset = 0.0;
    double delta = 0.0;
    std::int32_t calIndex = 0;
    stream.ReadValue(size).ReadValue(offset).ReadValue(delta).ReadValue(calIndex);
    if (stream.Good()) {
        m_size = size;
        m_reverse = delta < 0.0;
        if (m_reverse) {
            delta = -delta;
            calIndex = Mirror(size, calIndex);
        }
        m_cal = cal_c1DArrayCal(offset, delta, calIndex);
    }
    ReadText(stream, m_description);
    ReadText(stream, m_units);
    if (!stream.Good()) Throw(lnReadDimension, "Can't read dimension.");
}

void dtsr_cDimension::Write(bstr_cBinary_ostream& stream) const {
    double delta = m_cal.DeltaX();
    std::int32_t calIndex = m_cal.CalIndexX();
    if (m_reverse) {
        delta = -delta;
        calIndex = Mirror(m_size, calIndex);
    }
    stream.WriteValue(m_size).WriteValue(m_cal.OffsetX()).WriteValue(delta).WriteValue(calIndex);
    WriteText(stream, m_description, "description");
    WriteText(stream, m_units, "units text");
    if (!stream.Good()) Throw(lnWriteDimension, "Can't write dimension.");
}

// ---- dtsr_cDimensionArray ----------------------------------------------------

dtsr_cDimensionArray::dtsr_cDimensionArray(int number) {
    if (number < 0) arr_IndexError();
    m_dims.resize(static_cast<std::size_t>(number));
}

dtsr_cDimensionArray::~dtsr_cDimensionArray() = default;

dtsr_cDimension& dtsr_cDimensionArray::Dimension(int i) {
    if (i < 0 || i >= NumberDimensions()) arr_IndexError();
    return m_dims[static_cast<std::size_t>(i)];
}

dtsr_cDimension const& dtsr_cDimensionArray::Dimension(int i) const {
    if (i < 0 || i >= NumberDimensions()) arr_IndexError();
    return m_dims[static_cast<std::size_t>(i)];
}

int dtsr_cDimensionArray::TotalNumberIndices() const {
    std::int64_t total = 1;
    for (auto const& dim : m_dims) {
        total *= dim.Size();
        if (!FitsField(total)) arr_SizeError();
    }
    return static_cast<int>(total);
}

int dtsr_cDimensionArray::Index(arr_cC_Array<int> const& indexPosition) const {
    // Mixed radix in 32-bit arithmetic (wrapping, as the linear index of an
    // index position outside the grid is whatever the formula gives).
    std::uint32_t stride = 1;
    std::uint32_t index = 0;
    for (int d = 0; d < NumberDimensions(); ++d) {
        auto const n = static_cast<std::uint32_t>(m_dims[static_cast<std::size_t>(d)].Size());
        auto i = static_cast<std::uint32_t>(At(indexPosition, d));
        if (m_dims[static_cast<std::size_t>(d)].bReverseOrder()) i = n - i - 1u;
        index += stride * i;
        stride *= n;
    }
    return static_cast<int>(index);
}

int dtsr_cDimensionArray::Index(arr_cC_Array<double> const& position) const { return Index(IndexPosition(position)); }

arr_cC_Array<int> dtsr_cDimensionArray::IndexPosition(int index) const {
    int const count = NumberDimensions();
    for (auto const& dim : m_dims) {
        if (dim.Size() == 0) arr_SizeError();
    }
    std::vector<int> result(static_cast<std::size_t>(count));
    std::int64_t total = TotalNumberIndices();
    std::int64_t remainder = index;
    for (int d = count - 1; d >= 0; --d) {
        dtsr_cDimension const& dim = m_dims[static_cast<std::size_t>(d)];
        total /= dim.Size();
        std::int64_t q = remainder / total;
        if (dim.bReverseOrder()) q = dim.Size() - q - 1;
        result[static_cast<std::size_t>(d)] = static_cast<int>(q);
        remainder %= total;
    }
    return Counted(result);
}

arr_cC_Array<int> dtsr_cDimensionArray::IndexPosition(arr_cC_Array<double> const& position) const {
    int const count = NumberDimensions();
    std::vector<int> result(static_cast<std::size_t>(count));
    for (int d = 0; d < count; ++d) {
        result[static_cast<std::size_t>(d)] = m_dims[static_cast<std::size_t>(d)].Calibration().IndexX(At(position, d));
    }
    return Counted(result);
}

arr_cC_Array<double> dtsr_cDimensionArray::Position(int index) const { return Position(IndexPosition(index)); }

arr_cC_Array<double> dtsr_cDimensionArray::Position(arr_cC_Array<int> const& indexPosition) const {
    int const count = NumberDimensions();
    std::vector<double> result(static_cast<std::size_t>(count));
    for (int d = 0; d < count; ++d) {
        result[static_cast<std::size_t>(d)] =
            m_dims[static_cast<std::size_t>(d)].Calibration().PositionX(At(indexPosition, d));
    }
    return Counted(result);
}

void dtsr_cDimensionArray::Read(bstr_cBinary_istream& stream) {
    // The smallest dimension record: size, offset, delta, index, two lengths.
    constexpr std::int64_t kMinRecord = 4 + 8 + 8 + 4 + 4 + 4;
    std::int32_t count = 0;
    stream.ReadValue(count);
    if (!stream.Good()) return;
    std::int64_t const remaining = stream.Remaining();
    if (count < 0 || (remaining >= 0 && count > remaining / kMinRecord)) {
        stream.Fail();  // as the short read of the records would
        Throw(lnReadDimension, "Can't read dimension.");
    }
    // The records are collected as they are read: a stream that does not
    // know its length cannot vouch for the count, so nothing is sized from it.
    std::vector<dtsr_cDimension> dims;
    if (remaining >= 0) dims.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        dtsr_cDimension dim;
        dim.Read(stream);
        dims.push_back(std::move(dim));
    }
    m_dims = std::move(dims);
}

void dtsr_cDimensionArray::Write(bstr_cBinary_ostream& stream) const {
    stream.WriteValue(static_cast<std::int32_t>(m_dims.size()));
    for (auto const& dim : m_dims) dim.Write(stream);
}

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr std::int32_t dtsr_cDimension::MaxTextLength;
#pragma GCC diagnostic pop
