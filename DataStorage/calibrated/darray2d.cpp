/*
 * Implements the calibrated image: a run-time-typed 2D number array with one calibration per axis
 * held in m_cal. Index selections shift the calibration to the window's first element through
 * Rebased. Physical selections turn a rectangle into an index rectangle. They either cut it from
 * the data or, when it reaches past the data, build a zero-filled image through Extended and copy
 * in the overlap. SetValue and Set first grow the image to the union of its extent and the new
 * position or source, then write. The stream forms carry the calibration next to the number
 * array's own form.
 */
#include "DataStorage/calibrated/darray2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "DataStorage/calibrated/darrayforms.h"
#include "DataStorage/calibrated/rescale2d.h"
#include "DataStorage/geometry/position.h"
#include "suite/exceptions.h"

namespace {

// The calibration of a window whose element (0, 0) is element (startX,
// startY) of an image calibrated by `cal`; as the 1D rule, decided once for
// both axes.
cal_c2DArrayCal Rebased(cal_c2DArrayCal const& cal, int startX, int startY, bool keepOffsets) {
    // The calibration index is taken relative to the window in 64 bits, since subtracting the
    // start can leave the int range. For example, a calibration index of 5 and a start of 3 gives
    // 2 in the window.
    std::int64_t const x = static_cast<std::int64_t>(cal.CalIndexX()) - startX;
    std::int64_t const y = static_cast<std::int64_t>(cal.CalIndexY()) - startY;
    // The offsets are kept only when the caller says the calibration point lies in the window and
    // both shifted indices fit an int. Otherwise the window's element 0 becomes the calibration
    // point, at the physical position of the start index.
    if (keepOffsets && x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX) {
        return cal_c2DArrayCal(cal.OffsetX(), cal.OffsetY(), cal.DeltaX(), cal.DeltaY(), static_cast<int>(x),
                               static_cast<int>(y));
    }
    return cal_c2DArrayCal(cal.PositionX(startX), cal.PositionY(startY), cal.DeltaX(), cal.DeltaY(), 0, 0);
}

// An index limited to the n elements of an axis (0 when there are none).
int Clamped(int i, int n) {
    // The upper limit is applied first, so for n = 0 the index goes to -1 and then to 0. For
    // example, i = 7 with n = 5 gives 4, and i = -2 gives 0.
    if (i > n - 1) i = n - 1;
    if (i < 0) i = 0;
    return i;
}

}  // namespace

// ---- read buffer -------------------------------------------------------------

darr_c2DArray::sDarrayData::sDarrayData(sDarrayData const& other) = default;

darr_c2DArray::sDarrayData& darr_c2DArray::sDarrayData::operator=(sDarrayData const& other) = default;

darr_c2DArray::sDarrayData::~sDarrayData() = default;

type_cBoolean darr_c2DArray::sDarrayData::ReadAtom(tgio_cBinary_istream& is) {
    // Only the calibration item is taken here; every other tag goes to the number array's buffer.
    // A false result makes ReadTagged skip the item.
    if (is.Tag() == darr_CalibrationTag) return is.Read(Calibration);
    return parr_c2DNumberArray::sParrayData::ReadAtom(is);
}

type_cBoolean darr_c2DArray::sDarrayData::ReadAtom(tgio_cASCII_istream& is) {
    if (is.Name() == darr_CalibrationString) return is.Read(Calibration);
    return parr_c2DNumberArray::sParrayData::ReadAtom(is);
}

// ---- construction ------------------------------------------------------------

darr_c2DArray::darr_c2DArray() : m_cal(cal_c2DArrayCal::Default) {}

darr_c2DArray::darr_c2DArray(int nx, int ny, pnum_cNumber const& value, cal_c2DArrayCal const& cal)
    : parr_c2DNumberArray(nx, ny, value), m_cal(cal) {}

