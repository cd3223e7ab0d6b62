// Where the user exceptions of the series classes come from (one source name
// and a table of its lines), and the range of the 32-bit fields of their
// stored records. Private to the series sources.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>

#include "suite/exceptions.h"
#include "suite/strings.h"

namespace dtsr_detail::errors {

inline constexpr char const* kSource = "DataStorage/DataSeries";

// Source lines of the user exceptions the series classes raise.
enum eLine : int {
    lnInvalidTagType = 57,
    lnReadTagType = 60,
    lnTagTime = 70,
    lnTagTimeLarge = 71,
    lnWriteTagType = 75,
    lnTagClass = 112,
    lnRead2DTag = 137,
    lnWrite2DTag = 155,
    lnReadDimension = 246,
    lnWriteDimension = 280,
    lnMemoryTagClass = 470,
    lnCreateOpen = 561,
    lnCreateLocked = 563,
    lnCreateExists = 564,
    lnCreateTooLarge = 590,
    lnCreateWrite = 595,
    lnCreatePlace = 597,
    lnOpenOpen = 614,
    lnOpenLocked = 616,
    lnOpenFormat = 626,
    lnOpenDataType = 631,
    lnOpenRead = 651,
    lnReadDimensions = 665,
    lnFileTagClass = 695,
    lnReadTag = 701,
    lnReadOnly = 712,
    lnForkedWriter = 713,
    lnAppendTooLarge = 725,
    lnCreateLayout = 726,
    lnAppendWrite = 730,
    lnAppendSync = 733,
    lnResetWrite = 760,
};

[[noreturn]] inline void Throw(int line, str_cString message) { throw expt_cUserException(kSource, line, std::move(message)); }

[[noreturn]] inline void ThrowForPath(int line, char const* message, str_cString const& path) {
    Throw(line, str_cString(message) + path + ".");
}

// Offsets and times are signed 32-bit fields on disk.
inline constexpr long kMaxField = std::numeric_limits<std::int32_t>::max();

inline bool FitsField(long long value) noexcept {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= kMaxField;
}

}  // namespace dtsr_detail::errors
