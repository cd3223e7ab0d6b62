// The civil date and time of seconds since 1970-01-01 00:00:00 UTC, in the
// proleptic Gregorian calendar, worked out here rather than by the C
// runtime's gmtime: that refuses times before 1970 on some systems and is
// limited to 32 bits on others. Exact for every 64-bit second count whose
// year fits in 64 bits.
#pragma once

#include <cstdint>

struct civ_sDateTime {
    std::int64_t Year;
    std::int64_t Month;   // 1 to 12
    std::int64_t Day;     // 1 to 31
    std::int64_t Hour;    // 0 to 23
    std::int64_t Minute;  // 0 to 59
    std::int64_t Second;  // 0 to 59
};

constexpr civ_sDateTime civ_FromUnixSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Days since 0000-03-01, counted in eras of 400 years (146097 days).
    std::int64_t const z = days + 719468;
    std::int64_t const era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t const doe = z - era * 146097;
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    std::int64_t const month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, doy - (153 * mp + 2) / 5 + 1,
            secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

static_assert(civ_FromUnixSeconds(0).Year == 1970 && civ_FromUnixSeconds(0).Day == 1);
static_assert(civ_FromUnixSeconds(4102444800).Year == 2100 && civ_FromUnixSeconds(4102444800).Month == 1);
static_assert(civ_FromUnixSeconds(-1).Year == 1969 && civ_FromUnixSeconds(-1).Second == 59);
static_assert(civ_FromUnixSeconds(951782400).Month == 2 && civ_FromUnixSeconds(951782400).Day == 29);
