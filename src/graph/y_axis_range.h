#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/display_text.h"

namespace pelzwick {

inline constexpr const char* kYAxisErrorTitle = PELZWICK_TEXT("pelzwick::CoreTexts", "入力エラー");
inline constexpr const char* kYAxisNegativeMessage = PELZWICK_TEXT("pelzwick::CoreTexts", "負の数を入力することはできません。");
inline constexpr const char* kYAxisOrderMessage = PELZWICK_TEXT("pelzwick::CoreTexts", "最大値 > 最小値となるように入力してください。");
// The largest manual limit: 1 Pbit/s, far above any link the bit rate measures.
inline constexpr std::int64_t kYAxisLimit = 1'000'000'000'000'000;
inline constexpr const char* kYAxisTooLargeMessage = PELZWICK_TEXT("pelzwick::CoreTexts", "1000000000000000 以下の数値を入力してください。");

// Result of checking a manual Y-axis range. When ok is false, message and
// title are the texts of the box to show and the two values are unusable.
struct YAxisRangeCheck {
    bool ok = false;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::string message;
    std::string title;
};

// Reads the two texts as the Y-axis dialog reads its edits: leading white
// space skipped, one optional "+" or "-", then the digits up to the first
// other character ("12abc" reads 12, no digits reads 0). The maximum is read
// first. Refused, in this order: a negative value, a value above kYAxisLimit,
// minimum >= maximum. An accepted range has maximum > minimum >= 0.
YAxisRangeCheck ValidateYAxisRange(std::string_view minText, std::string_view maxText);

}  // namespace pelzwick
