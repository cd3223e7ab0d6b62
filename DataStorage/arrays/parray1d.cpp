/*
 * Implements the envelope parr_c1DNumberArray, which owns one letter made by CreateLetter and
 * swaps in replacement letters through Adopt, which deletes the old one. Most writes of a
 * different type first widen the array to dtyp_Max of both types with Convert, which reassigns the
 * result of conv_Convert and so replaces the letter. The binary file form reads a 16-bit type code
 * and passes the rest to parr_detail::ReadBytes. The tagged forms collect atoms in an sParrayData
 * and adopt its letter only after a successful read, so a failed read leaves the array as it was.
 */
#include "DataStorage/arrays/parray1d.h"

#include <cstdint>
#include <memory>

namespace {

// Passed, each time with a fixed number, to MakeLetter and ReadDataAtom.
constexpr char kFile[] = "DataStorage/parray1d";

using LetterPtr = std::unique_ptr<parr_c1DArray>;

}  // namespace

parr_cLetter::~parr_cLetter() = default;

// ---- the letter factory -------------------------------------------------------

parr_c1DArray* parr_c1DNumberArray::CreateLetter(int n, dtyp_cDataType type, void const* data, arr_eInit init) {
    using parr_detail::MakeLetter;
    // The template arguments give the abstract letter, the typed letter template and the storage
    // template from which MakeLetter builds the letter of n elements for the type.
    return MakeLetter<parr_c1DArray, parr_c1DTypedNumberArray, arr_c1DNumberArray>(type, data, init, kFile, 768, n);
}

// ---- construction -------------------------------------------------------------

parr_c1DNumberArray::parr_c1DNumberArray() : m_letter(CreateLetter(0, dtyp_ubin8, nullptr)) {}

parr_c1DNumberArray::parr_c1DNumberArray(int n, pnum_cNumber const& v) : m_letter(nullptr) {
    // The letter stays in a unique_ptr until SetAll returns, so an exception frees it, and
    // m_letter is set only once the letter is complete. arr_NoInit is enough because SetAll
    // overwrites every element.
    LetterPtr letter(CreateLetter(n, v.DataType(), nullptr, arr_NoInit));
    letter->SetAll(v);
    m_letter = letter.release();
}

parr_c1DNumberArray::parr_c1DNumberArray(int n, dtyp_cDataType type, void const* data)
    : m_letter(CreateLetter(n, type, data)) {}

// A null argument becomes an empty ubin8 letter, which keeps m_letter non-null for every member
// that dereferences it.
parr_c1DNumberArray::parr_c1DNumberArray(parr_c1DArray* letter)
    : m_letter(letter ? letter : CreateLetter(0, dtyp_ubin8, nullptr)) {}

parr_c1DNumberArray::parr_c1DNumberArray(parr_c1DNumberArray const& other)
    : tgio_cTaggedStreamObject(other), m_letter(other.m_letter->Clone()) {}

parr_c1DNumberArray& parr_c1DNumberArray::operator=(parr_c1DNumberArray const& other) {
    // The clone is made before Adopt deletes the old letter, so a throwing Clone leaves this array
    // unchanged.
    if (this != &other) Adopt(other.m_letter->Clone());
    return *this;
}

parr_c1DNumberArray::~parr_c1DNumberArray() { delete m_letter; }

void parr_c1DNumberArray::Adopt(parr_c1DArray* letter) noexcept {
    delete m_letter;
    m_letter = letter;
}

// ---- writing ------------------------------------------------------------------

parr_c1DNumberArray& parr_c1DNumberArray::operator=(pnum_cNumber const& v) {
    // Same type: filled in place. Other type: a new letter with the same count replaces the old
    // one, held in a unique_ptr so a failing SetAll changes nothing.
    if (v.DataType() == DataType()) {
        m_letter->SetAll(v);
    } else {
        LetterPtr letter(CreateLetter(NumIndices(), v.DataType(), nullptr, arr_NoInit));
        letter->SetAll(v);
        Adopt(letter.release());
    }
    return *this;
}

