// The graph view's own controls, driven through its API as the wheel, the
// keys and the mouse drive them: zoom, fit, pan, the strip, the values at
// the cursor and the click that marks a second.
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QSlider>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "graph/graph_geometry.h"
#include "graph/graph_renderer.h"
#include "tools_fixture.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/pelzwick_view.h"
#include "ui/toolwindows/capture_data_dialog.h"
#include "ui/toolwindows/x_axis_dialog.h"

namespace pelzwick::test {
namespace {

constexpr int kSeconds = 10'000;

class GraphViewTest : public ::testing::Test {
protected:
    GraphViewTest() {
        // Bits = 1000 x the second's age, so a column's values are known.
        for (int age = kSeconds - 1; age >= 0; --age) {
            const ChecksumErrors errors{0, 0, 0, static_cast<std::int16_t>(age % 10 == 0 ? 1 : 0)};
            doc.AddSample(CTrafficRecord(kDay + kSeconds - 1 - age, 1000LL * age, &errors));
        }
        doc.SetCheckChecksum(1);
        view.resize(660, 500);
        view.Redraw();
    }
    ~GraphViewTest() override { frame.captureDataDialog->hide(); }

    CGraphViewState& State() { return view.GetViewState(); }
    // The client point over column c (0 = right edge) of the plot.
    QPoint Column(int c) const { return QPoint(view.GetLayout().right - c, 200); }

