// The one-dimensional number array whose element type is chosen at run time:
// an envelope (parr_c1DNumberArray) owning one letter, the typed letter
// parr_c1DTypedNumberArray<T> that holds an arr_c1DNumberArray<T>. Copies
// share element storage until one of them is written. A write of a value of
// another type first widens the whole array to the common type (dtyp_Max)
// through the conversion engine.
#pragma once

#include <type_traits>

#include "DataStorage/arrays/array.h"
#include "DataStorage/arrays/parrayletter.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/numeric/convert.h"
#include "DataStorage/numeric/datatype.h"
#include "DataStorage/numeric/pnumber.h"
#include "suite/binstream.h"
#include "suite/constants.h"
#include "suite/exceptions.h"
#include "suite/export.h"
#include "suite/strings.h"
#include "suite/tagged.h"
#include "suite/types.h"

class parr_c1DNumberArray;

// The abstract letter.
class DS_API parr_c1DArray : public parr_cLetter {
public:
    // A new letter sharing this one's storage (constant time).
    virtual parr_c1DArray* Clone() const = 0;
    virtual int NumIndices() const = 0;
    // Element i as a number; an index error outside 0..count-1. A complex
    // element with a zero imaginary part comes back as a real number.
    virtual pnum_cNumber Value(int i) const = 0;
    // Element i set to the number (of this type); ignored outside
    // 0..count-1.
    virtual void SetValue(pnum_cNumber const& value, int i) = 0;
    // A new letter holding the window start..end-1 (positions outside take
    // the fill value); an index error for an empty range.
    virtual parr_c1DArray* GetData(rnge_c1DIndexRange const& range) const = 0;
    // Copies to.end - to.start elements of src (of this type) from
    // from.start to to.start. A count of -1 stands for this array's count.
    virtual void SetData(parr_c1DArray const& src, rnge_c1DIndexRange const& from, rnge_c1DIndexRange const& to) = 0;
};

// The letter of element type T.
template <parr_Element T>
class parr_c1DTypedNumberArray final
    : public parr_tTypedLetter<parr_c1DArray, arr_c1DNumberArray<T>, parr_c1DTypedNumberArray<T>> {
    using Base = parr_tTypedLetter<parr_c1DArray, arr_c1DNumberArray<T>, parr_c1DTypedNumberArray<T>>;
    using Base::m_array;

public:
    using Base::Base;

    int NumIndices() const override { return m_array.Size(); }
    pnum_cNumber Value(int i) const override { return pnum_cNumber(m_array[i]); }
    void SetValue(pnum_cNumber const& value, int i) override {
        if (static_cast<unsigned>(i) >= static_cast<unsigned>(m_array.Size())) return;
        m_array.SetValue(i, Base::ElementOf(value));
    }
    parr_c1DArray* GetData(rnge_c1DIndexRange const& range) const override {
        if (range.EndIndexX() <= range.StartIndexX()) arr_IndexError();
        return new parr_c1DTypedNumberArray(m_array.SubArray(range.StartIndexX(), range.EndIndexX() - 1));
    }
    void SetData(parr_c1DArray const& src, rnge_c1DIndexRange const& from, rnge_c1DIndexRange const& to) override {
        auto const& source = Base::SameKind(src).m_array;  // the envelope converts first
        int count = arr_detail::Span(to.StartIndexX(), to.EndIndexX());
        if (count == -1) count = m_array.Size();
        if (count == 0) return;
        int const start = from.StartIndexX();
        if (count < 0 || start >= source.Size() || arr_detail::Wide(start) + count > source.Size()) arr_IndexError();
        m_array.CopyIn(source, count, start, to.StartIndexX());
    }
};

class DS_API parr_c1DNumberArray : public tgio_cTaggedStreamObject {
public:
    // The read atom of the tagged forms: collects the element type and the
    // data atom of a number array. An owner reading a number array as part
    // of its own object offers each atom to ReadAtom and afterwards adopts a
    // Clone() of `letter` (null when no data atom was read successfully).
    struct DS_API sParrayData : public tgio_cTaggedStreamObject {
        sParrayData() = default;
        // Copies hold a clone of the letter, never the same one.
        sParrayData(sParrayData const& other);
        sParrayData& operator=(sParrayData const& other);
        ~sParrayData() override;

        type_cBoolean ReadAtom(tgio_cBinary_istream& is) override;
        type_cBoolean ReadAtom(tgio_cASCII_istream& is) override;

    private:
        template <class IStream>
        type_cBoolean ReadArrayAtom(IStream& is, int line);

    public:
        parr_c1DArray* letter = nullptr;  // owned
        int dataType = 0;                 // 0: no type atom seen (reads as 8-byte float)
    };

