#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/refusal.h"

namespace pelzwick {

// The largest manual limit: 1 Pbit/s, far above any link the bit rate measures.
inline constexpr std::int64_t kYAxisLimit = 1'000'000'000'000'000;

// Result of checking a manual Y-axis range. When ok is false, the refusal
// says why (YAxisNegative, YAxisTooLarge, YAxisOrder) and the two values are
// unusable.
struct YAxisRangeCheck {
    bool ok = false;
    double minimum = 0;
    double maximum = 0;
    std::optional<Refusal> refusal;
};

// Reads the two texts as the Y-axis dialog reads its edits: leading white
// space skipped, one optional "+" or "-", then the digits up to the first
// other character ("12abc" reads 12, no digits reads 0), with a decimal
// fraction after a "." ("0.25" reads 0.25, for a jitter range below 1 ms). The maximum is read
// first. Refused, in this order: a negative value, a value above kYAxisLimit,
// minimum >= maximum. An accepted range has maximum > minimum >= 0.
YAxisRangeCheck ValidateYAxisRange(std::string_view minText, std::string_view maxText);

}  // namespace pelzwick
