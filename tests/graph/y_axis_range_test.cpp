/*
 * Feeds pairs of typed axis limits to ValidateYAxisRange and checks either the two numbers read or
 * the kind of refusal. One table holds the cases and one loop judges them, so a new rule needs
 * only a new row.
 */
#include "graph/y_axis_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pelzwick {
namespace {

constexpr RefusalKind kNegative = RefusalKind::YAxisNegative;
constexpr RefusalKind kOrder = RefusalKind::YAxisOrder;
constexpr RefusalKind kTooLarge = RefusalKind::YAxisTooLarge;
// Holds no value, which is how the loop tells an accepted row from a refused one.
constexpr std::optional<RefusalKind> kAccepted;

TEST(YAxisRange, ReadsAndValidatesLikeTheDialog) {
    struct Case {
        const char* minText;
        const char* maxText;
        std::optional<RefusalKind> refused;
        // Compared for accepted rows only; refused rows leave both limits at 0.
        double minimum = 0;
        double maximum = 0;
    };
    // Reading stops at the first character that cannot continue the number, so "12abc" gives 12,
    // "1 2" gives 1 and "abc" gives 0. The size check also precedes the order check:
    // 1000000000000001 with 5 is too large, not misordered.
    const std::vector<Case> cases{
        {"", "", kOrder},
        {"100", "100", kOrder},
        {"100", "101", kAccepted, 100, 101},
        {"1000", "5000", kAccepted, 1000, 5000},
        {"5000", "1000", kOrder},
        {"0", "12abc", kAccepted, 0, 12},
        {"abc", "5", kAccepted, 0, 5},
        {" \t+7", "20", kAccepted, 7, 20},
        {"-0", "5", kAccepted, 0, 5},
        {"10", "-5", kNegative},
        // The negative check comes before the order check.
        {"10", "-500", kNegative},
        {"-1", "10", kNegative},
        {"0", "2147483648", kAccepted, 0, 2147483648},  // past 32 bits: a 10 Gbit/s link
        {"999999999999999", "1000000000000000", kAccepted, 999999999999999, 1000000000000000},
        {"0", "1000000000000001", kTooLarge},
        // Would wrap to a small positive number in 64 bits.
        {"0", "18446744073709551621", kTooLarge},
        {"0", "99999999999999999999999", kTooLarge},
        {"1000000000000001", "5", kTooLarge},
        {"-99999999999", "5", kNegative},
        {"1 2", "3", kAccepted, 1, 3},
        // Decimals, for a jitter range below a millisecond.
        {"0.2", "0.8", kAccepted, 0.2, 0.8},
        {".25", "1.5ms", kAccepted, 0.25, 1.5},
        {"0.5", "0.5", kOrder},
        {"0.5", "0.50", kOrder},
        {"-0.1", "1", kNegative},
        {"0", "1000000000000000.5", kTooLarge},
        {"1.", "2", kAccepted, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minText) + " .. " + c.maxText);
        const YAxisRangeCheck check = ValidateYAxisRange(c.minText, c.maxText);
        if (!c.refused) {
            ASSERT_TRUE(check.ok) << static_cast<int>(check.refusal->kind);
            // Allows a few units of rounding and treats -0 as equal to 0.
            EXPECT_DOUBLE_EQ(check.minimum, c.minimum);
            EXPECT_DOUBLE_EQ(check.maximum, c.maximum);
            EXPECT_FALSE(check.refusal);
        } else {
            EXPECT_FALSE(check.ok);
            // Ends the test here, because the next line dereferences the refusal.
            ASSERT_TRUE(check.refusal);
            EXPECT_EQ(check.refusal->kind, *c.refused);
        }
    }
}

}  // namespace
}  // namespace pelzwick
