// The tags of series elements: the time tag and the time tag with a 2D
// position.
#pragma once

#include <cstdint>
#include <ctime>

#include "DataStorage/geometry/position.h"
#include "suite/binstream.h"
#include "suite/export.h"
#include "suite/types.h"

// The two layouts of a series file (docs/series-file.md). The classic
// layout has 32-bit offsets and times: files up to 2 GiB, tag times from
// 1901-12-13 to 2038-01-19. The large layout has 64-bit offsets and times:
// files of any length, tag times in the years 1 to 9999.
enum class dtsr_eFileLayout { Classic, Large };

// The time tag of a series element: calendar seconds since 1970-01-01 UTC.
// Its binary record is the tag type number (4 bytes) and the time: 4 bytes,
// signed, in the classic record (a time outside the 32-bit range is refused
// when written), 8 bytes in the large layout's record (years 1 to 9999).
class DS_API dtsr_cDataTag {
public:
    dtsr_cDataTag(std::int64_t time = static_cast<std::int64_t>(std::time(nullptr)));
    dtsr_cDataTag(dtsr_cDataTag const& other) = default;
    dtsr_cDataTag& operator=(dtsr_cDataTag const& other) = default;
    void operator=(std::int64_t time) { m_time = time; }

    virtual ~dtsr_cDataTag();
    // Copies the tag's value (the time here; derived tags copy more).
    virtual void SetEqual(dtsr_cDataTag const& tag);
    // False for tags of another class; otherwise compares the times when
    // asked to, and the further fields of derived tags always.
    virtual type_cBoolean IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const;
    // The classic binary record (see above). Both throw expt_cUserException.
    virtual void Read(bstr_cBinary_istream& stream);
    virtual void Write(bstr_cBinary_ostream& stream) const;
    // The record as a series file of the given layout stores it. Both throw
    // expt_cUserException, the large record also for a time outside the
    // years 1 to 9999.
    virtual void ReadRecord(bstr_cBinary_istream& stream, dtsr_eFileLayout layout);
    virtual void WriteRecord(bstr_cBinary_ostream& stream, dtsr_eFileLayout layout) const;
    virtual unsigned int TagTypeID() const;
    // A new heap copy of the same class, owned by the caller.
    virtual dtsr_cDataTag* pCopy() const;

    std::int64_t Time() const noexcept { return m_time; }

    // The tag times each layout holds: the classic record's 32-bit field, and
    // 0001-01-01 00:00:00 to 9999-12-31 23:59:59 UTC in the large record.
    static bool bFitsLayout(std::int64_t time, dtsr_eFileLayout layout) noexcept;
    // The length of the record of a tag of type `tagType` in the layout; 0 for
    // a tag type the library does not know.
    static int RecordLength(unsigned int tagType, dtsr_eFileLayout layout) noexcept;

private:
    std::int64_t m_time;
};

// A time tag that also carries a 2D position. Its record adds x and y as
// 8-byte doubles (24 bytes in all, 28 in the large layout). Through its
// position base it streams and announces changes as a plain position.
class DS_API dtsr_c2DPosition : public dtsr_cDataTag, public pos_c2DPosition {
public:
    dtsr_c2DPosition(double x = 0, double y = 0, std::int64_t time = static_cast<std::int64_t>(std::time(nullptr)));
    dtsr_c2DPosition(pos_c2DPosition const& position, std::int64_t time);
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
    void ReadRecord(bstr_cBinary_istream& stream, dtsr_eFileLayout layout) override;
    void WriteRecord(bstr_cBinary_ostream& stream, dtsr_eFileLayout layout) const override;
    unsigned int TagTypeID() const override;
    dtsr_cDataTag* pCopy() const override;

protected:
    using pos_c2DPosition::Read;
    using pos_c2DPosition::Write;
};
