// Shortest decimals for the column readers' fitted axes (internal).
#pragma once

namespace asrw_detail {
// The gap from |x| to the next larger double.
double Ulp(double x);
// The shortest decimal within `bound` of `value`, or `value` itself.
double ShortestWithin(double value, double bound);
}  // namespace asrw_detail
