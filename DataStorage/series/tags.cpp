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

dtsr_cDataTag::dtsr_cDataTag(long time) : m_time(time) {}

dtsr_cDataTag::~dtsr_cDataTag() = default;

void dtsr_cDataTag::SetEqual(dtsr_cDataTag const& tag) { m_time = tag.m_time; }

type_cBoolean dtsr_cDataTag::IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const {
    if (tag.TagTypeID() != TagTypeID()) return false;
    return bCompareTime ? m_time == tag.m_time : true;
}

void dtsr_cDataTag::Read(bstr_cBinary_istream& stream) {
    std::uint32_t type = 0;
    stream.ReadValue(type);
    if (stream.Good() && type != TagTypeID()) Throw(lnInvalidTagType, "Invalid TagTypeID.");
    std::int32_t time = 0;
    stream.ReadValue(time);
    if (!stream.Good()) Throw(lnReadTagType, "Can't read TagTypeID.");
    m_time = time;
}

void dtsr_cDataTag::Write(bstr_cBinary_ostream& stream) const {
    if (!FitsField(m_time)) Throw(lnTagTime, "Tag time out of range.");
    stream.WriteValue<std::uint32_t>(TagTypeID());
    stream.WriteValue<std::int32_t>(static_cast<std::int32_t>(m_time));
    if (!stream.Good()) Throw(lnWriteTagType, "Can't write TagTypeID.");
}

unsigned int dtsr_cDataTag::TagTypeID() const { return obty_DataTagType; }

dtsr_cDataTag* dtsr_cDataTag::pCopy() const { return new dtsr_cDataTag(*this); }

// ---- dtsr_c2DPosition --------------------------------------------------------

dtsr_c2DPosition::dtsr_c2DPosition(double x, double y, long time) : dtsr_cDataTag(time), pos_c2DPosition(x, y) {}

dtsr_c2DPosition::dtsr_c2DPosition(pos_c2DPosition const& position, long time)
    : dtsr_cDataTag(time), pos_c2DPosition(position) {}

dtsr_c2DPosition::dtsr_c2DPosition(dtsr_c2DPosition const& other) : dtsr_cDataTag(other), pos_c2DPosition(other) {}

dtsr_c2DPosition& dtsr_c2DPosition::operator=(dtsr_c2DPosition const& other) {
    dtsr_cDataTag::operator=(other);
    pos_c2DPosition::operator=(other);
    return *this;
}

void dtsr_c2DPosition::operator=(pos_c2DPosition const& position) {
    pos_c2DPosition::operator=(position);
    dtsr_cDataTag::operator=(static_cast<long>(std::time(nullptr)));
}

dtsr_c2DPosition::~dtsr_c2DPosition() = default;

void dtsr_c2DPosition::SetEqual(dtsr_cDataTag const& tag) {
    auto const* other = dynamic_cast<dtsr_c2DPosition const*>(&tag);
    if (other == nullptr) Throw(lnTagClass, "Invalid TagTypeID.");
    dtsr_cDataTag::SetEqual(tag);
    SetPosition(other->X(), other->Y());
}

type_cBoolean dtsr_c2DPosition::IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const {
    if (!dtsr_cDataTag::IsEqual(tag, bCompareTime)) return false;
    auto const* other = dynamic_cast<dtsr_c2DPosition const*>(&tag);
    return other != nullptr && X() == other->X() && Y() == other->Y();
}

void dtsr_c2DPosition::Read(bstr_cBinary_istream& stream) {
    dtsr_cDataTag::Read(stream);
    double x = 0.0;
    double y = 0.0;
    stream.ReadValue(x).ReadValue(y);
    if (!stream.Good()) Throw(lnRead2DTag, "Error reading 2D tag.");
    SetPosition(x, y);
}

void dtsr_c2DPosition::Write(bstr_cBinary_ostream& stream) const {
    dtsr_cDataTag::Write(stream);
    stream.WriteValue(X()).WriteValue(Y());
    if (!stream.Good()) Throw(lnWrite2DTag, "Error writing 2D tag.");
}

unsigned int dtsr_c2DPosition::TagTypeID() const { return obty_2DPositionType; }

dtsr_cDataTag* dtsr_c2DPosition::pCopy() const { return new dtsr_c2DPosition(*this); }
