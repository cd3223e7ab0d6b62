/*
 * Implements the envelope for a two-dimensional number array whose element type is picked at run
 * time. Each parr_c2DNumberArray owns exactly one letter in m_letter, made by CreateLetter from a
 * type code and replaced through Adopt, which deletes the old one. Writes that mix types first
 * widen this array to dtyp_Max of the two types through Convert, which builds a converted array
 * and assigns it back. Binary and tagged reads build a complete new letter and adopt it only on
 * success, so a failed read leaves the array as it was.
 */
#include "DataStorage/arrays/parray2d.h"

#include <cstdint>
#include <memory>

namespace {

// The file name given to expt_cProgramException, paired with the line number passed at each call
// site.
constexpr char kFile[] = "DataStorage/parray2d";

using LetterPtr = std::unique_ptr<parr_c2DArray>;

}  // namespace

// ---- the letter factory -------------------------------------------------------

parr_c2DArray* parr_c2DNumberArray::CreateLetter(int numX, int numY, dtyp_cDataType type, void const* data,
                                                 arr_eInit init) {
    using parr_detail::MakeLetter;
    // A type code outside the ten types throws at (kFile, 815); when data is non-null the elements
    // are read from it and init is ignored.
    return MakeLetter<parr_c2DArray, parr_c2DTypedNumberArray, arr_c2DNumberArray>(type, data, init, kFile, 815, numX,
                                                                                    numY);
}

// ---- construction -------------------------------------------------------------

parr_c2DNumberArray::parr_c2DNumberArray() : m_letter(CreateLetter(0, 0, dtyp_ubin8, nullptr)) {}

parr_c2DNumberArray::parr_c2DNumberArray(int numX, int numY, pnum_cNumber const& v) : m_letter(nullptr) {
    // Built uninitialised and held by a unique_ptr, so a throw from SetAll frees it; m_letter
    // takes the letter only once it is filled.
    LetterPtr letter(CreateLetter(numX, numY, v.DataType(), nullptr, arr_NoInit));
    letter->SetAll(v);
    m_letter = letter.release();
}

parr_c2DNumberArray::parr_c2DNumberArray(int numX, int numY, dtyp_cDataType type, void const* data)
    : m_letter(CreateLetter(numX, numY, type, data)) {}

// A null letter gives the empty default array instead, so m_letter is never null.
parr_c2DNumberArray::parr_c2DNumberArray(parr_c2DArray* letter)
    : m_letter(letter ? letter : CreateLetter(0, 0, dtyp_ubin8, nullptr)) {}

parr_c2DNumberArray::parr_c2DNumberArray(parr_c2DNumberArray const& other)
    : tgio_cTaggedStreamObject(other), m_letter(other.m_letter->Clone()) {}

parr_c2DNumberArray& parr_c2DNumberArray::operator=(parr_c2DNumberArray const& other) {
    // Clone runs before Adopt deletes the old letter, and Adopt cannot throw, so a failing Clone
    // leaves this array unchanged.
    if (this != &other) Adopt(other.m_letter->Clone());
    return *this;
}

parr_c2DNumberArray::~parr_c2DNumberArray() { delete m_letter; }

// Callers must pass a letter other than the current one, which is deleted here.
void parr_c2DNumberArray::Adopt(parr_c2DArray* letter) noexcept {
    delete m_letter;
    m_letter = letter;
}

// ---- writing ------------------------------------------------------------------

parr_c2DNumberArray& parr_c2DNumberArray::operator=(pnum_cNumber const& v) {
    // Same type: fill in place. Otherwise a new letter of v's type and shape replaces the old, so
    // the array takes v's type even when it is narrower, unlike SetValue.
    if (v.DataType() == DataType()) {
        m_letter->SetAll(v);
    } else {
        LetterPtr letter(CreateLetter(NumIndicesX(), NumIndicesY(), v.DataType(), nullptr, arr_NoInit));
        letter->SetAll(v);
        Adopt(letter.release());
    }
    return *this;
}

void parr_c2DNumberArray::SetValue(pnum_cNumber const& v, int x, int y) {
    // Only the flat index is checked: on a 4 × 3 array (5, 0) gives k = 5 and passes though x lies
    // past the row, while (0, 3) gives 12 and fails. Wide keeps y * numX from overflowing int.
    std::int64_t const k = arr_detail::Wide(y) * NumIndicesX() + x;
    if (k < 0 || k >= NumIndices()) arr_IndexError();
    // Widening comes after the index check, so a bad index leaves the type unchanged.
    dtyp_cDataType const common = dtyp_Max(DataType(), v.DataType());
    if (DataType() != common) Convert(common);
    if (v.DataType() == common) {
        m_letter->SetValue(v, x, y);
    } else {
        // v is the narrower side here and is converted to the common type.
        m_letter->SetValue(conv_Convert(v, common, conv_Real), x, y);
    }
}

