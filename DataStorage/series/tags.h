// The tags of series elements: the time tag and the time tag with a 2D
// position.
#pragma once

#include <ctime>

#include "DataStorage/geometry/position.h"
#include "suite/binstream.h"
#include "suite/export.h"
#include "suite/types.h"

// The time tag of a series element: calendar seconds since 1970-01-01 UTC.
// Its binary record is the tag type number (4 bytes) and the time (4 bytes,
// signed); a time outside the 32-bit range is refused when written.
class DS_API dtsr_cDataTag {
public:
    dtsr_cDataTag(long time = static_cast<long>(std::time(nullptr)));
    dtsr_cDataTag(dtsr_cDataTag const& other) = default;
    dtsr_cDataTag& operator=(dtsr_cDataTag const& other) = default;
    void operator=(long time) { m_time = time; }

    virtual ~dtsr_cDataTag();
    // Copies the tag's value (the time here; derived tags copy more).
    virtual void SetEqual(dtsr_cDataTag const& tag);
    // False for tags of another class; otherwise compares the times when
    // asked to, and the further fields of derived tags always.
    virtual type_cBoolean IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const;
    // The binary record (see above). Both throw expt_cUserException.
    virtual void Read(bstr_cBinary_istream& stream);
    virtual void Write(bstr_cBinary_ostream& stream) const;
    virtual unsigned int TagTypeID() const;
    // A new heap copy of the same class, owned by the caller.
    virtual dtsr_cDataTag* pCopy() const;

    long Time() const noexcept { return m_time; }

private:
    long m_time;
};

// A time tag that also carries a 2D position. Its record adds x and y as
// 8-byte doubles (24 bytes in all). Through its position base it streams and
// announces changes as a plain position.
class DS_API dtsr_c2DPosition : public dtsr_cDataTag, public pos_c2DPosition {
public:
    dtsr_c2DPosition(double x = 0, double y = 0, long time = static_cast<long>(std::time(nullptr)));
    dtsr_c2DPosition(pos_c2DPosition const& position, long time);
    dtsr_c2DPosition(dtsr_c2DPosition const& other);
    dtsr_c2DPosition& operator=(dtsr_c2DPosition const& other);
    // Takes the position and stamps the tag with the current time.
    void operator=(pos_c2DPosition const& position);

    ~dtsr_c2DPosition() override;
    // Requires a dtsr_c2DPosition; any other tag class throws.
    void SetEqual(dtsr_cDataTag const& tag) override;
    type_cBoolean IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const override;
    void Read(bstr_cBinary_istream& stream) override;
    void Write(bstr_cBinary_ostream& stream) const override;
    unsigned int TagTypeID() const override;
    dtsr_cDataTag* pCopy() const override;

protected:
    using pos_c2DPosition::Read;
    using pos_c2DPosition::Write;
};
