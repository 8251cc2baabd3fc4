#include "graph/qpainter_canvas.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>

#include <cstdlib>
#include <string>
#include <vector>

#include "graph/graph_geometry.h"
#include "graph/graph_renderer.h"
#include "graph/recording_canvas.h"
#include "store/document.h"

// fontconfig keeps its pattern caches until exit by design; that is not ours
// to report under LeakSanitizer.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace pelzwick {
namespace {

// Time of the sample at index 0. The one at index i is i seconds older, so the oldest is at
// 1699999400.
constexpr std::int64_t kNewest = 1700000000;

// Built on first use and kept until the process ends. QGuiApplication holds on to argc and argv,
// so both are static and outlive it.
QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "graph_image_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // The platform plugin is chosen while the application is constructed, so the variable must
        // be set before that. A value already in the environment wins.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        }
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

class GraphImage : public ::testing::Test {
protected:
    void SetUp() override { App(); }
};

// 601 seconds of 550 bps with one peak of 1000 bps at index 300 (x = 300),
// checksum errors on every tenth second, RTP counts except at index 50 (no
// block) and index 60 (stream not seen), the second at index 150 marked.
// The run, and a view that marks one of its seconds.
CGraphViewState Populate(CPelzwickDoc& doc) {
    for (std::int32_t index = 600; index >= 0; --index) {
        const ChecksumErrors errors{static_cast<std::int16_t>(index % 10 == 0 ? 2 : 0),
                                    static_cast<std::int16_t>(index % 30 == 0 ? 1 : 0),
                                    static_cast<std::int16_t>(index % 20 == 0 ? 3 : 0), 0};
        CTrafficRecord record(kNewest - index, index == 300 ? 1000 : 550, &errors);
        if (index == 60) {
            record.SetRtpCounts(RtpCounts{-1, -1, -1});
        } else if (index != 50) {
            record.SetRtpCounts(RtpCounts{static_cast<std::int16_t>(index % 40 == 0 ? 4 : 0),
                                          static_cast<std::int16_t>(index % 90 == 0 ? 1 : 0),
                                          static_cast<std::int16_t>(index % 70 == 0 ? 2 : 0)});
        }
        doc.AddSample(record);
    }
    doc.SetCheckChecksum(1);
    doc.SetRtpSelector(1);
    CGraphViewState view;
    view.SetMarkedSample(601 - 150);
    return view;
}

// The position must lie inside the image, since QImage::pixel is undefined outside it. Alpha is
// dropped.
Rgb Pixel(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return Rgb{static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
               static_cast<std::uint8_t>(qBlue(p))};
}

TEST_F(GraphImage, PixelsWhereTheRecordingPutsThem) {
    CPelzwickDoc doc;
    const CGraphViewState view = Populate(doc);
    const QImage traffic = RenderGraph(doc, view, kModeTraffic, QSize(660, 500));
    ASSERT_EQ(traffic.size(), QSize(660, 500));

    test::RecordingCanvas recording;
    RedrawGraph(recording, doc, view, kModeTraffic, 660, 500);
    const auto curves = recording.PolylinesWith(CanvasPen{Rgb{255, 0, 0}, 1, PenStyle::kSolid});
    ASSERT_EQ(curves.size(), 1u);
    const test::Point at350 = curves[0].points[250];
    ASSERT_EQ(at350.x, 350);
    ASSERT_EQ(at350.y, 225);  // 550 of 1258.9

    struct Probe {
        const char* what;
        int x, y;
        Rgb colour;
    };
    const std::vector<Probe> probes{
        {"background", 650, 480, {64, 64, 64}},
        {"background below the field", 380, 426, {64, 64, 64}},
        {"overview strip", 300, 470, kStripColour},
        {"field", 350, 300, {255, 255, 255}},
        {"field near the frame", 598, 300, {255, 255, 255}},
        {"frame left", 0, 300, {0, 0, 0}},
        {"frame right", 603, 300, {0, 0, 0}},
        {"frame bottom", 350, 402, {0, 0, 0}},
        {"curve", at350.x, at350.y, {255, 0, 0}},
        {"marker", 450, 300, {0, 0, 255}},
        {"marker over the curve", 450, 225, {0, 0, 255}},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(Pixel(traffic, p.x, p.y), p.colour);
    }

    const QImage rtp = RenderGraph(doc, view, kModeRtp, QSize(660, 500));
    EXPECT_EQ(Pixel(rtp, 550, 300), (Rgb{192, 192, 192}));  // no block
    EXPECT_EQ(Pixel(rtp, 540, 300), (Rgb{192, 192, 192}));  // counts of -1
    EXPECT_EQ(Pixel(rtp, 550, 1), (Rgb{0, 0, 0}));           // the column starts below the frame
    EXPECT_EQ(Pixel(rtp, 551, 300), (Rgb{255, 255, 255}));
    EXPECT_EQ(Pixel(rtp, 549, 300), (Rgb{255, 255, 255}));
    EXPECT_EQ(Pixel(rtp, 450, 300), (Rgb{0, 0, 255}));
}

TEST_F(GraphImage, HintIsBoldRedInsideTheField) {
    CPelzwickDoc doc;  // before any run: neither checksums nor a stream
    for (std::int32_t mode : {kModeChecksum, kModeRtp}) {
        const QImage image = RenderGraph(doc, CGraphViewState{}, mode, QSize(660, 500));
        int red = 0;
        for (int y = 10; y < 40; ++y) {
            for (int x = 10; x < 600; ++x) {
                red += Pixel(image, x, y) == Rgb{255, 0, 0} ? 1 : 0;
            }
        }
        EXPECT_GT(red, 200) << mode;
    }
}

// Every text the graphs draw must come out in real glyphs: a glyph index of 0
// is the font's missing-glyph box.
TEST_F(GraphImage, EveryTextHasGlyphs) {
    struct Text {
        QFont font;
        const char* text;
    };
    const std::vector<Text> texts{
        {GraphHintFont(), kChecksumHint}, {GraphHintFont(), kRtpHint}, {GraphHintFont(), kRtpStreamAbsentHint},
        {GraphLabelFont(), "x10"},
        {GraphLabelFont(), "bps"},        {GraphLabelFont(), "[ # ]"}, {GraphLabelFont(), "0123456789:-"},
    };
    EXPECT_EQ(GraphHintFont().weight(), QFont::Bold);
    for (const Text& t : texts) {
        SCOPED_TRACE(t.text);
        QTextLayout layout(QString::fromUtf8(t.text), t.font);
        // glyphRuns() has nothing to return until a line has been laid out between beginLayout()
        // and endLayout().
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        qsizetype glyphs = 0;
        // A text may be split into several runs when a fallback font supplies some characters, so
        // the failure message names the font of the run itself.
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (quint32 index : run.glyphIndexes()) {
                EXPECT_NE(index, 0u) << run.rawFont().familyName().toStdString();
                ++glyphs;
            }
        }
        // toUcs4() counts a surrogate pair as one character. The test expects one glyph for each
        // character, with none dropped or merged.
        EXPECT_EQ(glyphs, QString::fromUtf8(t.text).toUcs4().size());
    }
}

