/*
 * Turns the two typed limits of a manual Y axis into numbers and accepts or refuses them as a
 * pair. ReadDecimal does not fail on malformed text; it reports a value or one of two flags, and
 * ValidateYAxisRange maps these to a refusal.
 */
#include "graph/y_axis_range.h"

#include <limits>

namespace pelzwick {
namespace {

// At most one flag is set, and value is 0 whenever one is.
struct ReadNumber {
    bool negative = false;
    bool tooLarge = false;  // beyond kYAxisLimit
    double value = 0;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Accumulates with a ceiling instead of wrapping, so a long run of digits
// can never turn into a small or negative number.
ReadNumber ReadDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool minus = false;
    // Only one sign is taken, so "+-5" stops at the minus and reads 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        minus = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t kLimit = kYAxisLimit;
    std::int64_t magnitude = 0;
    bool over = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLimit) {
            over = true;
            // The next digit gives about 10^16 at most, which fits in 64 bits and exceeds the
            // limit again.
            magnitude = kLimit + 1;  // stays far below the 64-bit ceiling
        }
    }
    // A decimal fraction: "." and its digits (as many as a double keeps).
    double fraction = 0.0;
    if (i < text.size() && text[i] == '.') {
        double unit = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Digits past about the eighteenth are skipped without being added.
            if (unit > 1e-18) {
                fraction += (text[i] - '0') * unit;
                unit /= 10.0;
            }
        }
    }
    // The limit itself is allowed, but the limit followed by ".5" is too large.
    over = over || (magnitude == kLimit && fraction > 0.0);
    ReadNumber number;
    // "-0" and "-0.0" count as plain zero, not as negative.
    number.negative = minus && (magnitude > 0 || fraction > 0.0 || over);
    // A huge number with a minus is reported as negative only.
    number.tooLarge = over && !minus;
    number.value = number.negative || number.tooLarge ? 0.0 : static_cast<double>(magnitude) + fraction;
    return number;
}

YAxisRangeCheck Refuse(RefusalKind kind) {
    YAxisRangeCheck check;
    check.refusal = Refusal{kind, {}, 0, {}};
    return check;
}

}  // namespace

YAxisRangeCheck ValidateYAxisRange(std::string_view minText, std::string_view maxText) {
    const ReadNumber maximum = ReadDecimal(maxText);
    const ReadNumber minimum = ReadDecimal(minText);
    if (maximum.negative || minimum.negative) {
        return Refuse(RefusalKind::YAxisNegative);
    }
    if (maximum.tooLarge || minimum.tooLarge) {
        return Refuse(RefusalKind::YAxisTooLarge);
    }
    // Equal limits are refused too: two empty texts both read 0 and end here.
    if (minimum.value >= maximum.value) {
        return Refuse(RefusalKind::YAxisOrder);
    }
    YAxisRangeCheck check;
    check.ok = true;
    check.minimum = minimum.value;
    check.maximum = maximum.value;
    return check;
}

}  // namespace pelzwick
