// The list windows during a long run, against a widget list (QTreeWidget,
// one item per row holding its texts) doing the same work in the same run:
//
// - one live tick of the capture data window with 50,000 seconds listed:
//   one new second on top and the 60 newest rows rewritten;
// - listing 50,000 seconds at once (the first activation after a file load);
// - one page fill of 1000 packets from a store of 200,000.
//
// The windows are shown on the offscreen platform and the events of each
// step are processed, so the views' own work is counted.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QTreeWidget>

#include "graph/graph_view_state.h"
#include "store/document.h"
#include "ui/toolwindows/capture_data_dialog.h"
#include "ui/toolwindows/packet_page_dialog.h"

namespace {

using namespace pelzwick;

constexpr std::int64_t kStart = 1'700'000'000;
constexpr int kListedSeconds = 50'000;
constexpr int kPackets = 200'000;

ToolWindowHost HostOf(CPelzwickDoc& doc) {
    static CGraphViewState state;
    return {[&doc] { return &doc; }, []() -> QObject* { return nullptr; }, [] { return &state; }};
}

// Advances the caller's time, so repeated calls add consecutive seconds without gaps or repeats.
void AddSeconds(CPelzwickDoc& doc, std::int64_t& next, int count) {
    const ChecksumErrors errors{1, 0, 2, 0};
    for (int i = 0; i < count; ++i) {
        doc.AddSample(CTrafficRecord(next++, 800'000, &errors));
    }
}

// Has to give nine texts, one per column: the tick benchmark indexes them up to 8.
QStringList RowTexts(const CTrafficRecord& sample) {
    QStringList texts{QString::fromStdString(FormatTime(sample.GetTime(), kDateTimeFormat)),
                      QString::number(static_cast<qulonglong>(sample.GetBits()))};
    for (const std::int16_t count : sample.GetChecksumErrors()) {
        texts << QString::number(count);
    }
    texts << "-" << "-" << "-";
    return texts;
}

// The list has no parent, so the caller must delete it. Uniform row heights spare the view from
// measuring each row, which would otherwise weigh on the baseline.
QTreeWidget* MakeWidgetList() {
    auto* list = new QTreeWidget;
    list->setColumnCount(9);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->resize(640, 240);
    list->show();
    return list;
}

// Filling the store and the first full listing happen before the timed loop. Each iteration adds a
// second, so 50,000 is the starting length and the list grows during the run.
void BM_CaptureDataTick(benchmark::State& state) {
    CPelzwickDoc doc;
    doc.SetCheckChecksum(1);
    std::int64_t next = kStart;
    AddSeconds(doc, next, kListedSeconds);
    CCaptureDataDialog dialog(HostOf(doc));
    dialog.show();
    dialog.RefreshList(&doc);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        AddSeconds(doc, next, 1);
        dialog.RefreshList(&doc);
        QCoreApplication::processEvents();
    }
}

void BM_WidgetListTick(benchmark::State& state) {
    CPelzwickDoc doc;
    std::int64_t next = kStart;
    AddSeconds(doc, next, kListedSeconds);
    QTreeWidget* list = MakeWidgetList();
    // Sample 0 is the newest, so appending in index order puts the newest row on top.
    for (int i = 0; i < kListedSeconds; ++i) {
        list->addTopLevelItem(new QTreeWidgetItem(RowTexts(doc.GetSample(static_cast<std::size_t>(i)))));
    }
    QCoreApplication::processEvents();
    for (auto _ : state) {
        AddSeconds(doc, next, 1);
        list->insertTopLevelItem(0, new QTreeWidgetItem(RowTexts(doc.GetSample(0))));
        // After the insertion row i again matches sample i, with the previous newest at 1. Column
        // 0 is left alone because a row's time doesn't change.
        for (int i = 1; i <= 60; ++i) {
            const QStringList texts = RowTexts(doc.GetSample(static_cast<std::size_t>(i)));
            QTreeWidgetItem* item = list->topLevelItem(i);
            for (int c = 1; c < 9; ++c) {
                item->setText(c, texts[c]);
            }
        }
        QCoreApplication::processEvents();
    }
    delete list;
}

void BM_CaptureDataListAll(benchmark::State& state) {
    CPelzwickDoc doc;
    std::int64_t next = kStart;
    AddSeconds(doc, next, kListedSeconds);
    CCaptureDataDialog dialog(HostOf(doc));
    dialog.show();
    for (auto _ : state) {
        // Clearing is part of the timed work, as in the widget version; it makes each refresh list
        // everything again.
        dialog.ClearList();
        dialog.RefreshList(&doc);
        QCoreApplication::processEvents();
    }
}

void BM_WidgetListAll(benchmark::State& state) {
    CPelzwickDoc doc;
    std::int64_t next = kStart;
    AddSeconds(doc, next, kListedSeconds);
    QTreeWidget* list = MakeWidgetList();
    for (auto _ : state) {
        list->clear();
        // Runs from the oldest sample, 49,999, down to 0, each inserted at the top, so the newest
        // ends up first.
        for (int i = kListedSeconds - 1; i >= 0; --i) {
            list->insertTopLevelItem(0, new QTreeWidgetItem(RowTexts(doc.GetSample(static_cast<std::size_t>(i)))));
        }
        QCoreApplication::processEvents();
    }
    delete list;
}

void AddPackets(CPelzwickDoc& doc) {
    for (int i = 0; i < kPackets; ++i) {
        CaptureHeader header{static_cast<std::uint32_t>(kStart + i / 100), i % 1'000'000, 0, 0};
        doc.AddPacket(CPacketInfo(&header, {}, 0));
    }
}

// An iteration is two page fills, so the reported time covers both. Switching between two indexes
// matters: selecting the current index again makes a combo box emit no change signal, and nothing
// would be refilled.
void BM_CheckSumPageFill(benchmark::State& state) {
    CPelzwickDoc doc;
    AddPackets(doc);
    CCheckSumDialog dialog(HostOf(doc));
    dialog.show();
    dialog.RebuildPages();
    for (auto _ : state) {
        dialog.GetPageSelector()->setCurrentIndex(150);  // as picked by the user
        QCoreApplication::processEvents();
        dialog.GetPageSelector()->setCurrentIndex(0);
        QCoreApplication::processEvents();
    }
}

void BM_WidgetListPageFill(benchmark::State& state) {
    CPelzwickDoc doc;
    AddPackets(doc);
    QTreeWidget* list = MakeWidgetList();
    // Page 150 covers packets 150,000 to 150,999, shown with numbers from 150,001. The caller must
    // keep the page within the store, here below 200.
    const auto fill = [&](std::size_t page) {
        list->clear();
        for (std::size_t i = page * 1000; i < page * 1000 + 1000; ++i) {
            const CStoredPacket packet = doc.GetPacket(i);
            QStringList texts{QString::number(i + 1), PacketTimeText(packet.GetTimeStamp())};
            for (const std::int8_t verdict : packet.GetChecksumVerdicts()) {
                texts << QString::fromLatin1(VerdictText(verdict));
            }
            list->addTopLevelItem(new QTreeWidgetItem(texts));
        }
        QCoreApplication::processEvents();
    };
    for (auto _ : state) {
        // The same two pages as in the dialog benchmark, so the times per iteration compare
        // directly.
        fill(150);
        fill(0);
    }
    delete list;
}

// Each window is followed by its widget counterpart in the same unit, so neighbouring result lines
// can be compared.
BENCHMARK(BM_CaptureDataTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidgetListTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureDataListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckSumPageFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetListPageFill)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which picks the platform plugin. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Has to exist before the benchmarks run, since they create widgets. It also removes Qt's own
    // options from argv before the benchmark library reads the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
