#include "graph/graph_view_state.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Fitted, a run longer than the plot spreads evenly from edge to edge, so
// no column is left empty; shorter, it keeps one second per column.
TEST(GraphViewState, FitSpreadsTheRunFromEdgeToEdge) {
    CGraphViewState view;
    view.SetZoom(kZoomFit);
    for (const std::size_t samples : {602u, 1000u, 10'000u, 172'800u}) {
        SCOPED_TRACE(samples);
        const ColumnMap map = view.GetColumnMap(samples, 601);
        EXPECT_EQ(map.First(0), 0u);
        EXPECT_EQ(map.First(601), samples);  // the oldest second in the left column
        EXPECT_EQ(map.ColumnOf(samples - 1), 600u);
        std::size_t widest = 0;
        for (std::size_t c = 0; c < 601; ++c) {
            const std::size_t width = map.First(c + 1) - map.First(c);
            EXPECT_GE(width, 1u);
            widest = std::max(widest, width);
            EXPECT_EQ(map.ColumnOf(map.First(c)), c);
            EXPECT_EQ(view.SamplesAtColumn(c, samples, 601).count, width);
        }
        EXPECT_EQ(widest, static_cast<std::size_t>(view.SecondsPerColumn(samples, 601)));
    }
    const ColumnMap shortRun = view.GetColumnMap(100, 601);
    EXPECT_EQ(shortRun.samples, 601u);
    EXPECT_EQ(shortRun.First(99), 99u);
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
