#include "graph/graph_view_state.h"

#include <gtest/gtest.h>

namespace pelzwick {
namespace {

TEST(GraphViewState, SecondsPerColumnAndTheSamplesOfAColumn) {
    CGraphViewState view;
    EXPECT_EQ(view.SecondsPerColumn(100'000, 601), 1);
    view.SetZoom(kZoomFit);
    EXPECT_EQ(view.SecondsPerColumn(0, 601), 1);
    EXPECT_EQ(view.SecondsPerColumn(601, 601), 1);
    EXPECT_EQ(view.SecondsPerColumn(602, 601), 2);
    EXPECT_EQ(view.SecondsPerColumn(172'800, 601), 288);  // 48 hours
    view.SetZoom(-5);
    EXPECT_EQ(view.GetZoom(), 1);
    view.SetZoom(kMaxSecondsPerColumn + 1);
    EXPECT_EQ(view.GetZoom(), kMaxSecondsPerColumn);

    view.SetZoom(10);
    view.SetWindowStart(5);
    EXPECT_EQ(view.SamplesAtColumn(0, 100, 601).first, 5u);
    EXPECT_EQ(view.SamplesAtColumn(0, 100, 601).count, 10u);
    EXPECT_EQ(view.SamplesAtColumn(9, 100, 601).first, 95u);
    EXPECT_EQ(view.SamplesAtColumn(9, 100, 601).count, 5u);  // cut at the oldest
    EXPECT_EQ(view.SamplesAtColumn(10, 100, 601).count, 0u);
}

TEST(GraphViewState, FollowHoldsTheSecondsAwayFromTheRightEnd) {
    const struct {
        const char* name;
        std::int64_t start;
        std::size_t countAtStart;  // 0: set without a count
        std::size_t grownTo;
        std::int64_t expected;
    } cases[] = {
        {"at the right end", 0, 1000, 1010, 0},
        {"moved away", 300, 1000, 1010, 310},
        {"set before any redraw", 300, 0, 1010, 300},
        {"a new, shorter run", 300, 1000, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGraphViewState view;
        if (c.countAtStart != 0) {
            view.SetWindowStart(c.start, c.countAtStart);
        } else {
            view.SetWindowStart(c.start);
        }
        view.Follow(c.grownTo);
        EXPECT_EQ(view.GetWindowStart(), c.expected);
        view.Follow(c.grownTo);  // once per growth only
        EXPECT_EQ(view.GetWindowStart(), c.expected);
    }
    CGraphViewState view;
    view.SetWindowStart(40, 100);
    view.SetMarkedSample(7);
    view.SetZoom(20);
    view.ResetRun();
    EXPECT_EQ(view.GetWindowStart(), 0);
    EXPECT_EQ(view.GetMarkedSample(), 0);
    EXPECT_EQ(view.GetZoom(), 20);  // the user's zoom stays
    view.Follow(500);
    EXPECT_EQ(view.GetWindowStart(), 0);
}

}  // namespace
}  // namespace pelzwick
