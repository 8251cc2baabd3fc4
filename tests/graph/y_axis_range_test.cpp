#include "graph/y_axis_range.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelzwick {
namespace {

constexpr const char* kNegative = "負の数を入力することはできません。";
constexpr const char* kOrder = "最大値 > 最小値となるように入力してください。";
constexpr const char* kTooLarge = "1000000000000000 以下の数値を入力してください。";

TEST(YAxisRange, ReadsAndValidatesLikeTheDialog) {
    struct Case {
        const char* minText;
        const char* maxText;
        const char* message;  // nullptr: accepted
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;
    };
    const std::vector<Case> cases{
        {"", "", kOrder},
        {"100", "100", kOrder},
        {"100", "101", nullptr, 100, 101},
        {"1000", "5000", nullptr, 1000, 5000},
        {"5000", "1000", kOrder},
        {"0", "12abc", nullptr, 0, 12},
        {"abc", "5", nullptr, 0, 5},
        {" \t+7", "20", nullptr, 7, 20},
        {"-0", "5", nullptr, 0, 5},
        {"10", "-5", kNegative},
        // The negative check comes before the order check.
        {"10", "-500", kNegative},
        {"-1", "10", kNegative},
        {"0", "2147483648", nullptr, 0, 2147483648},  // past 32 bits: a 10 Gbit/s link
        {"999999999999999", "1000000000000000", nullptr, 999999999999999, 1000000000000000},
        {"0", "1000000000000001", kTooLarge},
        // Would wrap to a small positive number in 64 bits.
        {"0", "18446744073709551621", kTooLarge},
        {"0", "99999999999999999999999", kTooLarge},
        {"1000000000000001", "5", kTooLarge},
        {"-99999999999", "5", kNegative},
        {"1 2", "3", nullptr, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minText) + " .. " + c.maxText);
        const YAxisRangeCheck check = ValidateYAxisRange(c.minText, c.maxText);
        if (c.message == nullptr) {
            ASSERT_TRUE(check.ok) << check.message;
            EXPECT_EQ(check.minimum, c.minimum);
            EXPECT_EQ(check.maximum, c.maximum);
            EXPECT_TRUE(check.message.empty());
        } else {
            EXPECT_FALSE(check.ok);
            EXPECT_EQ(check.message, c.message);
            EXPECT_EQ(check.title, "入力エラー");
        }
    }
}

}  // namespace
}  // namespace pelzwick
