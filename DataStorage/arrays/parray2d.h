// The two-dimensional number array whose element type is chosen at run time
// (an image or any other grid of numbers): the twin of parr_c1DNumberArray,
// an envelope owning one typed letter that holds an arr_c2DNumberArray<T>.
// Elements are stored row by row: element (x, y) is element y * NumIndicesX()
// + x. Single-element access checks only that flat index.
#pragma once

#include "DataStorage/arrays/array.h"
#include "DataStorage/arrays/parray1d.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/numeric/convert.h"
#include "DataStorage/numeric/datatype.h"
#include "DataStorage/numeric/pnumber.h"
#include "suite/binstream.h"
#include "suite/constants.h"
#include "suite/export.h"
#include "suite/tagged.h"

class DS_API parr_c2DArray : public parr_cLetter {
public:
    virtual parr_c2DArray* Clone() const = 0;
    virtual int NumIndicesX() const = 0;
    virtual int NumIndicesY() const = 0;
    // An index error when y * numX + x lies outside the array.
    virtual pnum_cNumber Value(int x, int y) const = 0;
    virtual void SetValue(pnum_cNumber const& value, int x, int y) = 0;
    virtual parr_c2DArray* GetData(rnge_c2DIndexRange const& range) const = 0;
    // Copies the rectangle of to's size from (from.startX, from.startY) of
    // src (of this type) to (to.startX, to.startY); a count of -1 on an axis
    // stands for this array's size on it. Both rectangles are checked before
    // anything is written.
    virtual void SetData(parr_c2DArray const& src, rnge_c2DIndexRange const& from, rnge_c2DIndexRange const& to) = 0;
    virtual parr_c1DNumberArray Column(int x) const = 0;
    virtual parr_c1DNumberArray Row(int y) const = 0;
};

template <parr_Element T>
class parr_c2DTypedNumberArray final
    : public parr_tTypedLetter<parr_c2DArray, arr_c2DNumberArray<T>, parr_c2DTypedNumberArray<T>> {
    using Base = parr_tTypedLetter<parr_c2DArray, arr_c2DNumberArray<T>, parr_c2DTypedNumberArray<T>>;
    using Base::m_array;

public:
    using Base::Base;

    int NumIndicesX() const override { return m_array.NumX(); }
    int NumIndicesY() const override { return m_array.NumY(); }
    pnum_cNumber Value(int x, int y) const override { return pnum_cNumber(m_array(x, y)); }
    void SetValue(pnum_cNumber const& value, int x, int y) override { m_array.SetValue(x, y, Base::ElementOf(value)); }
    parr_c2DArray* GetData(rnge_c2DIndexRange const& r) const override {
        if (r.EndIndexX() <= r.StartIndexX() || r.EndIndexY() <= r.StartIndexY()) arr_IndexError();
        return new parr_c2DTypedNumberArray(
            m_array.SubArray(r.StartIndexX(), r.StartIndexY(), r.EndIndexX() - 1, r.EndIndexY() - 1));
    }
    void SetData(parr_c2DArray const& src, rnge_c2DIndexRange const& from, rnge_c2DIndexRange const& to) override {
        auto const& source = Base::SameKind(src).m_array;  // the envelope converts first
        int countX = arr_detail::Span(to.StartIndexX(), to.EndIndexX());
        int countY = arr_detail::Span(to.StartIndexY(), to.EndIndexY());
        if (countX == -1) countX = m_array.NumX();
        if (countY == -1) countY = m_array.NumY();
        if (countX == 0 || countY == 0) return;
        m_array.CopyRect(source, from.StartIndexX(), from.StartIndexY(), countX, countY, to.StartIndexX(),
                         to.StartIndexY());
    }
    parr_c1DNumberArray Column(int x) const override { return parr_c1DNumberArray(m_array.Column(x)); }
    parr_c1DNumberArray Row(int y) const override { return parr_c1DNumberArray(m_array.Row(y)); }
};

class DS_API parr_c2DNumberArray : public tgio_cTaggedStreamObject {
public:
    // The read atom of the tagged forms (as parr_c1DNumberArray::sParrayData).
    struct DS_API sParrayData : public tgio_cTaggedStreamObject {
        sParrayData() = default;
        sParrayData(sParrayData const& other);
        sParrayData& operator=(sParrayData const& other);
        ~sParrayData() override;

        type_cBoolean ReadAtom(tgio_cBinary_istream& is) override;
        type_cBoolean ReadAtom(tgio_cASCII_istream& is) override;

    private:
        template <class IStream>
        type_cBoolean ReadArrayAtom(IStream& is, int line);

    public:
        parr_c2DArray* letter = nullptr;  // owned
        int dataType = 0;                 // 0: no type atom seen (reads as 8-byte float)
    };