void parr_c1DNumberArray::SetValue(pnum_cNumber const& v, int i) {
    // The unsigned casts reject negative and too-large indices in one comparison; for example, i =
    // -1 becomes the largest unsigned value. The test comes before any widening, so an ignored
    // write converts nothing.
    if (static_cast<unsigned>(i) >= static_cast<unsigned>(NumIndices())) return;
    dtyp_cDataType const common = dtyp_Max(DataType(), v.DataType());
    if (DataType() != common) Convert(common);
    // After widening, v still needs converting whenever the array's type was already the wider
    // one.
    if (v.DataType() == common) {
        m_letter->SetValue(v, i);
    } else {
        m_letter->SetValue(conv_Convert(v, common, conv_Real), i);
    }
}

void parr_c1DNumberArray::SetData(parr_c1DNumberArray const& src, rnge_c1DIndexRange const& from,
                                  rnge_c1DIndexRange const& to) {
    if (from.IsNull() && to.IsNull()) return;
    rnge_c1DIndexRange const f = from.IsNull() ? src.IndexRange() : from;
    rnge_c1DIndexRange const t = to.IsNull() ? IndexRange() : to;

    // Both ranges are checked before the array changes in any way.
    int count = arr_detail::Span(t.StartIndexX(), t.EndIndexX());
    // Span returns -1 for a range that stands for this array's whole count.
    if (count == -1) count = NumIndices();
    if (count == 0) return;
    int const start = f.StartIndexX();
    // Wide keeps the sums from overflowing int. Example: with start 8, count 5 and a 10-element
    // source, 8 + 5 = 13 > 10, so this is an index error.
    if (count < 0 || start < 0 || start >= src.NumIndices() || arr_detail::Wide(start) + count > src.NumIndices() ||
        t.StartIndexX() < 0 || arr_detail::Wide(t.StartIndexX()) + count > NumIndices()) {
        arr_IndexError();
    }

    // The copy holds its own letter, so Convert replacing this array's letter below cannot change
    // the data still to be copied.
    parr_c1DNumberArray source(src);  // shares; stays intact if src is this array
    dtyp_cDataType const common = dtyp_Max(DataType(), src.DataType());
    if (DataType() != common) Convert(common);
    if (source.DataType() != common) source.Convert(common);
    if (source.m_letter->HoldsPlainChar() != m_letter->HoldsPlainChar()) {
        // A caller's plain char array beside a signed char one (both code
        // 4): the plain char side is copied into signed char first.
        if (source.m_letter->HoldsPlainChar()) {
            // CreateLetter copies the plain char bytes into a new letter of the common type, which
            // the typed SetData then accepts as the same kind.
            source = parr_c1DNumberArray(CreateLetter(source.NumIndices(), common, source.Data()));
        } else {
            Adopt(CreateLetter(NumIndices(), common, Data()));
        }
    }
    m_letter->SetData(*source.m_letter, f, t);
}

void parr_c1DNumberArray::SetSelection(parr_c1DNumberArray const& src, int at) {
    // The end index at + count must still fit in an int for the range built next.
    if (arr_detail::Wide(at) + src.NumIndices() > INT_MAX) arr_IndexError();
    SetData(src, rnge_c1DIndexRange::Null, rnge_c1DIndexRange(at, at + src.NumIndices()));
}

void parr_c1DNumberArray::Convert(dtyp_cDataType type) { *this = conv_Convert(*this, type, conv_Real); }

parr_c1DNumberArray parr_c1DNumberArray::GetData(rnge_c1DIndexRange const& range) const {
    // Copying the envelope clones the letter, which shares the storage.
    if (range.IsNull()) return *this;  // the whole array, sharing its storage
    return parr_c1DNumberArray(m_letter->GetData(range));
}

parr_c1DNumberArray conv_Convert(parr_c1DNumberArray const& array, dtyp_cDataType type,
                                 conv_eComplexConversion mode) {
    int const n = array.NumIndices();
    // An empty array comes back with its own type, not the requested one.
    if (array.DataType() == type || n == 0) return array;
    // arr_NoInit suffices because the conversion run writes all n elements. The run into new
    // storage is chosen when arr_StorageStartsUntouched reports untouched pages for n elements of
    // the new size.
    parr_c1DNumberArray result(parr_c1DNumberArray::CreateLetter(n, type, nullptr, arr_NoInit));
    // A result in pages nothing has touched yet is written through the cache.
    bool const untouched = arr_StorageStartsUntouched(static_cast<std::size_t>(n) * static_cast<std::size_t>(type.SizeOf()));
    (untouched ? conv_ConvertRunIntoNew : conv_ConvertRun)(array.Data(), result.m_letter->MutableData(), n,
                                                          array.DataType().Type(), type.Type(), mode);
    return result;
}

