#include "DataStorage/calibrated/darray1d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "DataStorage/calibrated/darrayforms.h"
#include "DataStorage/calibrated/rescale1d.h"
#include "DataStorage/geometry/position.h"
#include "suite/exceptions.h"

namespace {

// The calibration of a window whose element 0 is element `start` of an array
// calibrated by `cal`. With `keepOffset` the calibration index moves (the
// window still holds the calibration point); otherwise element 0 carries the
// offset. An index that would leave the 32-bit range takes the second form.
cal_c1DArrayCal Rebased(cal_c1DArrayCal const& cal, int start, bool keepOffset) {
    std::int64_t const index = static_cast<std::int64_t>(cal.CalIndexX()) - start;
    if (keepOffset && index >= INT32_MIN && index <= INT32_MAX) {
        return cal_c1DArrayCal(cal.OffsetX(), cal.DeltaX(), static_cast<int>(index));
    }
    return cal_c1DArrayCal(cal.PositionX(start), cal.DeltaX(), 0);
}

}  // namespace

// ---- read buffer -------------------------------------------------------------

darr_c1DArray::sDarrayData::sDarrayData(sDarrayData const& other) = default;

darr_c1DArray::sDarrayData& darr_c1DArray::sDarrayData::operator=(sDarrayData const& other) = default;

darr_c1DArray::sDarrayData::~sDarrayData() = default;

type_cBoolean darr_c1DArray::sDarrayData::ReadAtom(tgio_cBinary_istream& is) {
    if (is.Tag() == darr_CalibrationTag) return is.Read(Calibration);
    return parr_c1DNumberArray::sParrayData::ReadAtom(is);
}

type_cBoolean darr_c1DArray::sDarrayData::ReadAtom(tgio_cASCII_istream& is) {
    if (is.Name() == darr_CalibrationString) return is.Read(Calibration);
    return parr_c1DNumberArray::sParrayData::ReadAtom(is);
}

// ---- construction ------------------------------------------------------------

darr_c1DArray::darr_c1DArray() : m_cal(cal_c1DArrayCal::Default) {}

darr_c1DArray::darr_c1DArray(int n, pnum_cNumber const& value, cal_c1DArrayCal const& cal)
    : parr_c1DNumberArray(n, value), m_cal(cal) {}

darr_c1DArray::darr_c1DArray(int n, dtyp_cDataType type, cal_c1DArrayCal const& cal)
    : parr_c1DNumberArray(n, type, nullptr), m_cal(cal) {}

darr_c1DArray::darr_c1DArray(parr_c1DNumberArray const& data, cal_c1DArrayCal const& cal)
    : parr_c1DNumberArray(data), m_cal(cal) {}

darr_c1DArray::darr_c1DArray(darr_c1DArray const& other) = default;

darr_c1DArray::~darr_c1DArray() = default;

darr_c1DArray& darr_c1DArray::operator=(darr_c1DArray const& other) = default;

darr_c1DArray& darr_c1DArray::operator=(pnum_cNumber const& value) {
    parr_c1DNumberArray::operator=(value);
    return *this;
}

void darr_c1DArray::SetOffsetX(double offset) { m_cal.SetOffsetX(offset); }

void darr_c1DArray::SetDeltaX(double delta) { m_cal.SetDeltaX(delta); }

void darr_c1DArray::SetCalIndexX(int index) { m_cal.SetCalIndexX(index); }

// ---- physical extent and selections --------------------------------------------

rnge_c1DRange darr_c1DArray::Range() const { return rnge_c1DRange(rnge_c1DIndexRange(0, NumIndices()), m_cal); }

rnge_c1DRange darr_c1DArray::Extent() const {
    return rnge_c1DRange(m_cal.PositionX(0), m_cal.PositionX(NumIndices()));
}

darr_c1DArray darr_c1DArray::Selection(rnge_c1DIndexRange const& range) const {
    cal_c1DArrayCal cal(m_cal);
    if (!range.IsNull()) cal = Rebased(m_cal, range.StartIndexX(), range.Contains(m_cal.CalIndexX()));
    return darr_c1DArray(parr_c1DNumberArray::Selection(range), cal);
}

darr_c1DArray darr_c1DArray::Selection(int start, int end) const {
    return Selection(rnge_c1DIndexRange(start, end));
}

darr_c1DArray darr_c1DArray::Selection(rnge_c1DRange const& range, rnge_eIndexSelect rule) const {
    rnge_c1DRange const full = Range();
    if (range.IsNull() || range == full) return *this;
    if (full.Contains(range)) return Selection(rnge_c1DIndexRange(range, m_cal, rule));
    return Extended(range, rule);
}

darr_c1DArray darr_c1DArray::Selection(double start, double end, rnge_eIndexSelect rule) const {
    return Selection(rnge_c1DRange(start, end), rule);
}

