// Calibrated 1D data arrays: spectra and profiles. A run-time-typed number
// array together with a calibration that gives every element a physical
// position, with everything that works in physical units: the physical
// extent, selection by a physical range (padded with zeros beyond the data),
// values at positions (optionally interpolated), writing at a position with
// growth, pasting another spectrum at its place, moving, and the stream forms
// that carry the calibration with the data.
#pragma once

#include "suite/binstream.h"
#include "suite/constants.h"
#include "suite/export.h"
#include "suite/tagged.h"
#include "suite/types.h"

#include "DataStorage/arrays/array.h"
#include "DataStorage/arrays/parray1d.h"
#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/range1d.h"
#include "DataStorage/numeric/convert.h"
#include "DataStorage/numeric/datatype.h"
#include "DataStorage/numeric/pnumber.h"

// How a value is read between two element positions. Held in a 32-bit int;
// every value other than 0 acts as linear interpolation.
enum darr_eInterpolation : int {
    darr_NoInterpolation = 0,
    darr_LinearInterpolation = 1,
};

class DS_API darr_c1DArray : public parr_c1DNumberArray {
public:
    // The read buffer of the tagged stream form: the number array's buffer
    // and the calibration item.
    struct DS_API sDarrayData : public parr_c1DNumberArray::sParrayData {
        sDarrayData() = default;
        sDarrayData(sDarrayData const& other);
        sDarrayData& operator=(sDarrayData const& other);
        ~sDarrayData() override;

        type_cBoolean ReadAtom(tgio_cBinary_istream& is) override;
        type_cBoolean ReadAtom(tgio_cASCII_istream& is) override;

        cal_c1DArrayCal Calibration;  // (0, 1, 0) until a calibration item is read
    };

    // An empty array (the number array's default) with the default
    // calibration.
    darr_c1DArray();
    // n elements, each `value`, in the value's type.
    darr_c1DArray(int n, pnum_cNumber const& value, cal_c1DArrayCal const& cal);
    // n zero elements of the given type.
    darr_c1DArray(int n, dtyp_cDataType type, cal_c1DArrayCal const& cal);
    // The same for a bare type code (which would otherwise also read as an
    // int number).
    darr_c1DArray(int n, dtyp_eDataType type, cal_c1DArrayCal const& cal)
        : darr_c1DArray(n, dtyp_cDataType(type), cal) {}
    // A copy of a typed array of one of the ten element types (storage is
    // shared until written).
    template <class T>
    darr_c1DArray(arr_c1DNumberArray<T> const& data, cal_c1DArrayCal const& cal)
        : parr_c1DNumberArray(data), m_cal(cal) {}
    darr_c1DArray(parr_c1DNumberArray const& data, cal_c1DArrayCal const& cal);
    darr_c1DArray(darr_c1DArray const& other);
    ~darr_c1DArray() override;

    darr_c1DArray& operator=(darr_c1DArray const& other);
    // Every element becomes `value` (the number array's assignment); the
    // calibration stays.
    darr_c1DArray& operator=(pnum_cNumber const& value);

    // The calibration. Changing it never touches the data.
    cal_c1DArrayCal const& Cal() const noexcept { return m_cal; }
    void SetCal(cal_c1DArrayCal const& cal) { m_cal = cal; }
    double OffsetX() const { return m_cal.OffsetX(); }
    double DeltaX() const { return m_cal.DeltaX(); }
    int CalIndexX() const { return m_cal.CalIndexX(); }
    void SetOffsetX(double offset);
    void SetDeltaX(double delta);
    void SetCalIndexX(int index);

    // Access by index, as the number array gives it.
    using parr_c1DNumberArray::SetValue;
    using parr_c1DNumberArray::Value;

    // The physical extent of the data: from Position(0) to Position(N).
    rnge_c1DRange Range() const;

    // The elements of an index range, recalibrated so that every element
    // keeps its physical position.
    darr_c1DArray Selection(rnge_c1DIndexRange const& range) const;
    darr_c1DArray Selection(int start, int end) const;
    // The part of the spectrum under a physical range, the cells chosen by
    // `rule`; where the range reaches beyond the data the result holds zeros.
    darr_c1DArray Selection(rnge_c1DRange const& range, rnge_eIndexSelect rule) const;
    darr_c1DArray Selection(double start, double end, rnge_eIndexSelect rule) const;

    // The value at a physical position: a zero of the element type outside
    // the data, the element holding x, or the linear interpolation between
    // that element and the next (as an 8-byte float).
    pnum_cNumber Value(double x, darr_eInterpolation mode = darr_NoInterpolation) const;
    // Sets the element holding x, first growing the array with zeros when x
    // lies outside it; widens the element type as the number array does.
    void SetValue(pnum_cNumber const& value, double x);
    // Pastes another spectrum at its physical place, resampled to this
    // array's step when its own differs, growing this array where needed.
    void Set(darr_c1DArray const& other);
    // How far this spectrum starts after another one.
    double OffsetX(darr_c1DArray const& other) const;
    // A copy shifted by a physical distance; this array is unchanged.
    darr_c1DArray Move(double dx) const;

    // Plain binary byte form: offset, delta, calibration index, then the
    // number array's own byte form.
    type_cBoolean Read(bstr_cBinary_istream& is);
    type_cBoolean Write(bstr_cBinary_ostream& os) const;

    static unsigned int DataTypeID() noexcept { return obty_1DDataArrayType; }
    static constexpr tgio_cObjectType _ObjectType{obty_1DDataArrayString, obty_1DDataArrayType};

    // Tagged stream forms: the number array's items, then the calibration as
    // one nested object.
    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;

private:
    // Range() with its ends in ascending order (they differ from Range()'s
    // only for a negative step): the extent that positions are tested
    // against and grown from.
    rnge_c1DRange Extent() const;
    // The array grown (or cut) to the cells `rule` selects from a physical
    // range that need not lie inside the data; elements outside are zero.
    darr_c1DArray Extended(rnge_c1DRange const& range, rnge_eIndexSelect rule) const;
    // The element index holding x, limited to the elements present.
    int ClampedIndex(double x) const;

    cal_c1DArrayCal m_cal;
};

// The data converted to another element type; the calibration comes through
// exactly, and an empty array keeps its own type.
DS_API darr_c1DArray conv_Convert(darr_c1DArray const& a, dtyp_cDataType type, conv_eComplexConversion mode);
