// Shared mechanics of the tagged stream forms of calibrations, positions and
// ranges: an atom is known by a binary tag and an ASCII keyword, and reading
// and writing go through the same small helpers for both stream kinds, so
// every class states its atoms once.
#pragma once

#include <cstddef>

#include "suite/tagged.h"

namespace geom_detail {

// One atom: its tag in binary streams and its keyword in ASCII streams.
struct sAtom {
    unsigned short tag;
    char const* name;
};

inline bool Is(tgio_cBinary_istream const& is, sAtom atom) { return is.Tag() == atom.tag; }
inline bool Is(tgio_cASCII_istream const& is, sAtom atom) { return is.Name() == atom.name; }

template <class T>
type_cBoolean Put(tgio_cBinary_ostream& os, T value, sAtom atom) {
    return os.Write(value, atom.tag);
}
template <class T>
type_cBoolean Put(tgio_cASCII_ostream& os, T value, sAtom atom) {
    return os.Write(value, str_cString(atom.name), false);
}

// Writes the values under their atoms in order and stops at the first
// failure.
template <class OStream, class T, std::size_t N>
type_cBoolean PutAll(OStream& os, sAtom const (&atoms)[N], T const (&values)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!Put(os, values[i], atoms[i])) return false;
    }
    return true;
}

// How the current item relates to a set of atoms.
enum class eClaim { NotOurs, Read, Failed };

// Reads the current item into the field of the atom it names. An item that
// names one of the atoms but does not hold a value of the field's type is a
// failure, not an unknown item.
template <class IStream, class T, std::size_t N>
eClaim Claim(IStream& is, sAtom const (&atoms)[N], T* const (&fields)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (Is(is, atoms[i])) return is.Read(*fields[i]) ? eClaim::Read : eClaim::Failed;
    }
    return eClaim::NotOurs;
}

// The item loop of an object's Read: every item is offered to `claim`
// (returning an eClaim); unknown items are skipped. True only when every item
// was read or skipped and the stream is still sound, so that a caller applies
// the values only from an undamaged object.
template <class IStream, class ClaimF>
type_cBoolean ReadItems(IStream& is, ClaimF&& claim) {
    bool ok = true;
    while (ok && is.NextItem()) {
        switch (claim()) {
            case eClaim::Read: break;
            case eClaim::Failed: ok = false; break;
            case eClaim::NotOurs: ok = is.SkipObject(); break;
        }
    }
    return ok && is.Good();
}

}  // namespace geom_detail
