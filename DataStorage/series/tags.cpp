/*
 * Implements the time tag and the 2D position tag and their binary records. Read and Write use the
 * classic layout, while ReadRecord and WriteRecord take the layout as an argument. A record is the
 * tag type number, then the time in 4 or 8 bytes, then x and y for a 2D tag. The 2D versions first
 * run the base record and then stream the position, so reading follows the same order as writing.
 * Each class reports its own TagTypeID, which IsEqual and ReadRecord compare against.
 */
#include "DataStorage/series/tags.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "DataStorage/series/errors.h"
#include "suite/constants.h"
#include "suite/exceptions.h"

using namespace dtsr_detail::errors;

// ---- dtsr_cDataTag -----------------------------------------------------------

dtsr_cDataTag::dtsr_cDataTag(std::int64_t time) : m_time(time) {}

dtsr_cDataTag::~dtsr_cDataTag() = default;

// Only the time is copied; the 2D override adds the position.
void dtsr_cDataTag::SetEqual(dtsr_cDataTag const& tag) { m_time = tag.m_time; }

type_cBoolean dtsr_cDataTag::IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const {
    // TagTypeID is virtual, so a base tag never equals a 2D tag, in either direction.
    if (tag.TagTypeID() != TagTypeID()) return false;
    return bCompareTime ? m_time == tag.m_time : true;
}

namespace {

// 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC in seconds since 1970.
constexpr std::int64_t kFirstLargeTime = -62135596800;
constexpr std::int64_t kLastLargeTime = 253402300799;

// The error is chosen by layout. The classic message names the large layout as the way to hold
// other times.
[[noreturn]] void ThrowTimeOutOfRange(dtsr_eFileLayout layout) {
    if (layout == dtsr_eFileLayout::Classic) {
        Throw(lnTagTime,
              "Tag time out of range. The classic layout of a series file holds 1901-12-13 20:45:52 to 2038-01-19 "
              "03:14:07 UTC; the large layout holds the years 1 to 9999 (dstool convert IN OUT --large).");
    }
    Throw(lnTagTimeLarge,
          "Tag time out of range. A series file holds 0001-01-01 00:00:00 to 9999-12-31 23:59:59 UTC.");
}

}  // namespace

bool dtsr_cDataTag::bFitsLayout(std::int64_t time, dtsr_eFileLayout layout) noexcept {
    if (layout == dtsr_eFileLayout::Classic) return FitsField(time);
    return time >= kFirstLargeTime && time <= kLastLargeTime;
}

int dtsr_cDataTag::RecordLength(unsigned int tagType, dtsr_eFileLayout layout) noexcept {
    // The type number takes 4 bytes plus a 4- or 8-byte time, and a 2D tag adds two 8-byte
    // doubles. That gives 8 and 24 bytes in the classic layout, 12 and 28 in the large one.
    int const time = layout == dtsr_eFileLayout::Classic ? 4 : 8;
    if (tagType == obty_DataTagType) return 4 + time;
    if (tagType == obty_2DPositionType) return 4 + time + 16;
    return 0;
}

void dtsr_cDataTag::Read(bstr_cBinary_istream& stream) { ReadRecord(stream, dtsr_eFileLayout::Classic); }

void dtsr_cDataTag::Write(bstr_cBinary_ostream& stream) const { WriteRecord(stream, dtsr_eFileLayout::Classic); }

void dtsr_cDataTag::ReadRecord(bstr_cBinary_istream& stream, dtsr_eFileLayout layout) {
    std::uint32_t type = 0;
    stream.ReadValue(type);
    // The type is checked only after a good read, so a short stream ends in the read error below
    // rather than in a type mismatch.
    if (stream.Good() && type != TagTypeID()) Throw(lnInvalidTagType, "Invalid TagTypeID.");
    std::int64_t time = 0;
    if (layout == dtsr_eFileLayout::Classic) {
        std::int32_t field = 0;
        stream.ReadValue(field);
        // The signed 32-bit field is sign-extended into the 64-bit time.
        time = field;
    } else {
        stream.ReadValue(time);
    }
    // This one check covers both the type read and the time read.
    if (!stream.Good()) Throw(lnReadTagType, "Can't read TagTypeID.");
    // A large record's time outside the years 1 to 9999 was never written by
    // this library: the record is damaged.
    if (!bFitsLayout(time, layout)) ThrowTimeOutOfRange(layout);
    // The time is stored only after every check has passed, so a failed read leaves the tag's time
    // unchanged.
    m_time = time;
}

