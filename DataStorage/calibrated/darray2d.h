// Calibrated 2D data arrays: images. A run-time-typed 2D number array with a
// calibration per axis; the twin of the calibrated 1D array, axis by axis,
// plus lines cut out of the image as calibrated 1D arrays. Physical
// selections accept only rectangles that are not rotated.
#pragma once

#include "suite/binstream.h"
#include "suite/constants.h"
#include "suite/export.h"
#include "suite/tagged.h"
#include "suite/types.h"

#include "DataStorage/arrays/array.h"
#include "DataStorage/arrays/parray2d.h"
#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/range2d.h"
#include "DataStorage/numeric/convert.h"
#include "DataStorage/numeric/datatype.h"
#include "DataStorage/numeric/pnumber.h"

class DS_API darr_c2DArray : public parr_c2DNumberArray {
public:
    // The read buffer of the tagged stream form.
    struct DS_API sDarrayData : public parr_c2DNumberArray::sParrayData {
        sDarrayData() = default;
        sDarrayData(sDarrayData const& other);
        sDarrayData& operator=(sDarrayData const& other);
        ~sDarrayData() override;

        type_cBoolean ReadAtom(tgio_cBinary_istream& is) override;
        type_cBoolean ReadAtom(tgio_cASCII_istream& is) override;

        cal_c2DArrayCal Calibration;  // offsets 0, deltas 1, indices 0 until read
    };

    // An empty image with the default calibration.
    darr_c2DArray();
    // nx × ny elements, each `value`, in the value's type.
    darr_c2DArray(int nx, int ny, pnum_cNumber const& value, cal_c2DArrayCal const& cal);
    // nx × ny zero elements of the given type.
    darr_c2DArray(int nx, int ny, dtyp_cDataType type, cal_c2DArrayCal const& cal);
    darr_c2DArray(int nx, int ny, dtyp_eDataType type, cal_c2DArrayCal const& cal)
        : darr_c2DArray(nx, ny, dtyp_cDataType(type), cal) {}
    template <class T>
    darr_c2DArray(arr_c2DNumberArray<T> const& data, cal_c2DArrayCal const& cal)
        : parr_c2DNumberArray(data), m_cal(cal) {}
    darr_c2DArray(parr_c2DNumberArray const& data, cal_c2DArrayCal const& cal);
    darr_c2DArray(darr_c2DArray const& other);
    ~darr_c2DArray() override;

    darr_c2DArray& operator=(darr_c2DArray const& other);
    darr_c2DArray& operator=(pnum_cNumber const& value);

    // The calibration. Changing it never touches the data.
    cal_c2DArrayCal const& Cal() const noexcept { return m_cal; }
    void SetCal(cal_c2DArrayCal const& cal) { m_cal = cal; }
    double OffsetX() const { return m_cal.OffsetX(); }
    double OffsetY() const { return m_cal.OffsetY(); }
    double DeltaX() const { return m_cal.DeltaX(); }
    double DeltaY() const { return m_cal.DeltaY(); }
    int CalIndexX() const { return m_cal.CalIndexX(); }
    int CalIndexY() const { return m_cal.CalIndexY(); }
    void SetOffsetX(double offset);
    void SetOffsetY(double offset);
    void SetDeltaX(double delta);
    void SetDeltaY(double delta);
    void SetCalIndexX(int index);
    void SetCalIndexY(int index);

    // Access by index (X first), as the number array gives it.
    using parr_c2DNumberArray::SetValue;
    using parr_c2DNumberArray::Value;

    // The physical extent, not rotated.
    rnge_c2DRange Range() const;

    // The elements of an index rectangle, recalibrated.
    darr_c2DArray Selection(rnge_c2DIndexRange const& range) const;
    darr_c2DArray Selection(int x1, int y1, int x2, int y2) const;
    // The part of the image under an unrotated physical rectangle, padded
    // with zeros beyond the data. A rotated rectangle raises
    // expt_cProgramException.
    darr_c2DArray Selection(rnge_c2DRange const& range, rnge_eIndexSelect rule) const;
    darr_c2DArray Selection(double x0, double y0, double x1, double y1, rnge_eIndexSelect rule) const;

    // The column at X index i (running along Y) and the row at Y index j
    // (running along X), calibrated with their axis.
    darr_c1DArray LineAtX(int i) const;
    darr_c1DArray LineAtY(int j) const;

    // The value at a physical position (no interpolation): a zero of the
    // element type outside the data.
    pnum_cNumber Value(double x, double y) const;
    // Sets the element at a physical position, growing the image with zeros
    // first when the position lies outside it.
    void SetValue(pnum_cNumber const& value, double x, double y);
    // Pastes another image at its physical place, resampled to this image's
    // steps first when they differ.
    void Set(darr_c2DArray const& other);
    double OffsetX(darr_c2DArray const& other) const;
    double OffsetY(darr_c2DArray const& other) const;
    darr_c2DArray Move(double dx, double dy) const;

    // Plain binary byte form: the X and Y calibrations (20 bytes each), then
    // the number array's own byte form.
    type_cBoolean Read(bstr_cBinary_istream& is);
    type_cBoolean Write(bstr_cBinary_ostream& os) const;

    static unsigned int DataTypeID() noexcept { return obty_2DDataArrayType; }
    static constexpr tgio_cObjectType _ObjectType{obty_2DDataArrayString, obty_2DDataArrayType};

    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;

private:
    // Range() with its ends in ascending order (they differ from Range()'s
    // only for a negative step): the extent that positions are tested
    // against and grown from.
    rnge_c2DRange Extent() const;
    darr_c2DArray Extended(rnge_c2DRange const& range, rnge_eIndexSelect rule) const;
    int ClampedIndexX(double x) const;
    int ClampedIndexY(double y) const;

    cal_c2DArrayCal m_cal;
};

DS_API darr_c2DArray conv_Convert(darr_c2DArray const& a, dtyp_cDataType type, conv_eComplexConversion mode);