    // An empty array of type 1 (1-byte unsigned integer).
    parr_c1DNumberArray();
    // n elements of v's type, all equal to v.
    parr_c1DNumberArray(int n, pnum_cNumber const& v);
    // n elements of the given type copied from data, or zero when data is
    // null. An expt_cProgramException for a code outside 1..10.
    parr_c1DNumberArray(int n, dtyp_cDataType type, void const* data);
    // Shares the typed array's storage and fill value.
    template <parr_Element T>
    parr_c1DNumberArray(arr_c1DNumberArray<T> const& array) : m_letter(new parr_c1DTypedNumberArray<T>(array)) {}
    // Adopts the letter.
    explicit parr_c1DNumberArray(parr_c1DArray* letter);
    parr_c1DNumberArray(parr_c1DNumberArray const& other);
    parr_c1DNumberArray& operator=(parr_c1DNumberArray const& other);
    ~parr_c1DNumberArray() override;

    // ---- queries
    dtyp_cDataType DataType() const { return m_letter->DataType(); }
    type_cBoolean IsComplex() const { return DataType().IsComplex(); }
    type_cBoolean IsReal() const { return DataType().IsReal(); }
    // Bytes of all elements.
    int SizeOf() const { return DataType().SizeOf() * NumIndices(); }
    void const* Data() const { return m_letter->Data(); }
    int NumIndices() const { return m_letter->NumIndices(); }
    int NumIndicesX() const { return NumIndices(); }
    int Dimension() const noexcept { return 1; }
    rnge_c1DIndexRange IndexRange() const { return rnge_c1DIndexRange(0, NumIndices()); }
    pnum_cNumber Value(int i) const { return m_letter->Value(i); }
    parr_c1DArray const& Letter() const noexcept { return *m_letter; }

    // ---- writing
    // v of the array's type: every element v; otherwise the array becomes
    // an array of v's type with the same count, every element v.
    parr_c1DNumberArray& operator=(pnum_cNumber const& v);
    // Element i set to v, first widening the array to dtyp_Max of the two
    // types. An i outside the array is ignored (and widens nothing).
    void SetValue(pnum_cNumber const& v, int i);
    // Copies to.end - to.start elements of src from from.start to to.start
    // (Null: the whole source, the whole array; both Null: nothing), widening
    // the array to the common type. The ranges are checked before anything
    // changes.
    void SetData(parr_c1DNumberArray const& src, rnge_c1DIndexRange const& from, rnge_c1DIndexRange const& to);
    // src pasted whole at position at.
    void SetSelection(parr_c1DNumberArray const& src, int at);
    // The array converted to the type (a complex array keeps real parts).
    void Convert(dtyp_cDataType type);

    // ---- windows
    // Elements start..end-1 of the range (Null: the whole array) as a new
    // array; positions outside take the fill value. An empty range is an
    // index error.
    parr_c1DNumberArray GetData(rnge_c1DIndexRange const& range) const;
    parr_c1DNumberArray Selection(rnge_c1DIndexRange const& range) const { return GetData(range); }
    parr_c1DNumberArray Selection(int start, int end) const { return GetData(rnge_c1DIndexRange(start, end)); }

    // ---- streams
    // Binary file form: type (16 bits), count (32 bits), elements.
    type_cBoolean Write(bstr_cBinary_ostream& os) const;
    // Reads the binary file form (any of the ten types); false and unchanged
    // on a bad type, a negative or too large count, or a short stream.
    type_cBoolean Read(bstr_cBinary_istream& is);

    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;
    // The tagged forms, read through an sParrayData; unchanged on failure.
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;

    static constexpr tgio_cObjectType _ObjectType{obty_1DParrayString, obty_1DParrayType};
    static constexpr dtyp_cDataType t1DCountArray{dtyp_sbin32};
    static constexpr dtyp_cDataType t1DValueArray{dtyp_float64};
    static constexpr dtyp_cDataType t1DComplexArray{dtyp_complex128};

private:
    friend DS_API parr_c1DNumberArray conv_Convert(parr_c1DNumberArray const&, dtyp_cDataType,
                                                   conv_eComplexConversion);
    // The letter of the type with n elements, copied from data, or zero
    // (init arr_ZeroFill) or left for the caller to overwrite (arr_NoInit).
    static parr_c1DArray* CreateLetter(int n, dtyp_cDataType type, void const* data, arr_eInit init = arr_ZeroFill);
    void Adopt(parr_c1DArray* letter) noexcept;
    template <class IStream>
    type_cBoolean ReadTagged(IStream& is);

    parr_c1DArray* m_letter;
};

// The array converted to the type, elements through the conversion engine;
// a copy when the type is the same or the array is empty (which keeps its
// own type).
DS_API parr_c1DNumberArray conv_Convert(parr_c1DNumberArray const& array, dtyp_cDataType type,
                                        conv_eComplexConversion mode);
