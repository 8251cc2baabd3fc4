// One redraw of a full window (601 samples) into a 660x500 QImage, against a
// redraw of an empty document in the same run: the difference is what the
// curves, grid and labels of a full window cost. And a 48-hour run (172,800
// seconds) drawn whole (zoom fit, each column merging its seconds) and at one
// second per column, at the smallest view and at 1600x1000, against the
// 601-second view: fit must stay under 50 ms.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>

#include "graph/graph_renderer.h"
#include "graph/qpainter_canvas.h"
#include "store/document.h"

namespace {

using namespace pelzwick;

void Populate(CPelzwickDoc& doc, std::int32_t seconds = 700) {
    for (std::int32_t index = seconds; index >= 0; --index) {
        const ChecksumErrors errors{static_cast<std::int16_t>(index % 7), static_cast<std::int16_t>(index % 5),
                                    static_cast<std::int16_t>(index % 3), static_cast<std::int16_t>(index % 11)};
        CTrafficRecord record(1'700'000'000 - index, 400'000 + (index * 7919) % 600'000, &errors);
        if (index % 13 != 0) {
            record.SetRtpCounts(RtpCounts{static_cast<std::int16_t>(index % 4), static_cast<std::int16_t>(index % 2),
                                          static_cast<std::int16_t>(index % 3)});
        }
        doc.AddSample(record);
    }
}

void Redraw(benchmark::State& state, CPelzwickDoc& doc, const CGraphViewState& view, QSize size = QSize(660, 500)) {
    const auto mode = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        QImage image = RenderGraph(doc, view, mode, size);
        benchmark::DoNotOptimize(image.constBits());
    }
}

CGraphViewState MarkedView() {
    CGraphViewState view;
    view.SetMarkedSample(400);
    return view;
}

void BM_RedrawEmpty(benchmark::State& state) {
    CPelzwickDoc doc;
    doc.SetCheckChecksum(1);
    doc.SetRtpSelector(1);
    Redraw(state, doc, MarkedView());
}

void BM_Redraw601Samples(benchmark::State& state) {
    CPelzwickDoc doc;
    Populate(doc);
    doc.SetCheckChecksum(1);
    doc.SetRtpSelector(1);
    Redraw(state, doc, MarkedView());
}

constexpr std::int32_t kTwoDays = 48 * 3600;

CPelzwickDoc& TwoDayRun() {
    static CPelzwickDoc* doc = [] {
        auto* run = new CPelzwickDoc;
        Populate(*run, kTwoDays - 1);
        run->SetCheckChecksum(1);
        run->SetRtpSelector(1);
        return run;
    }();
    return *doc;
}

// range(1): zoom (0 = fit the run, else seconds per column); range(2): 0 for
// the smallest view, 1 for 1600x1000.
void BM_Redraw48Hours(benchmark::State& state) {
    CGraphViewState view = MarkedView();
    view.SetZoom(state.range(1));
    Redraw(state, TwoDayRun(), view, state.range(2) == 0 ? QSize(660, 500) : QSize(1600, 1000));
}

BENCHMARK(BM_RedrawEmpty)->Arg(kModeTraffic)->Arg(kModeChecksum)->Arg(kModeRtp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redraw601Samples)->Arg(kModeTraffic)->Arg(kModeChecksum)->Arg(kModeRtp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redraw48Hours)
    ->ArgsProduct({{kModeTraffic, kModeChecksum, kModeRtp, kModeJitter}, {kZoomFit, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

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