TEST_F(GraphImage, SmallOrEmptyClientArea) {
    CPelzwickDoc doc;
    const CGraphViewState view = Populate(doc);
    EXPECT_TRUE(RenderGraph(doc, view, kModeTraffic, QSize(0, 0)).isNull());
    // Smaller than the smallest view: the plot shrinks to fit, so the
    // whole frame and its labels are still there.
    const QImage small = RenderGraph(doc, view, kModeTraffic, QSize(300, 200));
    ASSERT_EQ(small.size(), QSize(300, 200));
    EXPECT_EQ(Pixel(small, 150, 100), (Rgb{255, 255, 255}));
    EXPECT_EQ(Pixel(small, 0, 100), (Rgb{0, 0, 0}));
    EXPECT_EQ(Pixel(small, 243, 100), (Rgb{0, 0, 0}));  // the frame's right edge
    EXPECT_EQ(Pixel(small, 100, 150), (Rgb{64, 64, 64}));  // between the time labels and the strip
    EXPECT_EQ(Pixel(small, 100, 185), kStripColour);
}

TEST_F(GraphImage, WritesPngOfEachMode) {
    CPelzwickDoc doc;
    const CGraphViewState view = Populate(doc);
    // Kept in the temporary directory for a look at the pictures.
    for (std::int32_t mode : {kModeTraffic, kModeChecksum, kModeRtp}) {
        const std::string path =
            QDir::temp().filePath(QString("pelzwick-graph-mode%1.png").arg(mode)).toStdString();
        std::string error;
        ASSERT_TRUE(WriteGraphPng(doc, view, mode, QSize(660, 500), path, &error)) << error;
        const QImage read(QString::fromStdString(path));
        EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), RenderGraph(doc, view, mode, QSize(660, 500)));
    }
    CPelzwickDoc empty;
    const std::string emptyPath = QDir::temp().filePath("pelzwick-graph-empty-rtp.png").toStdString();
    EXPECT_TRUE(WriteGraphPng(empty, view, kModeRtp, QSize(660, 500), emptyPath, nullptr));

    std::string error;
    QTemporaryDir dir;
    EXPECT_FALSE(WriteGraphPng(doc, view, kModeTraffic, QSize(660, 500),
                               dir.filePath("missing/graph.png").toStdString(), &error));
    EXPECT_NE(error.find("missing/graph.png"), std::string::npos) << error;
    EXPECT_FALSE(WriteGraphPng(doc, view, kModeTraffic, QSize(0, 10), dir.filePath("g.png").toStdString(), &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pelzwick