    QApplication& app = App();
    CMainFrame frame;
    CPelzwickDoc& doc = frame.GetDocument();
    CPelzwickView& view = *frame.GetView();
};

TEST_F(GraphViewTest, ZoomFitAndPan) {
    const std::size_t columns = view.GetLayout().Columns();
    ASSERT_EQ(columns, 601u);
    EXPECT_EQ(State().SecondsPerColumn(kSeconds, columns), 1);

    view.ZoomOut();
    EXPECT_EQ(State().GetZoom(), 2);
    view.ZoomOut();
    EXPECT_EQ(State().GetZoom(), 5);
    view.ZoomOut();  // 10 x 601 covers the run: the ladder ends at fit
    view.ZoomOut();
    EXPECT_EQ(State().GetZoom(), kZoomFit);
    EXPECT_EQ(State().SecondsPerColumn(kSeconds, columns), 17);  // 10,000 / 601, up
    EXPECT_EQ(State().GetWindowStart(), 0);

    // Zooming in at the cursor keeps the second under it in place.
    const auto before = State().SamplesAtColumn(300, kSeconds, columns);
    view.ZoomIn(Column(300).x());
    EXPECT_EQ(State().GetZoom(), 10);
    const auto after = State().SamplesAtColumn(300, kSeconds, columns);
    EXPECT_LE(after.first, before.first + 17);
    EXPECT_GE(after.first + 10, before.first);

    view.ZoomIn();
    view.ZoomIn();
    view.ZoomIn();
    view.ZoomIn();
    EXPECT_EQ(State().GetZoom(), 1);  // one second per column is the finest

    // A drag to the right brings older seconds in; the view stops where the
    // oldest second reaches the left edge, and at the newest second.
    const std::int64_t start = State().GetWindowStart();
    view.PanBy(50);
    EXPECT_EQ(State().GetWindowStart(), start + 50);
    view.PanBy(100'000);
    EXPECT_EQ(State().GetWindowStart(), kSeconds - 601);
    view.PanBy(-100'000);
    EXPECT_EQ(State().GetWindowStart(), 0);

    view.FitRun();
    EXPECT_EQ(State().GetZoom(), kZoomFit);
    EXPECT_EQ(State().GetWindowStart(), 0);
    EXPECT_EQ(view.GetImage().size(), QSize(660, 500));
}

TEST_F(GraphViewTest, KeysAndWheelDriveTheZoom) {
    view.show();
    QTest::keyClick(&view, Qt::Key_Minus);
    EXPECT_EQ(State().GetZoom(), 2);
    QTest::keyClick(&view, Qt::Key_Plus);
    EXPECT_EQ(State().GetZoom(), 1);
    QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(State().GetZoom(), kZoomFit);
    QTest::keyClick(&view, Qt::Key_Equal);
    EXPECT_EQ(State().GetZoom(), 10);
    view.hide();
}

TEST_F(GraphViewTest, ValuesAtTheCursor) {
    // One second per column: the second, its bits and the mode's series.
    const QString one = view.ValuesAt(Column(20));
    EXPECT_TRUE(one.contains(QString::fromStdString(FormatTime(kDay + kSeconds - 1 - 20, kDateTimeFormat)))) << one.toStdString();
    EXPECT_TRUE(one.contains("20,000 bps")) << one.toStdString();
    EXPECT_TRUE(view.ValuesAt(QPoint(view.GetLayout().right + 10, 200)).isEmpty());  // off the plot
    State().SetWindowStart(kSeconds - 10, kSeconds);
    EXPECT_TRUE(view.ValuesAt(Column(20)).isEmpty());  // past the oldest second
    State().SetWindowStart(0, kSeconds);

    // Ten seconds per column: the span, largest and mean bits, the summed errors.
    PostCommand(&view, kCmdModeChange, kModeChecksum);
    QCoreApplication::sendPostedEvents();
    State().SetZoom(10);
    const QString merged = view.ValuesAt(Column(2));  // ages 20 .. 29
    EXPECT_TRUE(merged.contains("(10")) << merged.toStdString();
    EXPECT_TRUE(merged.contains("29,000 bps")) << merged.toStdString();  // the largest
    EXPECT_TRUE(merged.contains("24,500 bps")) << merged.toStdString();  // the mean
    EXPECT_TRUE(merged.contains("TCP: 1")) << merged.toStdString();
}

TEST_F(GraphViewTest, AClickMarksTheSecondAndSelectsItsRow) {
    ASSERT_TRUE(view.MarkAt(Column(42)));
    // The mark counts from the oldest second: index 42 of 10,000.
    EXPECT_EQ(State().GetMarkedSample(), kSeconds - 42);
    const QModelIndexList rows = frame.captureDataDialog->GetList()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].row(), 42);
    EXPECT_FALSE(view.MarkAt(QPoint(view.GetLayout().right + 20, 200)));
    EXPECT_EQ(State().GetMarkedSample(), kSeconds - 42);

    // Zoomed out, a click marks the newest second of its column.
    State().SetZoom(5);
    ASSERT_TRUE(view.MarkAt(Column(3)));
    EXPECT_EQ(State().GetMarkedSample(), kSeconds - 15);
}

TEST_F(GraphViewTest, TheStripMovesTheViewAndTheXAxisDialogFollows) {
    frame.xAxisDialog->ShowFromCommand();
    const GraphLayout layout = view.GetLayout();
    ASSERT_TRUE(layout.HasStrip());
    // The strip's middle is the run's middle second.
    ASSERT_TRUE(view.MoveToStripAt(QPoint((layout.left + layout.right) / 2, layout.stripTop + 5)));
    EXPECT_EQ(State().GetWindowStart(), kSeconds / 2 - 300);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame.xAxisDialog->GetSlider()->value(), kSeconds - 1 - (kSeconds / 2 - 300));
    // At its left end: the oldest seconds, the view ending at the oldest.
    ASSERT_TRUE(view.MoveToStripAt(QPoint(layout.left, layout.stripTop + 5)));
    EXPECT_EQ(State().GetWindowStart(), kSeconds - 601);
    frame.xAxisDialog->hide();
}

// A live run grows by new seconds at index 0: at the right end the view
// follows, moved away it stays on the same seconds.
TEST_F(GraphViewTest, AGrowingRunHoldsTheChosenView) {
    view.PanBy(100);
    ASSERT_EQ(State().GetWindowStart(), 100);
    const std::int64_t rightEdge = doc.GetSample(100).GetTime();
    for (int s = 0; s < 5; ++s) {
        doc.AddSample(CTrafficRecord(kDay + kSeconds + s, 1000));
        view.Redraw();
        EXPECT_EQ(doc.GetSample(static_cast<std::size_t>(State().GetWindowStart())).GetTime(), rightEdge);
    }
    view.PanBy(-1000);
    ASSERT_EQ(State().GetWindowStart(), 0);
    doc.AddSample(CTrafficRecord(kDay + kSeconds + 5, 1000));
    view.Redraw();
    EXPECT_EQ(State().GetWindowStart(), 0);
}

// The printed page: the run's name, its time span and the mode's legend
// with the graph between them, scaled to the page.
TEST_F(GraphViewTest, PrintingAddsTheRunsNameTimeSpanAndLegend) {
    frame.setWindowTitle("Pelzwick - /tmp/run.pcap");
    const PrintPage page = view.GetPrintPage();
    EXPECT_EQ(page.runName, "Pelzwick - /tmp/run.pcap");
    EXPECT_TRUE(page.timeSpan.contains(QString::fromStdString(FormatTime(kDay, kDateTimeFormat))));
    EXPECT_TRUE(page.timeSpan.contains(QString::fromStdString(FormatTime(kDay + kSeconds - 1, kDateTimeFormat))));
    EXPECT_TRUE(page.timeSpan.contains("10000")) << page.timeSpan.toStdString();
    ASSERT_EQ(page.legend.size(), SeriesOfMode(kModeTraffic).size());  // the bit rate first
    EXPECT_EQ(page.legend[0].colour, QColor(255, 0, 0));

    QImage paper(1200, 1600, QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    PaintPrintPage(painter, paper.rect(), view.GetImage(), page);
    painter.end();
    // The graph spans the page's width below the two text lines; the
    // legend's red swatch lies under it.
    const int scaledHeight = 1200 * 500 / 660;
    EXPECT_EQ(paper.pixelColor(1150, 300), QColor(64, 64, 64));  // the graph's dark margin, scaled
    bool swatch = false;
    for (int y = scaledHeight; y < 1600 && !swatch; ++y) {
        swatch = paper.pixelColor(10, y) == QColor(255, 0, 0);
    }
    EXPECT_TRUE(swatch);
}

}  // namespace
}  // namespace pelzwick::test