void parr_c2DNumberArray::SetData(parr_c2DNumberArray const& src, rnge_c2DIndexRange const& from,
                                  rnge_c2DIndexRange const& to) {
    if (from.IsNull() && to.IsNull()) return;
    rnge_c2DIndexRange const f = from.IsNull() ? src.IndexRange() : from;
    rnge_c2DIndexRange const t = to.IsNull() ? IndexRange() : to;

    // Both rectangles are checked before the array changes in any way.
    int countX = arr_detail::Span(t.StartIndexX(), t.EndIndexX());
    int countY = arr_detail::Span(t.StartIndexY(), t.EndIndexY());
    // A span of -1 stands for this array's whole axis.
    if (countX == -1) countX = NumIndicesX();
    if (countY == -1) countY = NumIndicesY();
    if (countX == 0 || countY == 0) return;
    using arr_detail::Wide;
    // All bounds are checked in 64 bits before any conversion. Example: a 3-wide rectangle from x
    // = 2 of a 4-wide source fails, as 2 + 3 > 4.
    if (countX < 0 || countY < 0 || f.StartIndexX() < 0 || f.StartIndexY() < 0 ||
        Wide(f.StartIndexX()) + countX > src.NumIndicesX() || Wide(f.StartIndexY()) + countY > src.NumIndicesY() ||
        t.StartIndexX() < 0 || t.StartIndexY() < 0 || Wide(t.StartIndexX()) + countX > NumIndicesX() ||
        Wide(t.StartIndexY()) + countY > NumIndicesY()) {
        arr_IndexError();
    }

    // Converting source below replaces only source's own letter, never src's.
    parr_c2DNumberArray source(src);  // shares; stays intact if src is this array
    dtyp_cDataType const common = dtyp_Max(DataType(), src.DataType());
    if (DataType() != common) Convert(common);
    if (source.DataType() != common) source.Convert(common);
    if (source.m_letter->HoldsPlainChar() != m_letter->HoldsPlainChar()) {
        // A caller's plain char array beside a signed char one (both code
        // 4): the plain char side is copied into signed char first.
        if (source.m_letter->HoldsPlainChar()) {
            // Re-reading the elements through CreateLetter gives a library letter, which holds
            // signed char for code 4.
            source = parr_c2DNumberArray(
                CreateLetter(source.NumIndicesX(), source.NumIndicesY(), common, source.Data()));
        } else {
            // This array's plain char elements are re-read the same way into a signed char letter.
            Adopt(CreateLetter(NumIndicesX(), NumIndicesY(), common, Data()));
        }
    }
    // Both letters now have the same type and char kind, as the letter's SameKind requires.
    m_letter->SetData(*source.m_letter, f, t);
}

void parr_c2DNumberArray::SetSelection(parr_c2DNumberArray const& src, int x, int y) {
    // Checked in 64 bits so that x + numX and y + numY below cannot overflow int.
    if (arr_detail::Wide(x) + src.NumIndicesX() > INT_MAX || arr_detail::Wide(y) + src.NumIndicesY() > INT_MAX) {
        arr_IndexError();
    }
    // The destination ends are exclusive: (x, y) to (x + numX, y + numY) covers exactly src's
    // size.
    SetData(src, rnge_c2DIndexRange::Null,
            rnge_c2DIndexRange(x, y, x + src.NumIndicesX(), y + src.NumIndicesY()));
}

// The converted array is assigned, so its letter is cloned into this one.
void parr_c2DNumberArray::Convert(dtyp_cDataType type) { *this = conv_Convert(*this, type, conv_Real); }

parr_c2DNumberArray parr_c2DNumberArray::GetData(rnge_c2DIndexRange const& range) const {
    if (range.IsNull()) return *this;  // the whole array, sharing its storage
    // The letter throws an index error for a range empty on either axis; ends are exclusive.
    return parr_c2DNumberArray(m_letter->GetData(range));
}

parr_c2DNumberArray conv_Convert(parr_c2DNumberArray const& array, dtyp_cDataType type,
                                 conv_eComplexConversion mode) {
    int const n = array.NumIndices();
    // The same type or an empty array returns a plain copy.
    if (array.DataType() == type || n == 0) return array;
    // Left uninitialised, as every element is written by the conversion run below.
    parr_c2DNumberArray result(parr_c2DNumberArray::CreateLetter(array.NumIndicesX(), array.NumIndicesY(), type,
                                                                 nullptr, arr_NoInit));
    // A result in pages nothing has touched yet is written through the cache.
    bool const untouched = arr_StorageStartsUntouched(static_cast<std::size_t>(n) * static_cast<std::size_t>(type.SizeOf()));
    (untouched ? conv_ConvertRunIntoNew : conv_ConvertRun)(array.Data(), result.m_letter->MutableData(), n,
                                                          array.DataType().Type(), type.Type(), mode);
    return result;
}