// ---- binary file form -----------------------------------------------------------

type_cBoolean parr_c1DNumberArray::Write(bstr_cBinary_ostream& os) const {
    return parr_detail::WriteBytes(os, *m_letter);
}

type_cBoolean parr_c1DNumberArray::Read(bstr_cBinary_istream& is) {
    // If the code cannot be read, the function returns before anything else is read and the array
    // is unchanged.
    std::uint16_t code = 0xFFFF;
    if (!is.ReadValue(code).Good()) return false;
    // The factory makes an empty letter of the decoded type. A null result means a bad code, bad
    // count or short stream.
    LetterPtr letter = parr_detail::ReadBytes<parr_c1DArray>(is, code, [](dtyp_cDataType type) {
        return CreateLetter(0, type, nullptr);
    });
    if (!letter) return false;
    Adopt(letter.release());
    return true;
}

// ---- tagged forms -----------------------------------------------------------------

tgio_cObjectType const& parr_c1DNumberArray::ObjectType() const { return _ObjectType; }

type_cBoolean parr_c1DNumberArray::Write(tgio_cBinary_ostream& os) const {
    return parr_detail::WriteTagged(os, *m_letter);
}

type_cBoolean parr_c1DNumberArray::Write(tgio_cASCII_ostream& os) const {
    return parr_detail::WriteTagged(os, *m_letter);
}

template <class IStream>
type_cBoolean parr_c1DNumberArray::ReadTagged(IStream& is) {
    sParrayData data;
    // A stream that had no good data atom leaves letter null, and the array keeps its letter.
    if (!data.Read(is) || !data.letter) return false;
    Adopt(data.letter);
    // Cleared so that the destructor of data does not delete the adopted letter.
    data.letter = nullptr;
    return true;
}

type_cBoolean parr_c1DNumberArray::Read(tgio_cBinary_istream& is) { return ReadTagged(is); }

type_cBoolean parr_c1DNumberArray::Read(tgio_cASCII_istream& is) { return ReadTagged(is); }

// ---- the read atom ------------------------------------------------------------------

parr_c1DNumberArray::sParrayData::sParrayData(sParrayData const& other)
    : tgio_cTaggedStreamObject(other),
      letter(parr_detail::CloneOrNull<parr_c1DArray>(other.letter)),
      dataType(other.dataType) {}

parr_c1DNumberArray::sParrayData& parr_c1DNumberArray::sParrayData::operator=(sParrayData const& other) {
    if (this != &other) {
        // The clone comes before the delete, so a throwing clone leaves this object as it was.
        parr_c1DArray* copy = parr_detail::CloneOrNull<parr_c1DArray>(other.letter);
        delete letter;
        letter = copy;
        dataType = other.dataType;
    }
    return *this;
}

parr_c1DNumberArray::sParrayData::~sParrayData() { delete letter; }

template <class IStream>
type_cBoolean parr_c1DNumberArray::sParrayData::ReadArrayAtom(IStream& is, int line) {
    // A type atom only records dataType. Whatever ReadDataAtom does not claim as a data atom goes
    // on to the base class's ReadAtom.
    if (parr_detail::IsTypeAtom(is)) return parr_detail::ReadTypeAtom(is, dataType);
    auto const read = parr_detail::ReadDataAtom(is, letter, dataType, [](dtyp_cDataType type) {
        // Data atoms start from a zero-filled letter of the recorded type.
        return CreateLetter(0, type, nullptr, arr_ZeroFill);
    }, kFile, line);
    if (read) return *read;
    return tgio_cTaggedStreamObject::ReadAtom(is);
}

type_cBoolean parr_c1DNumberArray::sParrayData::ReadAtom(tgio_cBinary_istream& is) { return ReadArrayAtom(is, 311); }

type_cBoolean parr_c1DNumberArray::sParrayData::ReadAtom(tgio_cASCII_istream& is) { return ReadArrayAtom(is, 383); }

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr tgio_cObjectType parr_c1DNumberArray::_ObjectType;
constexpr dtyp_cDataType parr_c1DNumberArray::t1DCountArray;
constexpr dtyp_cDataType parr_c1DNumberArray::t1DValueArray;
constexpr dtyp_cDataType parr_c1DNumberArray::t1DComplexArray;
#pragma GCC diagnostic pop