darr_c2DArray::darr_c2DArray(int nx, int ny, dtyp_cDataType type, cal_c2DArrayCal const& cal)
    : parr_c2DNumberArray(nx, ny, type, nullptr), m_cal(cal) {}

darr_c2DArray::darr_c2DArray(parr_c2DNumberArray const& data, cal_c2DArrayCal const& cal)
    : parr_c2DNumberArray(data), m_cal(cal) {}

darr_c2DArray::darr_c2DArray(darr_c2DArray const& other) = default;

darr_c2DArray::~darr_c2DArray() = default;

darr_c2DArray& darr_c2DArray::operator=(darr_c2DArray const& other) = default;

darr_c2DArray& darr_c2DArray::operator=(pnum_cNumber const& value) {
    parr_c2DNumberArray::operator=(value);
    return *this;
}

void darr_c2DArray::SetOffsetX(double offset) { m_cal.SetOffsetX(offset); }

void darr_c2DArray::SetOffsetY(double offset) { m_cal.SetOffsetY(offset); }

void darr_c2DArray::SetDeltaX(double delta) { m_cal.SetDeltaX(delta); }

void darr_c2DArray::SetDeltaY(double delta) { m_cal.SetDeltaY(delta); }

void darr_c2DArray::SetCalIndexX(int index) { m_cal.SetCalIndexX(index); }

void darr_c2DArray::SetCalIndexY(int index) { m_cal.SetCalIndexY(index); }

// ---- physical extent and selections --------------------------------------------

rnge_c2DRange darr_c2DArray::Range() const {
    // The index rectangle carries the calibration, so the range follows the axes' own direction.
    return rnge_c2DRange(rnge_c2DIndexRange(0, 0, NumIndicesX(), NumIndicesY()), m_cal);
}

rnge_c2DRange darr_c2DArray::Extent() const {
    return rnge_c2DRange(m_cal.PositionX(0), m_cal.PositionY(0), m_cal.PositionX(NumIndicesX()),
                         m_cal.PositionY(NumIndicesY()));
}

darr_c2DArray darr_c2DArray::Selection(rnge_c2DIndexRange const& range) const {
    // A null range keeps the calibration unchanged. For example, in a 10 × 10 image with
    // calibration indices (5, 5), a window from (3, 2) that contains that point keeps the offsets,
    // with calibration indices (2, 3).
    cal_c2DArrayCal cal(m_cal);
    if (!range.IsNull()) {
        cal = Rebased(m_cal, range.StartIndexX(), range.StartIndexY(),
                      range.Contains(m_cal.CalIndexX(), m_cal.CalIndexY()));
    }
    return darr_c2DArray(parr_c2DNumberArray::Selection(range), cal);
}

darr_c2DArray darr_c2DArray::Selection(int x1, int y1, int x2, int y2) const {
    return Selection(rnge_c2DIndexRange(x1, y1, x2, y2));
}

darr_c2DArray darr_c2DArray::Selection(rnge_c2DRange const& range, rnge_eIndexSelect rule) const {
    // Only an unrotated rectangle maps onto index rectangles.
    if (!(std::fabs(range.Angle()) < DBL_MIN)) throw expt_cProgramException("DataStorage/darray2d", 217);
    rnge_c2DRange const full = Range();
    // A null rectangle, or one equal to the whole image, returns an unchanged copy.
    if (range.IsNull() || range == full) return *this;
    // Only a rectangle wholly inside the data is cut by index; any other rectangle is padded by
    // Extended.
    if (full.Contains(range)) return Selection(rnge_c2DIndexRange(range, m_cal, rule));
    return Extended(range, rule);
}

darr_c2DArray darr_c2DArray::Selection(double x0, double y0, double x1, double y1, rnge_eIndexSelect rule) const {
    return Selection(rnge_c2DRange(x0, y0, x1, y1), rule);
}

