/*
 * Implements the calibrated 1D and 2D boolean masks on top of the typed array templates, and turns
 * masks into calibrated data arrays. Each mask keeps its calibration in m_cal, beside the
 * inherited elements, and assignment copies both. Selection cuts a window with SubArray and gives
 * it a calibration through WindowAxis, so that every element keeps its physical position.
 * SetSelection copies a whole mask in place and leaves both calibrations alone. Conversion reads
 * the boolean storage as bytes, which the one-byte size check makes valid.
 */
#include "DataStorage/calibrated/boolarray.h"

#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/calibrated/darray2d.h"

namespace {

// A truth value is one byte holding 0 or 1, so a run of them is already a
// run of 1-byte unsigned integers with the same values.
static_assert(sizeof(type_cBoolean) == sizeof(unsigned char));

// Lets conv_Convert build 1-byte unsigned integer arrays straight over a mask's storage; valid
// only because of the size check above.
unsigned char const* AsBytes(type_cBoolean const* data) noexcept {
    return reinterpret_cast<unsigned char const*>(data);
}

// The calibration of a window starting at index `start` of an axis: when the
// window holds the calibration point, the point keeps its position and only
// its index moves; otherwise the window's first element becomes the point.
cal_cArrayCal WindowAxis(cal_cArrayCal const& axis, int start, bool holdsCalPoint) noexcept {
    // Example: calibration index 5 and start 3 give offset unchanged, index 2, so old element 5
    // stays the point. Without the point, the offset becomes Position(3) and the index 0.
    if (holdsCalPoint) return cal_cArrayCal(axis.Offset(), axis.Delta(), axis.CalIndex() - start);
    return cal_cArrayCal(axis.Position(start), axis.Delta(), 0);
}

// These unpack one axis of a 1D or 2D calibration, so WindowAxis can treat every axis the same
// way.
cal_cArrayCal AxisX(cal_c1DArrayCal const& c) noexcept { return {c.OffsetX(), c.DeltaX(), c.CalIndexX()}; }
cal_cArrayCal AxisX(cal_c2DArrayCal const& c) noexcept { return {c.OffsetX(), c.DeltaX(), c.CalIndexX()}; }
cal_cArrayCal AxisY(cal_c2DArrayCal const& c) noexcept { return {c.OffsetY(), c.DeltaY(), c.CalIndexY()}; }

}  // namespace

// ---- 1D mask ---------------------------------------------------------------

barr_c1DBoolArray::barr_c1DBoolArray(int n) : Base(n, nullptr, type_cBoolean(false), true), m_cal(cal_c1DArrayCal::Default) {}

barr_c1DBoolArray::barr_c1DBoolArray(int n, type_cBoolean const& value, cal_c1DArrayCal const& cal)
    : Base(n, nullptr, value, true), m_cal(cal) {}

barr_c1DBoolArray::barr_c1DBoolArray(arr_c1DNumberArray<type_cBoolean> const& data, cal_c1DArrayCal const& cal)
    : Base(data), m_cal(cal) {}

barr_c1DBoolArray::barr_c1DBoolArray(barr_c1DBoolArray const& other) = default;

barr_c1DBoolArray::~barr_c1DBoolArray() = default;

barr_c1DBoolArray& barr_c1DBoolArray::operator=(type_cBoolean const& value) {
    SetAll(value);
    return *this;
}

// The self-check avoids a needless copy. The base data is assigned before the calibration.
barr_c1DBoolArray& barr_c1DBoolArray::operator=(barr_c1DBoolArray const& other) {
    if (this != &other) {
        Base::operator=(other);
        m_cal = other.m_cal;
    }
    return *this;
}

// An empty mask raises the index error here instead of handing out the base's pointer.
type_cBoolean const* barr_c1DBoolArray::Data() const {
    if (Size() == 0) arr_IndexError();
    return Base::Data();
}

// Position(Size()) lies one step past the last element, so the range spans the last element's full
// cell.
rnge_c1DRange barr_c1DBoolArray::Range() const { return rnge_c1DRange(m_cal.PositionX(0), m_cal.PositionX(Size())); }

barr_c1DBoolArray barr_c1DBoolArray::Selection(rnge_c1DIndexRange const& range) const {
    // A Null range returns a copy of the whole mask with its calibration unchanged.
    if (range.IsNull()) return *this;
    int const start = range.StartIndexX();
    // Example: start 4 and end 4 select nothing and raise the index error.
    if (range.EndIndexX() <= start) arr_IndexError();  // an empty or inverted range
    cal_cArrayCal const x = WindowAxis(AxisX(m_cal), start, range.Contains(m_cal.CalIndexX()));
    // SubArray is given EndIndexX() - 1, the last element taken. A range from 2 to 6 yields
    // elements 2 to 5, four elements.
    return barr_c1DBoolArray(SubArray(start, range.EndIndexX() - 1), cal_c1DArrayCal(x.Offset(), x.Delta(), x.CalIndex()));
}

