// A redraw while a capture worker inserts samples: every pass of one redraw
// sees the same samples (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "graph/graph_renderer.h"
#include "graph/recording_canvas.h"
#include "store/document.h"

namespace pelzwick {
namespace {

TEST(GraphSnapshot, RedrawWhileSamplesArrive) {
    CPelzwickDoc doc;
    CGraphViewState view;
    view.SetMarkedSample(1);  // the oldest second: the left end of the curve
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (std::int32_t t = 0; t < 600; ++t) {
            doc.AddSample(CTrafficRecord(1'700'000'000 + t, 1000 + t));
            if (t % 7 == 0) {
                std::this_thread::yield();
            }
        }
        done = true;
    });

    int redraws = 0;
    while (!done || redraws < 5) {
        test::RecordingCanvas canvas;
        RedrawGraph(canvas, doc, view, kModeTraffic, 660, 500);
        ++redraws;
        const auto curves = canvas.PolylinesWith(CanvasPen{Rgb{255, 0, 0}, 1, PenStyle::kSolid});
        const std::size_t points = curves.empty() ? 0 : curves[0].points.size();
        std::size_t timeLabels = 0;
        const auto labels = canvas.Labels();
        ASSERT_TRUE(labels);
        for (const auto& label : *labels) {
            timeLabels += label.y == 406 ? 1 : 0;
        }
        // Curve, time labels and marker agree on one number of samples.
        EXPECT_EQ(timeLabels, points == 0 ? 0 : (points - 1) / 100 + 1);
        const auto markers = canvas.PolylinesWith(CanvasPen{Rgb{0, 0, 255}, 1, PenStyle::kSolid});
        ASSERT_EQ(markers.size(), points == 0 ? 0u : 1u);
        if (points > 0) {
            EXPECT_EQ(markers[0].points[0].x, curves[0].points.back().x);
        }
    }
    worker.join();
    EXPECT_GE(redraws, 5);
}

}  // namespace
}  // namespace pelzwick