darr_c2DArray darr_c2DArray::Extended(rnge_c2DRange const& range, rnge_eIndexSelect rule) const {
    // The index rule decides which cells a physical edge that cuts through a cell still counts.
    rnge_c2DIndexRange const cells(range, m_cal, rule);
    int const sx = cells.StartIndexX();
    int const sy = cells.StartIndexY();
    int const ex = cells.EndIndexX();
    int const ey = cells.EndIndexY();

    // A rectangle far beyond the data asks for more cells than an image holds.
    std::int64_t const countX = static_cast<std::int64_t>(ex) - sx;
    std::int64_t const countY = static_cast<std::int64_t>(ey) - sy;
    // For example, 70000 × 70000 cells is about 4.9e9, which is past INT32_MAX and raises the size
    // error before any memory is taken.
    if (countX >= INT32_MAX || countY >= INT32_MAX || (countX > 0 && countY > 0 && countX * countY >= INT32_MAX)) {
        arr_SizeError();
    }

    // The result starts as zeros of this image's type. The offsets are kept only if the rectangle
    // contains the physical offset point.
    darr_c2DArray result(ex - sx, ey - sy, pnum_cNumber(DataType()),
                         Rebased(m_cal, sx, sy, range.Contains(m_cal.OffsetX(), m_cal.OffsetY())));

    // Result element (k, l) lies where element (sx + k, sy + l) of this image
    // lies: the overlap is found exactly in index space.
    int const firstX = std::max(0, sx);
    int const lastX = std::min(NumIndicesX(), ex);
    int const firstY = std::max(0, sy);
    int const lastY = std::min(NumIndicesY(), ey);
    // For example, with 10 columns, sx = -3 and ex = 5, the copied source columns are 0..5 and
    // they land at result columns 3..8.
    if (firstX < lastX && firstY < lastY) {
        result.SetData(*this, rnge_c2DIndexRange(firstX, firstY, lastX, lastY),
                       rnge_c2DIndexRange(firstX - sx, firstY - sy, lastX - sx, lastY - sy));
    }
    return result;
}

// ---- lines -----------------------------------------------------------------------

darr_c1DArray darr_c2DArray::LineAtX(int i) const { return darr_c1DArray(Column(i), m_cal.CalY()); }

darr_c1DArray darr_c2DArray::LineAtY(int j) const { return darr_c1DArray(Row(j), m_cal.CalX()); }

// ---- values at positions -------------------------------------------------------

int darr_c2DArray::ClampedIndexX(double x) const { return Clamped(m_cal.IndexX(x), NumIndicesX()); }

int darr_c2DArray::ClampedIndexY(double y) const { return Clamped(m_cal.IndexY(y), NumIndicesY()); }

pnum_cNumber darr_c2DArray::Value(double x, double y) const {
    // An empty image holds no position.
    if (NumIndices() == 0 || !Extent().Contains(x, y)) return pnum_cNumber(DataType());
    return Value(ClampedIndexX(x), ClampedIndexY(y));
}

void darr_c2DArray::SetValue(pnum_cNumber const& value, double x, double y) {
    // A position that is no number, or infinitely far, names no element.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // An empty image goes straight to Extended. A non-empty one passes through Selection, which
    // hands a rectangle not inside the data on to Extended.
    if (NumIndices() == 0) {
        *this = Extended(Extent() | pos_c2DPosition(x, y), rnge_Touching);
    } else if (!Extent().Contains(x, y)) {
        *this = Selection(Extent() | pos_c2DPosition(x, y), rnge_Touching);
    }
    // The index is computed only after any growth, so it uses the grown image's calibration.
    parr_c2DNumberArray::SetValue(value, ClampedIndexX(x), ClampedIndexY(y));
}

// ---- pasting and moving ----------------------------------------------------------

