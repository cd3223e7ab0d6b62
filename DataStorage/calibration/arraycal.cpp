/*
 * Reads and writes both calibration classes as tagged stream objects. Each axis is three atoms:
 * offset, delta and calibration index. ReadItems collects them into a fresh sAxisData through the
 * shared item loop, and copies the axes into the object only after the loop succeeds, so a failed
 * read leaves the object as it was. WriteItems puts each axis's atoms in order, X before Y. The
 * ASCII and binary overloads forward to the same templates, and the atom helpers choose tag or
 * keyword.
 */
#include "DataStorage/calibration/arraycal.h"

#include "DataStorage/calibration/atoms.h"
#include "suite/constants.h"

using geom_detail::sAtom;

namespace {

// The calibration atoms belong to this library; their tags and keywords are
// fixed here.
constexpr sAtom kOffsetX{0x0100, "OffsetX"};
constexpr sAtom kOffsetY{0x0110, "OffsetY"};
constexpr sAtom kDeltaX{0x0120, "DeltaX"};
constexpr sAtom kDeltaY{0x0130, "DeltaY"};
constexpr sAtom kCalIndexX{0x0140, "CalIndexX"};
constexpr sAtom kCalIndexY{0x0150, "CalIndexY"};

// One axis while it is read: starts from (0, 1, 0), not from the object.
struct sAxisData {
    // Because reading starts from these defaults, a stream that lacks DeltaX gives delta 1, even
    // if the object held delta 5 before the read.
    double offset = 0.0;
    double delta = 1.0;
    int calIndex = 0;

    cal_cArrayCal Axis() const {
        cal_cArrayCal axis;
        axis.SetOffset(offset);
        axis.SetDelta(delta);
        axis.SetCalIndex(calIndex);
        return axis;
    }
};

template <class IStream>
geom_detail::eClaim ClaimAxis(IStream& is, sAxisData& axis, sAtom offset, sAtom delta, sAtom calIndex) {
    using geom_detail::eClaim;
    // The atoms are tested in order: offset, then delta, then index. If the value of a matching
    // item fails to read, the result is Failed and the whole read fails instead of skipping the
    // item. If an atom appears twice, the later value overwrites the earlier one.
    if (geom_detail::Is(is, offset)) return is.Read(axis.offset) ? eClaim::Read : eClaim::Failed;
    if (geom_detail::Is(is, delta)) return is.Read(axis.delta) ? eClaim::Read : eClaim::Failed;
    if (geom_detail::Is(is, calIndex)) return is.Read(axis.calIndex) ? eClaim::Read : eClaim::Failed;
    return eClaim::NotOurs;
}

template <class OStream>
type_cBoolean WriteAxis(OStream& os, cal_cArrayCal const& axis, sAtom offset, sAtom delta, sAtom calIndex) {
    // && stops at the first failed Put, so the remaining atoms of the axis are not written.
    return geom_detail::Put(os, axis.Offset(), offset) && geom_detail::Put(os, axis.Delta(), delta) &&
           geom_detail::Put(os, axis.CalIndex(), calIndex);
}

}  // namespace

// ---- cal_c1DArrayCal ---------------------------------------------------------

constinit cal_c1DArrayCal const cal_c1DArrayCal::Default;
// Default and Null hold the same values; only Null's address makes IsNull true.
constinit cal_c1DArrayCal const cal_c1DArrayCal::Null;
constinit tgio_cObjectType const cal_c1DArrayCal::_ObjectType(obty_1DCalString, obty_1DCalType);

tgio_cObjectType const& cal_c1DArrayCal::ObjectType() const { return _ObjectType; }

template <class IStream>
type_cBoolean cal_c1DArrayCal::ReadItems(IStream& is) {
    sAxisData x;
    if (!geom_detail::ReadItems(is, [&] { return ClaimAxis(is, x, kOffsetX, kDeltaX, kCalIndexX); })) return false;
    // This is reached only when the loop read or skipped every item and the stream is still good.
    m_x = x.Axis();
    return true;
}

template <class OStream>
type_cBoolean cal_c1DArrayCal::WriteItems(OStream& os) const {
    return WriteAxis(os, m_x, kOffsetX, kDeltaX, kCalIndexX);
}

// Both stream kinds share one template, so the two formats cannot drift apart in which atoms they
// carry.
type_cBoolean cal_c1DArrayCal::Read(tgio_cASCII_istream& is) { return ReadItems(is); }
type_cBoolean cal_c1DArrayCal::Read(tgio_cBinary_istream& is) { return ReadItems(is); }
type_cBoolean cal_c1DArrayCal::Write(tgio_cASCII_ostream& os) const { return WriteItems(os); }
type_cBoolean cal_c1DArrayCal::Write(tgio_cBinary_ostream& os) const { return WriteItems(os); }

// ---- cal_c2DArrayCal ---------------------------------------------------------

constinit cal_c2DArrayCal const cal_c2DArrayCal::Default;
constinit cal_c2DArrayCal const cal_c2DArrayCal::Null;
constinit tgio_cObjectType const cal_c2DArrayCal::_ObjectType(obty_2DCalString, obty_2DCalType);

tgio_cObjectType const& cal_c2DArrayCal::ObjectType() const { return _ObjectType; }

template <class IStream>
type_cBoolean cal_c2DArrayCal::ReadItems(IStream& is) {
    using geom_detail::eClaim;
    sAxisData x;
    sAxisData y;
    // Each item is offered to the X atoms first, then to the Y atoms. Only an item that matches
    // neither comes back NotOurs and is skipped by the loop.
    auto const claim = [&] {
        eClaim const c = ClaimAxis(is, x, kOffsetX, kDeltaX, kCalIndexX);
        return c != eClaim::NotOurs ? c : ClaimAxis(is, y, kOffsetY, kDeltaY, kCalIndexY);
    };
    if (!geom_detail::ReadItems(is, claim)) return false;
    // Both axes are assigned together, so a failure never leaves X new and Y old.
    m_x = x.Axis();
    m_y = y.Axis();
    return true;
}

template <class OStream>
type_cBoolean cal_c2DArrayCal::WriteItems(OStream& os) const {
    // Y is written only if every X atom was written.
    return WriteAxis(os, m_x, kOffsetX, kDeltaX, kCalIndexX) && WriteAxis(os, m_y, kOffsetY, kDeltaY, kCalIndexY);
}

type_cBoolean cal_c2DArrayCal::Read(tgio_cASCII_istream& is) { return ReadItems(is); }
type_cBoolean cal_c2DArrayCal::Read(tgio_cBinary_istream& is) { return ReadItems(is); }
type_cBoolean cal_c2DArrayCal::Write(tgio_cASCII_ostream& os) const { return WriteItems(os); }
type_cBoolean cal_c2DArrayCal::Write(tgio_cBinary_ostream& os) const { return WriteItems(os); }

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr double cal_cArrayCal::RoundFactor;
#pragma GCC diagnostic pop
