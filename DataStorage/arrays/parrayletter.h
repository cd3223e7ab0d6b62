// What the 1D and 2D run-time-typed number arrays share: the typed letter's
// element-type-generic part (type, sharing clone, raw access, the byte and
// tagged forms of its array), the one dispatch from a type code to a new
// letter, and the type and data atoms of the tagged forms. Each envelope
// keeps only what depends on its shape (counts, windows, element access).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "DataStorage/arrays/array.h"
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

// The element types that have a typed letter: the ten of dtyp_Element, and
// plain char, which is code 4 bit for bit as signed char is. A caller's char
// array is wrapped as it is, sharing its storage; letters the library makes
// for code 4 hold signed char.
template <class T>
concept parr_Element = dtyp_TypeOf<T>() != dtyp_NoType &&
                       (std::is_same_v<T, dtyp_Element<dtyp_TypeOf<T>()>> || std::is_same_v<T, char>);

// What every letter offers whatever its shape.
class DS_API parr_cLetter {
public:
    parr_cLetter() = default;
    parr_cLetter(parr_cLetter const&) = default;
    parr_cLetter& operator=(parr_cLetter const&) = delete;
    virtual ~parr_cLetter();

    virtual dtyp_cDataType DataType() const = 0;
    // The first element; an index error when the array is empty.
    virtual void const* Data() const = 0;
    // Every element and the fill value set to the number (of this type).
    virtual void SetAll(pnum_cNumber const& value) = 0;
    // The counts and elements of the binary file form; unchanged on failure.
    virtual type_cBoolean Read(bstr_cBinary_istream& is) = 0;
    virtual type_cBoolean WriteData(tgio_cASCII_ostream& os, str_cString const& name) const = 0;
    virtual type_cBoolean WriteData(tgio_cBinary_ostream& os, unsigned short tag) const = 0;
    virtual type_cBoolean Write(bstr_cBinary_ostream& os) const = 0;
    // The current item of a tagged stream as this letter's array.
    virtual type_cBoolean ReadData(tgio_cBinary_istream& is) = 0;
    virtual type_cBoolean ReadData(tgio_cASCII_istream& is) = 0;
    // The elements for writing (unshared first; null when empty).
    virtual void* MutableData() = 0;
    // Whether the elements are plain char (code 4 like signed char, held as
    // the caller's own array).
    virtual bool HoldsPlainChar() const noexcept = 0;
};

// The part of a typed letter that does not depend on the array's shape.
// Letter is the abstract letter (parr_c1DArray or parr_c2DArray), TypedArray
// the typed array it holds, Self the final letter class.
template <class Letter, class TypedArray, class Self>
class parr_tTypedLetter : public Letter {
public:
    using Element = typename TypedArray::value_type;

    explicit parr_tTypedLetter(TypedArray const& array) : m_array(array) {}

    dtyp_cDataType DataType() const override { return dtyp_cDataType(dtyp_TypeOf<Element>()); }
    Letter* Clone() const override { return new Self(m_array); }
    void const* Data() const override {
        if (m_array.Size() == 0) arr_IndexError();
        return m_array.Data();
    }
    void SetAll(pnum_cNumber const& value) override { m_array.SetAll(ElementOf(value)); }
    type_cBoolean Read(bstr_cBinary_istream& is) override { return m_array.ReadBinary(is); }
    type_cBoolean WriteData(tgio_cASCII_ostream& os, str_cString const& name) const override {
        return os.Write(m_array, name, false);
    }
    type_cBoolean WriteData(tgio_cBinary_ostream& os, unsigned short tag) const override {
        return os.Write(m_array, tag);
    }
    type_cBoolean Write(bstr_cBinary_ostream& os) const override { return m_array.WriteBinary(os); }
    type_cBoolean ReadData(tgio_cBinary_istream& is) override { return is.Read(m_array); }
    type_cBoolean ReadData(tgio_cASCII_istream& is) override { return is.Read(m_array); }
    void* MutableData() override { return m_array.MutableData(); }
    bool HoldsPlainChar() const noexcept override { return std::is_same_v<Element, char>; }

    TypedArray const& Array() const noexcept { return m_array; }

protected:
    // src as a letter of this very class: of this type, and plain char or not
    // as this one. The envelope makes the two alike before pasting.
    static Self const& SameKind(Letter const& src) {
        if (src.DataType() != dtyp_cDataType(dtyp_TypeOf<Element>()) ||
            src.HoldsPlainChar() != std::is_same_v<Element, char>) {
            arr_IndexError();
        }
        return static_cast<Self const&>(src);
    }

    // The number's value as an element (converted if the caller passed
    // another type).
    static Element ElementOf(pnum_cNumber const& value) {
        constexpr dtyp_eDataType code = dtyp_TypeOf<Element>();
        if (value.DataType() == dtyp_cDataType(code)) return *static_cast<Element const*>(value.Data());
        pnum_cNumber const converted = conv_Convert(value, code, conv_Real);
        return *static_cast<Element const*>(converted.Data());
    }

