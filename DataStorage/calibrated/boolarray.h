// Calibrated boolean masks: one truth value per element of a spectrum or an
// image, laid out and calibrated like the data they mark, so that a mask and
// a data array can be compared by their physical extent.
//
// The masks are not run-time typed: they build directly on the typed array
// templates with type_cBoolean elements and share their storage rules (copies
// share storage until one is written, windows reach beyond the elements with
// the fill value, index errors go to arr_IndexError). Their stream forms are
// the templates' own, so a streamed mask carries its booleans but not its
// calibration.
#pragma once

#include "DataStorage/arrays/array.h"
#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/range1d.h"
#include "DataStorage/geometry/range2d.h"
#include "suite/export.h"
#include "suite/types.h"

class darr_c1DArray;
class darr_c2DArray;

// A 1D mask of N elements.
class DS_API barr_c1DBoolArray : public arr_c1DNumberArray<type_cBoolean> {
    using Base = arr_c1DNumberArray<type_cBoolean>;

public:
    // n elements, all false (also the fill value), with the default
    // calibration. A negative n is a size error.
    explicit barr_c1DBoolArray(int n = 2);
    // n elements, all `value`, which is also the fill value.
    barr_c1DBoolArray(int n, type_cBoolean const& value, cal_c1DArrayCal const& cal);
    // The booleans (storage shared until written) with a calibration.
    barr_c1DBoolArray(arr_c1DNumberArray<type_cBoolean> const& data, cal_c1DArrayCal const& cal);
    barr_c1DBoolArray(barr_c1DBoolArray const& other);
    ~barr_c1DBoolArray() override;

    // The fill value and every element become `value`; the calibration stays.
    barr_c1DBoolArray& operator=(type_cBoolean const& value);
    // The data, then the calibration.
    barr_c1DBoolArray& operator=(barr_c1DBoolArray const& other);

    int NumIndicesX() const noexcept { return Size(); }
    int NumIndices() const noexcept { return Size(); }
    // The first element; an empty mask is an index error.
    type_cBoolean const* Data() const;

    // The calibration; changing it never touches the booleans.
    cal_c1DArrayCal const& Cal() const noexcept { return m_cal; }
    void SetCal(cal_c1DArrayCal const& cal) noexcept { m_cal = cal; }
    double OffsetX() const noexcept { return m_cal.OffsetX(); }
    double DeltaX() const noexcept { return m_cal.DeltaX(); }
    int CalIndexX() const noexcept { return m_cal.CalIndexX(); }

    // The physical extent: from Position(0) to Position(N), smaller end first.
    rnge_c1DRange Range() const;

    // The elements start..end-1 of the index range (Null: the whole mask),
    // recalibrated so that every element keeps its physical position;
    // positions outside the mask take its fill value. An empty range is an
    // index error.
    barr_c1DBoolArray Selection(rnge_c1DIndexRange const& range) const;
    // The index range is built from the two integers, which it orders.
    barr_c1DBoolArray Selection(int start, int end) const;

    // Writes all of `mask` into this mask with its first element at index
    // `at`; the whole target run is checked before anything is written.
    // Neither calibration is used or changed.
    void SetSelection(barr_c1DBoolArray const& mask, int at);

    // Whether both masks cover the same physical range (within the range's
    // tolerance) with exactly the same step.
    type_cBoolean IsRangeAndDelta(barr_c1DBoolArray const& other) const;

private:
    cal_c1DArrayCal m_cal;
};

// A 2D mask of NX × NY elements, stored row by row (X fastest).
class DS_API barr_c2DBoolArray : public arr_c2DNumberArray<type_cBoolean> {
    using Base = arr_c2DNumberArray<type_cBoolean>;

public:
    // nx × ny elements, all false, with the default calibration.
    explicit barr_c2DBoolArray(int nx = 2, int ny = 2);
    barr_c2DBoolArray(int nx, int ny, type_cBoolean const& value, cal_c2DArrayCal const& cal);
    barr_c2DBoolArray(arr_c2DNumberArray<type_cBoolean> const& data, cal_c2DArrayCal const& cal);
    barr_c2DBoolArray(barr_c2DBoolArray const& other);
    ~barr_c2DBoolArray() override;

    barr_c2DBoolArray& operator=(type_cBoolean const& value);
    barr_c2DBoolArray& operator=(barr_c2DBoolArray const& other);

    int NumIndicesX() const noexcept { return NumX(); }
    int NumIndicesY() const noexcept { return NumY(); }
    int NumIndices() const noexcept { return Size(); }
    // The first element; an empty mask is an index error.
    type_cBoolean const* Data() const;

    cal_c2DArrayCal const& Cal() const noexcept { return m_cal; }
    void SetCal(cal_c2DArrayCal const& cal) noexcept { m_cal = cal; }
    double OffsetX() const noexcept { return m_cal.OffsetX(); }
    double OffsetY() const noexcept { return m_cal.OffsetY(); }
    double DeltaX() const noexcept { return m_cal.DeltaX(); }
    double DeltaY() const noexcept { return m_cal.DeltaY(); }
    int CalIndexX() const noexcept { return m_cal.CalIndexX(); }
    int CalIndexY() const noexcept { return m_cal.CalIndexY(); }

    // The unrotated rectangle with the corners (Position X(0), Position Y(0))
    // and (Position X(NX), Position Y(NY)).
    rnge_c2DRange Range() const;

    // The index rectangle (Null: the whole mask), recalibrated: when the
    // rectangle holds the calibration point both calibration indices move
    // with its start, otherwise both offsets move to its start. Positions
    // outside the mask take its fill value; an empty rectangle is an index
    // error.
    barr_c2DBoolArray Selection(rnge_c2DIndexRange const& range) const;
    // X start, Y start, X end, Y end; each pair is ordered.
    barr_c2DBoolArray Selection(int startX, int startY, int endX, int endY) const;

    // Writes all of `mask` into this mask with its first element at (x, y),
    // row by row. The whole target rectangle must lie inside this mask; it is
    // checked before anything is written, so nothing wraps into another row.
    void SetSelection(barr_c2DBoolArray const& mask, int x, int y);

    // Whether both masks cover the same physical rectangle with exactly the
    // same steps on both axes.
    type_cBoolean IsRangeAndDelta(barr_c2DBoolArray const& other) const;

private:
    cal_c2DArrayCal m_cal;
};

// The mask as a calibrated array of 1-byte unsigned integers (true 1, false
// 0) with the mask's calibration. An empty mask gives an empty array.
DS_API darr_c1DArray conv_Convert(barr_c1DBoolArray const& mask);
DS_API darr_c2DArray conv_Convert(barr_c2DBoolArray const& mask);