// ---- binary file form -----------------------------------------------------------

type_cBoolean parr_c2DNumberArray::Write(bstr_cBinary_ostream& os) const {
    return parr_detail::WriteBytes(os, *m_letter);
}

type_cBoolean parr_c2DNumberArray::Read(bstr_cBinary_istream& is) {
    // An optional prefix: flfm_LittleEndian, flfm_BinaryImageID, then the type.
    std::uint16_t code = 0xFFFF;
    // Each value read must succeed; a short stream returns false before anything changes.
    if (!is.ReadValue(code).Good()) return false;
    if (code == flfm_LittleEndian) {
        std::uint16_t second = 0xFFFF;
        if (!is.ReadValue(second).Good()) return false;
        if (second == flfm_BinaryImageID && !is.ReadValue(code).Good()) return false;
    }
    // The letter starts 0 × 0 and reads its counts from the stream; Adopt only after success keeps
    // the array unchanged on failure.
    LetterPtr letter = parr_detail::ReadBytes<parr_c2DArray>(is, code, [](dtyp_cDataType type) {
        return CreateLetter(0, 0, type, nullptr);
    });
    if (!letter) return false;
    Adopt(letter.release());
    return true;
}

// ---- tagged forms -----------------------------------------------------------------

tgio_cObjectType const& parr_c2DNumberArray::ObjectType() const { return _ObjectType; }

type_cBoolean parr_c2DNumberArray::Write(tgio_cBinary_ostream& os) const {
    // The type atom comes before the data atom, so a reader knows the element type when the data
    // arrives.
    return parr_detail::WriteTagged(os, *m_letter);
}

type_cBoolean parr_c2DNumberArray::Write(tgio_cASCII_ostream& os) const {
    return parr_detail::WriteTagged(os, *m_letter);
}

template <class IStream>
type_cBoolean parr_c2DNumberArray::ReadTagged(IStream& is) {
    sParrayData data;
    // A stream with no data atom leaves letter null, which is refused.
    if (!data.Read(is) || !data.letter) return false;
    Adopt(data.letter);
    // Cleared so that data's destructor does not delete the adopted letter.
    data.letter = nullptr;
    return true;
}

type_cBoolean parr_c2DNumberArray::Read(tgio_cBinary_istream& is) { return ReadTagged(is); }

type_cBoolean parr_c2DNumberArray::Read(tgio_cASCII_istream& is) { return ReadTagged(is); }

// ---- the read atom ------------------------------------------------------------------

parr_c2DNumberArray::sParrayData::sParrayData(sParrayData const& other)
    : tgio_cTaggedStreamObject(other),
      letter(parr_detail::CloneOrNull<parr_c2DArray>(other.letter)),
      dataType(other.dataType) {}

parr_c2DNumberArray::sParrayData& parr_c2DNumberArray::sParrayData::operator=(sParrayData const& other) {
    if (this != &other) {
        // The clone is made before the old letter is deleted, so a throw leaves this atom as it
        // was.
        parr_c2DArray* copy = parr_detail::CloneOrNull<parr_c2DArray>(other.letter);
        delete letter;
        letter = copy;
        dataType = other.dataType;
    }
    return *this;
}

parr_c2DNumberArray::sParrayData::~sParrayData() { delete letter; }

template <class IStream>
type_cBoolean parr_c2DNumberArray::sParrayData::ReadArrayAtom(IStream& is, int line) {
    // Items that are neither the type atom nor the data atom go to the base class reader.
    if (parr_detail::IsTypeAtom(is)) return parr_detail::ReadTypeAtom(is, dataType);
    auto const read = parr_detail::ReadDataAtom(is, letter, dataType, [](dtyp_cDataType type) {
        // Without a type atom the data atom is read as 8-byte float (DataAtomType of 0).
        return CreateLetter(0, 0, type, nullptr, arr_ZeroFill);
    }, kFile, line);
    if (read) return *read;
    return tgio_cTaggedStreamObject::ReadAtom(is);
}

// 359 and 431 are the line numbers reported when a second data atom throws.
type_cBoolean parr_c2DNumberArray::sParrayData::ReadAtom(tgio_cBinary_istream& is) { return ReadArrayAtom(is, 359); }

type_cBoolean parr_c2DNumberArray::sParrayData::ReadAtom(tgio_cASCII_istream& is) { return ReadArrayAtom(is, 431); }

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr tgio_cObjectType parr_c2DNumberArray::_ObjectType;
constexpr dtyp_cDataType parr_c2DNumberArray::t2DCountArray;
constexpr dtyp_cDataType parr_c2DNumberArray::t2DValueArray;
constexpr dtyp_cDataType parr_c2DNumberArray::t2DComplexArray;
#pragma GCC diagnostic pop