    TypedArray m_array;
};

namespace parr_detail {

// The letter of `type` holding a typed array built from `shape...` and
// either the elements at `data` or `init`; an expt_cProgramException at
// (file, line) for a code outside 1..10.
template <class Letter, template <class> class Typed, template <class> class Array, class... Shape>
Letter* MakeLetter(dtyp_cDataType type, void const* data, arr_eInit init, char const* file, int line,
                   Shape... shape) {
    return dtyp_Dispatch(
        type,
        [&](auto tag) -> Letter* {
            using T = typename decltype(tag)::type;
            if (data) return new Typed<T>(Array<T>(shape..., static_cast<T const*>(data)));
            return new Typed<T>(Array<T>(shape..., init));
        },
        [&]() -> Letter* { throw expt_cProgramException(file, line); });
}

// The element type of a data atom: the type seen in the type atom, 8-byte
// float when there was none; invalid for a code beyond the ten types.
inline dtyp_cDataType DataAtomType(int dataType) {
    return dtyp_cDataType(static_cast<dtyp_eDataType>(dataType == 0 ? dtyp_float64 : dataType));
}

inline bool IsTypeAtom(tgio_cBinary_istream const& is) { return is.Tag() == parr_DataTypeTag; }
inline bool IsTypeAtom(tgio_cASCII_istream const& is) { return is.Name() == parr_DataTypeString; }
inline bool IsDataAtom(tgio_cBinary_istream const& is) { return is.Tag() == parr_DataTag; }
inline bool IsDataAtom(tgio_cASCII_istream const& is) { return is.Name() == parr_DataString; }

// The type atom: a code byte in binary streams, a short name in ASCII ones
// (an unknown name is read but leaves the type as it was).
inline type_cBoolean ReadTypeAtom(tgio_cBinary_istream& is, int& dataType) {
    unsigned char code = 0;
    type_cBoolean const ok = is.Read(code);
    if (ok) dataType = code;
    return ok;
}
inline type_cBoolean ReadTypeAtom(tgio_cASCII_istream& is, int& dataType) {
    str_cString name;
    type_cBoolean const ok = is.Read(name);
    dtyp_cDataType const type = dtyp_cDataType::FromShortName(name);
    if (ok && type.IsValid()) dataType = type.Type();
    return ok;
}

// The current item of a number array's read atom when it is the data atom:
// read into a new letter of the atom type (made by create(type)), adopted by
// `letter` on success. A second data atom is a program error at (file,
// line). Returns nothing when the item is not the data atom.
template <class Letter, class IStream, class Create>
std::optional<type_cBoolean> ReadDataAtom(IStream& is, Letter*& letter, int dataType, Create create,
                                          char const* file, int line) {
    if (!IsDataAtom(is)) return std::nullopt;
    if (letter) throw expt_cProgramException(file, line);
    dtyp_cDataType const type = DataAtomType(dataType);
    if (!type.IsValid()) return false;
    std::unique_ptr<Letter> fresh(create(type));
    if (!fresh->ReadData(is)) return false;
    letter = fresh.release();
    return true;
}

// The tagged forms of an envelope: the type code (a byte, or the short name)
// and the data atom.
template <class Letter>
type_cBoolean WriteTagged(tgio_cBinary_ostream& os, Letter const& letter) {
    return os.Write(static_cast<unsigned char>(letter.DataType().Type()), parr_DataTypeTag) &&
           letter.WriteData(os, parr_DataTag);
}
template <class Letter>
type_cBoolean WriteTagged(tgio_cASCII_ostream& os, Letter const& letter) {
    char const* name = letter.DataType().ShortName();
    if (!name) return false;
    return os.Write(str_cString(name), str_cString(parr_DataTypeString), false) &&
           letter.WriteData(os, str_cString(parr_DataString));
}

// The binary file form of an envelope: the type code (16 bits), then the
// letter's own count and elements.
template <class Letter>
type_cBoolean WriteBytes(bstr_cBinary_ostream& os, Letter const& letter) {
    os.WriteValue<std::uint16_t>(static_cast<std::uint16_t>(letter.DataType().Type()));
    letter.Write(os);
    return os.Good();
}

// The letter of a binary file form whose type code has been read: null for
// a code beyond the ten types or for a refused or short letter.
template <class Letter, class Create>
std::unique_ptr<Letter> ReadBytes(bstr_cBinary_istream& is, std::uint16_t code, Create create) {
    dtyp_cDataType const type(static_cast<dtyp_eDataType>(code));
    if (!type.IsValid()) return nullptr;
    std::unique_ptr<Letter> letter(create(type));
    if (!letter->Read(is) || !is.Good()) return nullptr;
    return letter;
}

// A copy of an optional letter (the read atoms' copies hold clones).
template <class Letter>
Letter* CloneOrNull(Letter const* letter) {
    return letter ? letter->Clone() : nullptr;
}

}  // namespace parr_detail
