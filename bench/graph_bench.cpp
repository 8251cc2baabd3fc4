// One redraw of a full window (601 samples) into a 660x500 QImage, against a
// redraw of an empty document in the same run: the difference is what the
// curves, grid and labels of a full window cost.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>

#include "graph/graph_renderer.h"
#include "graph/qpainter_canvas.h"
#include "store/document.h"

namespace {

using namespace pelzwick;

// Adds 701 samples one second apart, oldest first: index 700 is stamped 1699999300 and index 0
// 1700000000. All values derive from the index, so every run draws the same curves; the second
// argument stays within 400000 to 999999.
void Populate(CPelzwickDoc& doc) {
    for (std::int32_t index = 700; index >= 0; --index) {
        const ChecksumErrors errors{static_cast<std::int16_t>(index % 7), static_cast<std::int16_t>(index % 5),
                                    static_cast<std::int16_t>(index % 3), static_cast<std::int16_t>(index % 11)};
        CTrafficRecord record(1'700'000'000 - index, 400'000 + (index * 7919) % 600'000, &errors);
        // Every 13th index (0, 13, 26 and so on) gets no RTP counts, so the data has samples
        // without them too.
        if (index % 13 != 0) {
            record.SetRtpCounts(RtpCounts{static_cast<std::int16_t>(index % 4), static_cast<std::int16_t>(index % 2),
                                          static_cast<std::int16_t>(index % 3)});
        }
        doc.AddSample(record);
    }
    doc.SetMarkedSample(400);
}

// The benchmark's Arg arrives as range(0) and picks the graph mode. Creating and freeing the image
// is timed along with the drawing.
void Redraw(benchmark::State& state, CPelzwickDoc& doc) {
    const auto mode = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        QImage image = RenderGraph(doc, mode, QSize(660, 500));
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_RedrawEmpty(benchmark::State& state) {
    CPelzwickDoc doc;
    // Same switches as in the full run, so that only the samples differ.
    doc.SetCheckChecksum(1);
    doc.SetRtpSelector(1);
    Redraw(state, doc);
}

void BM_Redraw601Samples(benchmark::State& state) {
    CPelzwickDoc doc;
    // Filled before the timed loop, so its cost is not measured.
    Populate(doc);
    doc.SetCheckChecksum(1);
    doc.SetRtpSelector(1);
    Redraw(state, doc);
}

BENCHMARK(BM_RedrawEmpty)->Arg(kModeTraffic)->Arg(kModeChecksum)->Arg(kModeRtp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redraw601Samples)->Arg(kModeTraffic)->Arg(kModeChecksum)->Arg(kModeRtp)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QGuiApplication, which reads it; the 0 keeps a platform already set in the
    // environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt sees only the program name, leaving the benchmark flags to Initialize. It holds this
    // count by reference, so the variable must outlive app.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