void darr_c2DArray::Set(darr_c2DArray const& other) {
    // An empty source changes nothing, and neither does one that rescaling empties, for example
    // when a step has the other sign.
    if (other.NumIndices() == 0) return;
    darr_c2DArray src(other);
    if (src.DeltaX() != DeltaX() || src.DeltaY() != DeltaY()) src = resc_Rescale(src, DeltaX(), DeltaY());
    if (src.NumIndices() == 0) return;

    rnge_c2DRange const srcRange = src.Extent();
    // The image grows, padded with zeros, to cover the source before anything is written.
    if (!Extent().Contains(srcRange)) *this = Selection(Extent() | srcRange, rnge_Touching);
    // The target cells are those whose centres lie inside the source extent, found in this image's
    // calibration.
    SetData(src, rnge_c2DIndexRange::Null, rnge_c2DIndexRange(srcRange, m_cal, rnge_CenterInside));
}

// The offset is measured between the two physical ranges, not between the calibrations.
double darr_c2DArray::OffsetX(darr_c2DArray const& other) const { return Range().OffsetX(other.Range()); }

double darr_c2DArray::OffsetY(darr_c2DArray const& other) const { return Range().OffsetY(other.Range()); }

darr_c2DArray darr_c2DArray::Move(double dx, double dy) const {
    darr_c2DArray moved(*this);
    cal_c2DArrayCal cal(m_cal);
    // Only the offsets move; the steps and calibration indices stay, so the data and indices are
    // untouched.
    cal.SetOffsetX(m_cal.OffsetX() + dx);
    cal.SetOffsetY(m_cal.OffsetY() + dy);
    moved.m_cal = cal;
    return moved;
}

darr_c2DArray conv_Convert(darr_c2DArray const& a, dtyp_cDataType type, conv_eComplexConversion mode) {
    // The converted data keeps a's calibration.
    return darr_c2DArray(conv_Convert(static_cast<parr_c2DNumberArray const&>(a), type, mode), a.Cal());
}

// ---- plain binary byte form --------------------------------------------------------

type_cBoolean darr_c2DArray::Write(bstr_cBinary_ostream& os) const {
    // Both axes are written before the data, and the stream is checked before the data is written.
    darr_detail::WriteAxis(os, m_cal.OffsetX(), m_cal.DeltaX(), m_cal.CalIndexX());
    darr_detail::WriteAxis(os, m_cal.OffsetY(), m_cal.DeltaY(), m_cal.CalIndexY());
    if (!os.Good()) return false;
    return parr_c2DNumberArray::Write(os);
}

type_cBoolean darr_c2DArray::Read(bstr_cBinary_istream& is) {
    cal_cArrayCal const x = darr_detail::ReadAxis(is);
    cal_cArrayCal const y = darr_detail::ReadAxis(is);
    if (!is.Good() || !parr_c2DNumberArray::Read(is)) return false;
    // The calibration changes only after both axes and the data were read successfully.
    m_cal = cal_c2DArrayCal(x.Offset(), y.Offset(), x.Delta(), y.Delta(), x.CalIndex(), y.CalIndex());
    return true;
}

// ---- tagged stream forms -------------------------------------------------------------

tgio_cObjectType const& darr_c2DArray::ObjectType() const { return _ObjectType; }

type_cBoolean darr_c2DArray::Write(tgio_cBinary_ostream& os) const {
    // The calibration item follows the array's items, and it is not written if they fail.
    return parr_c2DNumberArray::Write(os) && os.Write(m_cal, darr_CalibrationTag);
}

type_cBoolean darr_c2DArray::Write(tgio_cASCII_ostream& os) const {
    return parr_c2DNumberArray::Write(os) && os.Write(m_cal, str_cString(darr_CalibrationString), false);
}

type_cBoolean darr_c2DArray::Read(tgio_cBinary_istream& is) {
    // The number array is the envelope that the read data item is wrapped in.
    return darr_detail::ReadTagged<parr_c2DNumberArray>(is, *this);
}

type_cBoolean darr_c2DArray::Read(tgio_cASCII_istream& is) {
    return darr_detail::ReadTagged<parr_c2DNumberArray>(is, *this);
}

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr tgio_cObjectType darr_c2DArray::_ObjectType;
#pragma GCC diagnostic pop