barr_c1DBoolArray barr_c1DBoolArray::Selection(int start, int end) const {
    return Selection(rnge_c1DIndexRange(start, end));
}

// Copies mask.Size() elements from the mask's first element into this mask, starting at index
// `at`.
void barr_c1DBoolArray::SetSelection(barr_c1DBoolArray const& mask, int at) { CopyIn(mask, mask.Size(), 0, at); }

type_cBoolean barr_c1DBoolArray::IsRangeAndDelta(barr_c1DBoolArray const& other) const {
    return Range() == other.Range() && DeltaX() == other.DeltaX();
}

// ---- 2D mask ---------------------------------------------------------------

barr_c2DBoolArray::barr_c2DBoolArray(int nx, int ny)
    : Base(nx, ny, nullptr, type_cBoolean(false), true), m_cal(cal_c2DArrayCal::Default) {}

barr_c2DBoolArray::barr_c2DBoolArray(int nx, int ny, type_cBoolean const& value, cal_c2DArrayCal const& cal)
    : Base(nx, ny, nullptr, value, true), m_cal(cal) {}

barr_c2DBoolArray::barr_c2DBoolArray(arr_c2DNumberArray<type_cBoolean> const& data, cal_c2DArrayCal const& cal)
    : Base(data), m_cal(cal) {}

barr_c2DBoolArray::barr_c2DBoolArray(barr_c2DBoolArray const& other) = default;

barr_c2DBoolArray::~barr_c2DBoolArray() = default;

barr_c2DBoolArray& barr_c2DBoolArray::operator=(type_cBoolean const& value) {
    SetAll(value);
    return *this;
}

barr_c2DBoolArray& barr_c2DBoolArray::operator=(barr_c2DBoolArray const& other) {
    if (this != &other) {
        Base::operator=(other);
        m_cal = other.m_cal;
    }
    return *this;
}

type_cBoolean const* barr_c2DBoolArray::Data() const {
    if (Size() == 0) arr_IndexError();
    return Base::Data();
}

rnge_c2DRange barr_c2DBoolArray::Range() const {
    return rnge_c2DRange(m_cal.PositionX(0), m_cal.PositionY(0), m_cal.PositionX(NumX()), m_cal.PositionY(NumY()));
}

barr_c2DBoolArray barr_c2DBoolArray::Selection(rnge_c2DIndexRange const& range) const {
    if (range.IsNull()) return *this;
    int const startX = range.StartIndexX();
    int const startY = range.StartIndexY();
    if (range.EndIndexX() <= startX || range.EndIndexY() <= startY) arr_IndexError();
    // One decision for both axes: does the window hold the calibration point?
    bool const holds = range.Contains(m_cal.CalIndexX(), m_cal.CalIndexY());
    // Because `holds` is shared, a point outside the rectangle on only one axis still moves the
    // offsets of both axes.
    cal_cArrayCal const x = WindowAxis(AxisX(m_cal), startX, holds);
    cal_cArrayCal const y = WindowAxis(AxisY(m_cal), startY, holds);
    // Both ends are passed as the last index taken, matching the 1D form.
    return barr_c2DBoolArray(SubArray(startX, startY, range.EndIndexX() - 1, range.EndIndexY() - 1),
                             cal_c2DArrayCal(x.Offset(), y.Offset(), x.Delta(), y.Delta(), x.CalIndex(), y.CalIndex()));
}

barr_c2DBoolArray barr_c2DBoolArray::Selection(int startX, int startY, int endX, int endY) const {
    return Selection(rnge_c2DIndexRange(startX, startY, endX, endY));
}

void barr_c2DBoolArray::SetSelection(barr_c2DBoolArray const& mask, int x, int y) {
    CopyRect(mask, 0, 0, mask.NumX(), mask.NumY(), x, y);
}

type_cBoolean barr_c2DBoolArray::IsRangeAndDelta(barr_c2DBoolArray const& other) const {
    // The steps are compared exactly, with no tolerance, unlike the ranges.
    return Range() == other.Range() && DeltaX() == other.DeltaX() && DeltaY() == other.DeltaY();
}

// ---- conversion to data arrays -----------------------------------------------

darr_c1DArray conv_Convert(barr_c1DBoolArray const& mask) {
    // Storage().Data() is used rather than Data(), which raises the index error for an empty mask;
    // an empty mask thus converts to an empty array.
    arr_c1DNumberArray<unsigned char> const bytes(mask.NumIndices(), AsBytes(mask.Storage().Data()));
    return darr_c1DArray(bytes, mask.Cal());
}

darr_c2DArray conv_Convert(barr_c2DBoolArray const& mask) {
    // X and Y counts are passed separately, so the byte array keeps the mask's row-by-row layout
    // before taking its 2D calibration.
    arr_c2DNumberArray<unsigned char> const bytes(mask.NumIndicesX(), mask.NumIndicesY(),
                                                  AsBytes(mask.Storage().Data()));
    return darr_c2DArray(bytes, mask.Cal());
}