    // A 0 × 0 array of type 1.
    parr_c2DNumberArray();
    // numX × numY elements of v's type, all equal to v.
    parr_c2DNumberArray(int numX, int numY, pnum_cNumber const& v);
    // numX × numY elements of the type read row by row from data, or zero
    // when data is null.
    parr_c2DNumberArray(int numX, int numY, dtyp_cDataType type, void const* data);
    template <parr_Element T>
    parr_c2DNumberArray(arr_c2DNumberArray<T> const& array) : m_letter(new parr_c2DTypedNumberArray<T>(array)) {}
    explicit parr_c2DNumberArray(parr_c2DArray* letter);
    parr_c2DNumberArray(parr_c2DNumberArray const& other);
    parr_c2DNumberArray& operator=(parr_c2DNumberArray const& other);
    ~parr_c2DNumberArray() override;

    // ---- queries
    dtyp_cDataType DataType() const { return m_letter->DataType(); }
    type_cBoolean IsComplex() const { return DataType().IsComplex(); }
    type_cBoolean IsReal() const { return DataType().IsReal(); }
    int SizeOf() const { return DataType().SizeOf() * NumIndices(); }
    void const* Data() const { return m_letter->Data(); }
    int NumIndicesX() const { return m_letter->NumIndicesX(); }
    int NumIndicesY() const { return m_letter->NumIndicesY(); }
    int NumIndices() const { return NumIndicesX() * NumIndicesY(); }
    int Dimension() const noexcept { return 2; }
    rnge_c2DIndexRange IndexRange() const { return rnge_c2DIndexRange(0, 0, NumIndicesX(), NumIndicesY()); }
    pnum_cNumber Value(int x, int y) const { return m_letter->Value(x, y); }
    parr_c1DNumberArray Row(int y) const { return m_letter->Row(y); }
    parr_c1DNumberArray Column(int x) const { return m_letter->Column(x); }
    parr_c2DArray const& Letter() const noexcept { return *m_letter; }

    // ---- writing
    parr_c2DNumberArray& operator=(pnum_cNumber const& v);
    // Element (x, y) set to v, first widening the array to dtyp_Max of the
    // two types; an index error (before anything changes) when y * numX + x
    // lies outside the array.
    void SetValue(pnum_cNumber const& v, int x, int y);
    // Copies the rectangle of to's size from from's corner of src to to's
    // corner (Null: the whole source, the whole array; both Null: nothing),
    // widening the array to the common type. Both rectangles are checked
    // before anything changes.
    void SetData(parr_c2DNumberArray const& src, rnge_c2DIndexRange const& from, rnge_c2DIndexRange const& to);
    // src pasted whole with its corner at (x, y).
    void SetSelection(parr_c2DNumberArray const& src, int x, int y);
    void Convert(dtyp_cDataType type);

    // ---- windows
    parr_c2DNumberArray GetData(rnge_c2DIndexRange const& range) const;
    parr_c2DNumberArray Selection(rnge_c2DIndexRange const& range) const { return GetData(range); }
    parr_c2DNumberArray Selection(int x1, int y1, int x2, int y2) const {
        return GetData(rnge_c2DIndexRange(x1, y1, x2, y2));
    }

    // ---- streams
    // Binary file form: type (16 bits), numX, numY (32 bits each), elements
    // row by row.
    type_cBoolean Write(bstr_cBinary_ostream& os) const;
    // Also accepts the prefix flfm_LittleEndian, flfm_BinaryImageID before
    // the type. False and unchanged on a bad type or size or a short stream.
    type_cBoolean Read(bstr_cBinary_istream& is);

    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;

    static constexpr tgio_cObjectType _ObjectType{obty_2DParrayString, obty_2DParrayType};
    static constexpr dtyp_cDataType t2DCountArray{dtyp_sbin32};
    static constexpr dtyp_cDataType t2DValueArray{dtyp_float32};
    static constexpr dtyp_cDataType t2DComplexArray{dtyp_complex64};

private:
    friend DS_API parr_c2DNumberArray conv_Convert(parr_c2DNumberArray const&, dtyp_cDataType,
                                                   conv_eComplexConversion);
    static parr_c2DArray* CreateLetter(int numX, int numY, dtyp_cDataType type, void const* data,
                                       arr_eInit init = arr_ZeroFill);
    void Adopt(parr_c2DArray* letter) noexcept;
    template <class IStream>
    type_cBoolean ReadTagged(IStream& is);

    parr_c2DArray* m_letter;
};

DS_API parr_c2DNumberArray conv_Convert(parr_c2DNumberArray const& array, dtyp_cDataType type,
                                        conv_eComplexConversion mode);