void dtsr_cDataTag::WriteRecord(bstr_cBinary_ostream& stream, dtsr_eFileLayout layout) const {
    // The range is checked before any byte is written, so a refused time adds nothing to the
    // stream.
    if (!bFitsLayout(m_time, layout)) ThrowTimeOutOfRange(layout);
    stream.WriteValue<std::uint32_t>(TagTypeID());
    if (layout == dtsr_eFileLayout::Classic) {
        stream.WriteValue<std::int32_t>(static_cast<std::int32_t>(m_time));
    } else {
        stream.WriteValue<std::int64_t>(m_time);
    }
    if (!stream.Good()) Throw(lnWriteTagType, "Can't write TagTypeID.");
}

unsigned int dtsr_cDataTag::TagTypeID() const { return obty_DataTagType; }

dtsr_cDataTag* dtsr_cDataTag::pCopy() const { return new dtsr_cDataTag(*this); }

// ---- dtsr_c2DPosition --------------------------------------------------------

dtsr_c2DPosition::dtsr_c2DPosition(double x, double y, std::int64_t time) : dtsr_cDataTag(time), pos_c2DPosition(x, y) {}

dtsr_c2DPosition::dtsr_c2DPosition(pos_c2DPosition const& position, std::int64_t time)
    : dtsr_cDataTag(time), pos_c2DPosition(position) {}

dtsr_c2DPosition::dtsr_c2DPosition(dtsr_c2DPosition const& other) : dtsr_cDataTag(other), pos_c2DPosition(other) {}

dtsr_c2DPosition& dtsr_c2DPosition::operator=(dtsr_c2DPosition const& other) {
    dtsr_cDataTag::operator=(other);
    pos_c2DPosition::operator=(other);
    return *this;
}

void dtsr_c2DPosition::operator=(pos_c2DPosition const& position) {
    pos_c2DPosition::operator=(position);
    // Assigning a position also replaces the time with the current clock time.
    dtsr_cDataTag::operator=(static_cast<std::int64_t>(std::time(nullptr)));
}

dtsr_c2DPosition::~dtsr_c2DPosition() = default;

void dtsr_c2DPosition::SetEqual(dtsr_cDataTag const& tag) {
    auto const* other = dynamic_cast<dtsr_c2DPosition const*>(&tag);
    // The class is checked before anything changes, so a throw leaves this tag as it was.
    if (other == nullptr) Throw(lnTagClass, "Invalid TagTypeID.");
    dtsr_cDataTag::SetEqual(tag);
    SetPosition(other->X(), other->Y());
}

type_cBoolean dtsr_c2DPosition::IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const {
    // The base check covers the class and, when asked, the time. The coordinates are then compared
    // exactly, with no tolerance.
    if (!dtsr_cDataTag::IsEqual(tag, bCompareTime)) return false;
    auto const* other = dynamic_cast<dtsr_c2DPosition const*>(&tag);
    return other != nullptr && X() == other->X() && Y() == other->Y();
}

void dtsr_c2DPosition::Read(bstr_cBinary_istream& stream) { ReadRecord(stream, dtsr_eFileLayout::Classic); }

void dtsr_c2DPosition::Write(bstr_cBinary_ostream& stream) const { WriteRecord(stream, dtsr_eFileLayout::Classic); }

void dtsr_c2DPosition::ReadRecord(bstr_cBinary_istream& stream, dtsr_eFileLayout layout) {
    // The base record is read first. If x or y then fail, the time has already been replaced but
    // the position has not.
    dtsr_cDataTag::ReadRecord(stream, layout);
    double x = 0.0;
    double y = 0.0;
    stream.ReadValue(x).ReadValue(y);
    if (!stream.Good()) Throw(lnRead2DTag, "Error reading 2D tag.");
    SetPosition(x, y);
}

void dtsr_c2DPosition::WriteRecord(bstr_cBinary_ostream& stream, dtsr_eFileLayout layout) const {
    // The write order matches ReadRecord: base record, then x, then y.
    dtsr_cDataTag::WriteRecord(stream, layout);
    stream.WriteValue(X()).WriteValue(Y());
    if (!stream.Good()) Throw(lnWrite2DTag, "Error writing 2D tag.");
}

unsigned int dtsr_c2DPosition::TagTypeID() const { return obty_2DPositionType; }

dtsr_cDataTag* dtsr_c2DPosition::pCopy() const { return new dtsr_c2DPosition(*this); }