darr_c1DArray darr_c1DArray::Extended(rnge_c1DRange const& range, rnge_eIndexSelect rule) const {
    rnge_c1DIndexRange const cells(range, m_cal, rule);
    int const s = cells.StartIndexX();
    int const e = cells.EndIndexX();
    // A range far beyond the data asks for more cells than an array holds
    // (an end index at the limit of the int range stands for one beyond it).
    if (static_cast<std::int64_t>(e) - s >= INT32_MAX) arr_SizeError();

    darr_c1DArray result(e - s, pnum_cNumber(DataType()), Rebased(m_cal, s, range.Contains(m_cal.OffsetX())));

    // Result element k lies where element s + k of this array lies, so the
    // overlap of the two is found exactly in index space: these are the cells
    // the overlapping physical range touches in either array.
    int const first = std::max(0, s);
    int const last = std::min(NumIndices(), e);
    if (first < last) {
        result.SetData(*this, rnge_c1DIndexRange(first, last), rnge_c1DIndexRange(first - s, last - s));
    }
    return result;
}

// ---- values at positions -------------------------------------------------------

int darr_c1DArray::ClampedIndex(double x) const {
    int i = m_cal.IndexX(x);
    int const n = NumIndices();
    if (i > n - 1) i = n - 1;
    if (i < 0) i = 0;
    return i;
}

pnum_cNumber darr_c1DArray::Value(double x, darr_eInterpolation mode) const {
    // An empty array holds no position.
    if (NumIndices() == 0 || !Extent().Contains(x)) return pnum_cNumber(DataType());
    int const i = ClampedIndex(x);
    if (mode == darr_NoInterpolation) return Value(i);

    double const d = x - m_cal.PositionX(i);
    if (std::fabs(d) < cal_cArrayCal::RoundFactor || i == NumIndices() - 1) return Value(i);
    double const p = Value(i).Value();
    double const q = Value(i + 1).Value();
    return pnum_cNumber((q - p) * (d / m_cal.DeltaX()) + p);
}

void darr_c1DArray::SetValue(pnum_cNumber const& value, double x) {
    // A position that is no number, or infinitely far, names no element.
    if (!std::isfinite(x)) return;
    // An empty array is grown to hold x as well: its range is a single point
    // that holds no element.
    if (NumIndices() == 0) {
        *this = Extended(Extent() | pos_c1DPosition(x), rnge_Touching);
    } else if (!Extent().Contains(x)) {
        *this = Selection(Extent() | pos_c1DPosition(x), rnge_Touching);
    }
    parr_c1DNumberArray::SetValue(value, ClampedIndex(x));
}

// ---- pasting and moving ----------------------------------------------------------

void darr_c1DArray::Set(darr_c1DArray const& other) {
    // Nothing to paste; an empty spectrum also has no place to grow to.
    if (other.NumIndices() == 0) return;
    darr_c1DArray src(other);
    if (src.DeltaX() != DeltaX()) src = resc_Rescale(src, DeltaX());
    if (src.NumIndices() == 0) return;

    rnge_c1DRange const srcRange = src.Extent();
    if (!Extent().Contains(srcRange)) {
        *this = Selection(Extent() | srcRange, rnge_Touching);
    }
    SetData(src, rnge_c1DIndexRange::Null, rnge_c1DIndexRange(srcRange, m_cal, rnge_CenterInside));
}

double darr_c1DArray::OffsetX(darr_c1DArray const& other) const { return Range().StartX() - other.Range().StartX(); }

darr_c1DArray darr_c1DArray::Move(double dx) const {
    darr_c1DArray moved(*this);
    moved.SetOffsetX(OffsetX() + dx);
    return moved;
}

darr_c1DArray conv_Convert(darr_c1DArray const& a, dtyp_cDataType type, conv_eComplexConversion mode) {
    return darr_c1DArray(conv_Convert(static_cast<parr_c1DNumberArray const&>(a), type, mode), a.Cal());
}

// ---- plain binary byte form --------------------------------------------------------

type_cBoolean darr_c1DArray::Write(bstr_cBinary_ostream& os) const {
    darr_detail::WriteAxis(os, m_cal.OffsetX(), m_cal.DeltaX(), m_cal.CalIndexX());
    if (!os.Good()) return false;
    return parr_c1DNumberArray::Write(os);
}

type_cBoolean darr_c1DArray::Read(bstr_cBinary_istream& is) {
    cal_cArrayCal const x = darr_detail::ReadAxis(is);
    if (!is.Good() || !parr_c1DNumberArray::Read(is)) return false;
    m_cal = cal_c1DArrayCal(x.Offset(), x.Delta(), x.CalIndex());
    return true;
}

// ---- tagged stream forms -------------------------------------------------------------

tgio_cObjectType const& darr_c1DArray::ObjectType() const { return _ObjectType; }

type_cBoolean darr_c1DArray::Write(tgio_cBinary_ostream& os) const {
    return parr_c1DNumberArray::Write(os) && os.Write(m_cal, darr_CalibrationTag);
}

type_cBoolean darr_c1DArray::Write(tgio_cASCII_ostream& os) const {
    return parr_c1DNumberArray::Write(os) && os.Write(m_cal, str_cString(darr_CalibrationString), false);
}

type_cBoolean darr_c1DArray::Read(tgio_cBinary_istream& is) {
    return darr_detail::ReadTagged<parr_c1DNumberArray>(is, *this);
}

type_cBoolean darr_c1DArray::Read(tgio_cASCII_istream& is) {
    return darr_detail::ReadTagged<parr_c1DNumberArray>(is, *this);
}

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr tgio_cObjectType darr_c1DArray::_ObjectType;
#pragma GCC diagnostic pop
