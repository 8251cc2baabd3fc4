#include "ui/shell/pelzwick_view.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/file_set.h"
#include "capture/live_capture.h"
#include "capture/stream_scan.h"
#include "graph/graph_renderer.h"
#include "graph/qpainter_canvas.h"
#include "store/document.h"
#include "store/sample_series.h"
#include "store/traffic_record.h"
#include "ui/widgets/dialog_frame.h"
#include "ui/widgets/refusal_box.h"
#include "ui/dialogs/capture_start_dialog.h"
#include "ui/dialogs/file_load_dialog.h"
#include "ui/dialogs/wait_dialog.h"
#include "ui/shell/commands.h"
#include "ui/shell/option_settings.h"
#include "ui/widgets/message_box.h"

namespace pelzwick {

CPelzwickView::CPelzwickView(CPelzwickDoc& document, QWidget* mainWin, QWidget* parent)
    : QWidget(parent), doc(document), mainWindow(mainWin) {
    // A click makes the view the active pane; F6 reaches it from the legend.
    setFocusPolicy(Qt::StrongFocus);
}

GraphLayout CPelzwickView::GetLayout() const { return GetGraphLayout(width(), height()); }

QWidget* CPelzwickView::GetMainWindow() const {
    return mainWindow != nullptr ? mainWindow : window();
}

CPelzwickView::~CPelzwickView() {
    // The capture worker uses the view and the document until it ends.
    StopCaptureIfRunning();
}

void CPelzwickView::Redraw() {
    // A live run grows: at the right end the view follows it, elsewhere it
    // holds its seconds. The window's right edge stays within the run: a
    // start kept from a longer run shows the run's oldest second there.
    const std::size_t samples = doc.GetSampleCount();
    viewState.Follow(samples);
    if (samples > 0 && static_cast<std::uint64_t>(viewState.GetWindowStart()) >= samples) {
        viewState.SetWindowStart(static_cast<std::int64_t>(samples - 1), samples);
    }
    image = RenderGraph(doc, viewState, mode, size());
    repaint();
}

std::optional<std::size_t> CPelzwickView::ColumnAt(int x) const { return GetColumnAt(GetLayout(), x); }

void CPelzwickView::ViewChanged() {
    Redraw();
    emit viewMoved();
}

void CPelzwickView::ZoomIn(std::optional<int> x) {
    const std::size_t samples = doc.GetSampleCount();
    viewState.Follow(samples);
    viewState.ZoomIn(samples, GetLayout().Columns(), x ? ColumnAt(*x).value_or(0) : 0);
    ViewChanged();
}

void CPelzwickView::ZoomOut(std::optional<int> x) {
    const std::size_t samples = doc.GetSampleCount();
    viewState.Follow(samples);
    viewState.ZoomOut(samples, GetLayout().Columns(), x ? ColumnAt(*x).value_or(0) : 0);
    ViewChanged();
}

void CPelzwickView::FitRun() {
    viewState.Fit();
    ViewChanged();
}

void CPelzwickView::PanBy(int pixels) {
    const std::size_t samples = doc.GetSampleCount();
    viewState.Follow(samples);
    viewState.Pan(pixels, samples, GetLayout().Columns());
    ViewChanged();
}

bool CPelzwickView::MoveToStripAt(QPoint point) {
    const GraphLayout layout = GetLayout();
    const std::size_t samples = doc.GetSampleCount();
    if (!layout.HasStrip() || samples == 0) {
        return false;
    }
    const std::size_t columns = layout.Columns();
    const std::size_t shown = viewState.GetColumnMap(samples, columns).samples;
    const auto middle = static_cast<std::int64_t>(GetStripSample(layout, point.x(), samples));
    // The whole view within the run: its left edge at the oldest second at most.
    const std::int64_t last = std::max<std::int64_t>(0, static_cast<std::int64_t>(samples) -
                                                            static_cast<std::int64_t>(shown));
    viewState.SetWindowStart(std::clamp<std::int64_t>(middle - static_cast<std::int64_t>(shown / 2), 0, last),
                             samples);
    ViewChanged();
    return true;
}

QString CPelzwickView::ValuesAt(QPoint point) const {
    const GraphLayout layout = GetLayout();
    const auto column = ColumnAt(point.x());
    if (!column || point.y() < layout.top || point.y() > layout.bottom) {
        return {};
    }
    const ColumnValues values = ReadColumnValues(doc, viewState, layout, mode, *column);
    if (values.sampleCount == 0) {
        return {};
    }
    const QLocale numbers(QLocale::English);
    QString time = QString::fromStdString(FormatTime(values.newestTime, kDateTimeFormat));
    if (values.sampleCount > 1) {
        time = tr("%1 から %2 (%3 秒)")
                   .arg(QString::fromStdString(FormatTime(values.oldestTime, kDateTimeFormat)), time)
                   .arg(values.sampleCount);
    }
    QStringList lines{time};
    const auto number = [&numbers](const SampleSeries& series, double value) {
        return series.format == ValueFormat::Milliseconds
                   ? QStringLiteral("%1 ms").arg(value, 0, 'f', 3)
                   : numbers.toString(static_cast<qlonglong>(std::llround(value)));
    };
    for (const ColumnSeries& entry : values.series) {
        const SampleSeries& series = *entry.series;
        const QString name = QCoreApplication::translate("pelzwick::CLineListView", series.legendRow);
        const QString unit = &entry == &values.series.front() ? QStringLiteral(" bps") : QString();
        if (!entry.value.present) {
            lines << QStringLiteral("%1: -").arg(name);
        } else if (series.merge == MergeRule::MaxAndMean && values.sampleCount > 1) {
            lines << tr("%1: 最大 %2  平均 %3")
                         .arg(name, number(series, entry.value.largest) + unit, number(series, entry.value.line) + unit);
        } else {
            lines << QStringLiteral("%1: %2").arg(name, number(series, entry.value.line) + unit);
        }
    }
    return lines.join(u'\n');
}

bool CPelzwickView::MarkAt(QPoint point) {
    const GraphLayout layout = GetLayout();
    const auto column = ColumnAt(point.x());
    if (!column || point.y() < layout.top || point.y() > layout.bottom) {
        return false;
    }
    const std::size_t samples = doc.GetSampleCount();
    const auto under = viewState.SamplesAtColumn(*column, samples, layout.Columns());
    if (under.count == 0) {
        return false;
    }
    viewState.SetMarkedSample(static_cast<std::int32_t>(std::min<std::size_t>(samples - under.first, INT32_MAX)));
    Redraw();
    emit sampleMarked(under.first);
    return true;
}

void CPelzwickView::mouseDoubleClickEvent(QMouseEvent* e) {
    QWidget::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton || (mode != kModeRtp && mode != kModeJitter)) {
        return;
    }
    const GraphLayout layout = GetLayout();
    const QPoint at = e->position().toPoint();
    const auto column = ColumnAt(at.x());
    if (!column || at.y() < layout.top || at.y() > layout.bottom) {
        return;
    }
    const std::size_t samples = doc.GetSampleCount();
    const auto under = viewState.SamplesAtColumn(*column, samples, layout.Columns());
    if (under.count == 0) {
        return;
    }
    // The column's oldest second: its packets come first.
    emit streamPacketsRequested(doc.GetSample(under.first + under.count - 1).GetTime());
}

void CPelzwickView::wheelEvent(QWheelEvent* e) {
    const int steps = e->angleDelta().y();
    if (steps == 0) {
        QWidget::wheelEvent(e);
        return;
    }
    const int x = static_cast<int>(e->position().x());
    if (steps > 0) {
        ZoomIn(x);
    } else {
        ZoomOut(x);
    }
    e->accept();
}

void CPelzwickView::keyPressEvent(QKeyEvent* e) {
    const bool control = (e->modifiers() & Qt::ControlModifier) != 0;
    switch (e->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            ZoomIn();
            return;
        case Qt::Key_Minus:
            ZoomOut();
            return;
        case Qt::Key_0:
            if (control) {
                FitRun();
                return;
            }
            break;
        case Qt::Key_Left:
            PanBy(GetLayout().right / 10);
            return;
        case Qt::Key_Right:
            PanBy(-GetLayout().right / 10);
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(e);
}

void CPelzwickView::mousePressEvent(QMouseEvent* e) {
    QWidget::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) {
        return;
    }
    const GraphLayout layout = GetLayout();
    const QPoint at = e->position().toPoint();
    const bool onStrip = layout.HasStrip() && at.y() >= layout.stripTop && at.y() < layout.stripBottom;
    drag = Drag{at, viewState.GetWindowStart(), onStrip, false};
    if (onStrip) {
        MoveToStripAt(at);
    }
}

void CPelzwickView::mouseMoveEvent(QMouseEvent* e) {
    QWidget::mouseMoveEvent(e);
    if (!drag || (e->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    const QPoint at = e->position().toPoint();
    if (drag->onStrip) {
        MoveToStripAt(at);
        return;
    }
    const int dx = at.x() - drag->from.x();
    if (!drag->moved && std::abs(dx) < QApplication::startDragDistance()) {
        return;
    }
    drag->moved = true;
    const std::size_t samples = doc.GetSampleCount();
    viewState.SetWindowStart(drag->windowStart, samples);
    viewState.Pan(dx, samples, GetLayout().Columns());
    ViewChanged();
}

void CPelzwickView::mouseReleaseEvent(QMouseEvent* e) {
    QWidget::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || !drag) {
        return;
    }
    const Drag ended = *drag;
    drag.reset();
    if (!ended.onStrip && !ended.moved) {
        MarkAt(e->position().toPoint());
    }
}

void CPelzwickView::OnInitialUpdate() {
    update();
    PostCommand(this, kCmdRedraw, 0);
}

void CPelzwickView::OnFilePrint() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    UseDialogFrame(&dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        return;
    }
    PaintPrintPage(painter, painter.viewport(), image, GetPrintPage());
    painter.end();
}

PrintPage CPelzwickView::GetPrintPage() const {
    PrintPage page;
    page.runName = GetMainWindow()->windowTitle();
    doc.VisitSamples([&page](const SampleSequence& samples) {
        if (samples.empty()) {
            return;
        }
        const std::int64_t oldest = samples.back().GetTime();
        const std::int64_t newest = samples.front().GetTime();
        page.timeSpan = tr("%1 から %2 まで (%3 秒)")
                            .arg(QString::fromStdString(FormatTime(oldest, kDateTimeFormat)),
                                 QString::fromStdString(FormatTime(newest, kDateTimeFormat)))
                            .arg(static_cast<qulonglong>(samples.size()));
    });
    for (const SampleSeries* series : SeriesOfMode(mode)) {
        const Rgb colour = series->Colour(doc.GetSeriesPens());
        page.legend.push_back(PrintPage::LegendRow{
            QCoreApplication::translate("pelzwick::CLineListView", series->legendRow),
            QColor(colour.r, colour.g, colour.b)});
    }
    return page;
}

void PaintPrintPage(QPainter& painter, const QRect& page, const QImage& graph, const PrintPage& texts) {
    const QFontMetrics metrics = painter.fontMetrics();
    const int line = metrics.height();
    int y = page.top();
    painter.setPen(Qt::black);
    QFont bold = painter.font();
    bold.setBold(true);
    painter.save();
    painter.setFont(bold);
    painter.drawText(QRect(page.left(), y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, texts.runName);
    painter.restore();
    y += line;
    if (!texts.timeSpan.isEmpty()) {
        painter.drawText(QRect(page.left(), y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, texts.timeSpan);
        y += line;
    }
    y += line / 2;
    // The legend's rows below the graph: leave room for them.
    const int legendHeight = static_cast<int>(texts.legend.size()) * line + line / 2;
    if (!graph.isNull()) {
        const QSize room(page.width(), std::max(1, page.bottom() - y - legendHeight));
        const QSize size = graph.size().scaled(room, Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint(page.left(), y), size), graph);
        y += size.height();
    }
    y += line / 2;
    for (const PrintPage::LegendRow& row : texts.legend) {
        const int swatch = line * 2;
        painter.fillRect(QRect(page.left(), y + line / 2 - 1, swatch, 3), row.colour);
        painter.drawText(QRect(page.left() + swatch + line / 2, y, page.width() - swatch, line),
                         Qt::AlignLeft | Qt::AlignVCenter, row.name);
        y += line;
    }
}

bool CPelzwickView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const QString text = ValuesAt(help->pos());
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    if (const CommandEvent* command = AsCommand(e)) {
        switch (command->Command()) {
            case kCmdRedraw:
                Redraw();
                return true;
            case kCmdModeChange:
                mode = command->Param();
                PostCommand(this, kCmdRedraw, mode);
                return true;
            default:
                return false;
        }
    }
    return QWidget::event(e);
}

void CPelzwickView::paintEvent(QPaintEvent* /*event*/) {
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
}

void CPelzwickView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    PostCommand(this, kCmdRedraw, mode);
}

// Live capture: start (131), stop (136) and the one-second redraw timer
// while a capture runs.

QString FormatLiveStatus(std::uint64_t frames, std::int64_t kernelDrops, std::uint64_t programDrops,
                         std::optional<std::int64_t> lastSecondBits) {
    const QLocale numbers(QLocale::English);  // digit groups with commas
    const QString drops = kernelDrops < 0 && programDrops == 0
                              ? QStringLiteral("-")
                              : numbers.toString(static_cast<qulonglong>(std::max<std::int64_t>(kernelDrops, 0)) +
                                                 programDrops);
    QString rate = QStringLiteral("-");
    if (lastSecondBits) {
        const double bits = static_cast<double>(*lastSecondBits);
        const struct {
            double scale;
            const char* unit;
        } units[] = {{1e9, "Gbps"}, {1e6, "Mbps"}, {1e3, "kbps"}};
        rate = QStringLiteral("%1 bps").arg(*lastSecondBits);
        for (const auto& unit : units) {
            if (bits >= unit.scale) {
                rate = QStringLiteral("%1 %2").arg(bits / unit.scale, 0, 'f', 2).arg(QLatin1String(unit.unit));
                break;
            }
        }
    }
    return QCoreApplication::translate("CPelzwickView", "[フレーム %1  ドロップ %2  %3]")
        .arg(numbers.toString(static_cast<qulonglong>(frames)), drops, rate);
}

namespace {

constexpr int kRedrawPeriodMs = 1000;
// How often the start looks whether the capture opened, until it did or failed.
constexpr int kStartWatchMs = 20;

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

// What the view keeps of its live capture between the start and the stop
// command. The worker uses the refusal sink until it ends, so the capture
// is declared after the sink and therefore stopped before the sink goes.
class CCaptureController {
public:
    CCaptureController(CPelzwickView& view, QWidget* mainWindow) : messages(mainWindow, &view) {
        timer.setInterval(kRedrawPeriodMs);
        QObject::connect(&timer, &QTimer::timeout, &view, [this, &view, mainWindow] {
            // The view first, then the main window, which passes it on to
            // its tool windows.
            PostCommand(&view, kCmdRedraw, view.GetMode());
            PostCommand(mainWindow, kCmdRedraw, view.GetMode());
            ShowStatus(view, mainWindow);
        });
        startWatch.setInterval(kStartWatchMs);
    }

    // The worker ended without a capture after the go: no memory for the
    // capture, or the existing save file could not be cut.
    bool StartFailed() const { return live.HasWorkerEnded() && live.GetResult() == 0; }

    // The window title while a capture runs: the run's title, then what has
    // arrived, what was dropped and the last whole second's rate.
    void ShowStatus(CPelzwickView& view, QWidget* mainWindow) {
        CPelzwickDoc& doc = view.GetDocument();
        // Sample 0 is the second still filling; sample 1 the last whole one.
        std::optional<std::int64_t> lastSecondBits;
        if (doc.GetSampleCount() >= 2) {
            lastSecondBits = doc.GetSample(1).GetBits();
        }
        mainWindow->setWindowTitle(runTitle + QStringLiteral("  ") +
                                   FormatLiveStatus(live.GetFrameCount(), live.GetKernelDrops(),
                                                    live.GetProgramDrops(), lastSecondBits));
    }

    QTimer timer;
    QTimer startWatch;
    bool prepared = false;  // the document holds this capture's run
    QString runTitle;
    QString captureDevice;
    QString captureFilter;
    // A filter libpcap refuses goes beside the dialog's field, not in a box.
    class StartMessages final : public IRefusalSink {
    public:
        StartMessages(QWidget* mainWindow, QWidget* view) : boxes(mainWindow, view) {}
        void Report(const Refusal& refusal) override {
            if (refusal.kind != RefusalKind::CaptureFilterNotCompiled &&
                refusal.kind != RefusalKind::CaptureFilterNotSet) {
                boxes.Report(refusal);
            }
        }

    private:
        CMessageBoxSink boxes;
    };
    StartMessages messages;
    CLiveCapture live;
};

void CaptureControllerDeleter::operator()(CCaptureController* controller) const { delete controller; }

void CPelzwickView::OnCaptureStart() {
    if (IsCapturing()) {
        return;
    }
    QWidget* owner = GetMainWindow();
    CCaptureStartDialog dialog(owner);
    if (remembersOptions) {
        QSettings settings;
        RestoreCaptureOptions(settings, dialog);
    }
    dialog.Selector()->SetStreamSource(
        [this]() -> std::optional<std::vector<RtpStreamSummary>> { return doc.GetRtpStreams().GetStreams(); },
        tr("RTPストリーム一覧 (現在の実行)"));
    if (proposedStream) {
        dialog.Selector()->SelectStream(*proposedStream);
    }
    if (!capture) {
        capture.reset(new CCaptureController(*this, owner));
        // A start that fails after the go (no memory for the capture) returns
        // the window to idle at once, its message (queued by the worker)
        // shown over it.
        connect(&capture->startWatch, &QTimer::timeout, this, [this] {
            if (capture->StartFailed()) {
                EndFailedStart();
            } else if (capture->live.IsReading() || !capture->live.IsRunning()) {
                capture->startWatch.stop();
            }
        });
    }
    // The run on screen stays until the interface is open with its filter
    // set and the save file is created: a start that fails (no right to
    // capture, no such interface, a filter libpcap refuses for the
    // interface's link type, a save file that cannot be created) leaves it,
    // its title and its windows as they were. A refused filter keeps the
    // dialog open with libpcap's reason beside the field.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        capture->captureDevice = dialog.GetDeviceName();
        capture->captureFilter = dialog.GetFilter();
        LiveCaptureSettings settings{.device = capture->captureDevice.toStdString(),
                                     .filter = capture->captureFilter.toStdString()};
        settings.saveRing = dialog.GetSaveRing();
        settings.awaitRun = true;
        settings.saveFile = QFile::encodeName(dialog.GetSaveFile()).toStdString();
        capture->prepared = false;
        capture->live.Start(settings, doc, capture->messages, StdoutReportSink());
        {
            BusyCursor cursor;
            QEventLoop waiting;
            QTimer look;
            look.setInterval(kStartWatchMs);
            connect(&look, &QTimer::timeout, &waiting, [this, &waiting] {
                if (capture->live.IsAwaitingRun() || capture->live.HasWorkerEnded() || !capture->live.IsRunning()) {
                    waiting.quit();
                }
            });
            look.start();
            waiting.exec();
        }
        if (!capture->live.IsRunning()) {
            return;  // stopped meanwhile
        }
        if (capture->live.IsAwaitingRun()) {
            break;
        }
        // The worker ended without opening, or without creating the save file.
        const bool filterRefused = capture->live.FilterRefused();
        const std::string reason = capture->live.GetOpenError();
        capture->live.Stop();
        if (!filterRefused) {
            emit captureStopped();  // its message comes, queued by the worker
            return;
        }
        ShowFilterRefusal(dialog.FilterEdit(), dialog.FilterReasonLabel(),
                          Refusal{RefusalKind::CaptureFilterNotCompiled, settings.device, 0, reason});
    }
    if (remembersOptions) {
        QSettings settings;
        SaveCaptureOptions(settings, dialog);
    }
    proposedStream.reset();
    lastLoad.reset();

    doc.SetIdle(0);
    const std::string saveFile = QFile::encodeName(dialog.GetSaveFile()).toStdString();
    ApplyRunSelection(doc, dialog.GetRunSelection(), &saveFile);
    doc.SetLiveRun(true);
    capture->prepared = true;

    capture->runTitle = capture->captureFilter.isEmpty()
                            ? QStringLiteral("Pelzwick")
                            : QStringLiteral("Pelzwick - %1").arg(capture->captureFilter);
    owner->setWindowTitle(capture->runTitle);
    // Synchronous: the main window has emptied its lists before the first
    // frame of the new run arrives.
    SendCommand(owner, kCmdRunStart, 0);
    capture->timer.start();
    capture->live.ProceedWithRun();
    capture->startWatch.start();
}

void CPelzwickView::EndFailedStart() {
    capture->startWatch.stop();
    capture->timer.stop();
    capture->live.Stop();
    // No run was captured: the title names none.
    GetMainWindow()->setWindowTitle(QStringLiteral("Pelzwick"));
    doc.SetIdle(1);
    emit captureStopped();
}

void CPelzwickView::OnCaptureStop() {
    if (capture && capture->StartFailed()) {
        EndFailedStart();
        return;
    }
    if (capture && !capture->prepared) {
        // Stopped before the interface was open: the previous run stays.
        capture->live.Stop();
        emit captureStopped();
        return;
    }
    if (capture) {
        capture->startWatch.stop();
        // Returns once the worker, and the RTP analysis it waits for, ended.
        capture->live.Stop();
        capture->timer.stop();
        // The title keeps the run's final counts.
        capture->ShowStatus(*this, GetMainWindow());
        // The stop waited for the RTP analysis, whose flush judged the last
        // seconds after the last tick had drawn them as unjudged. One more
        // tick's redraw, so the graph, the capture data list and the X-axis
        // window end on the run's final counts.
        PostCommand(this, kCmdRedraw, mode);
        PostCommand(GetMainWindow(), kCmdRedraw, mode);
    }
    doc.SetIdle(1);
    emit captureStopped();
}

bool CPelzwickView::IsCapturing() const { return capture && capture->live.IsRunning(); }

void CPelzwickView::StopCaptureIfRunning() {
    if (IsCapturing()) {
        OnCaptureStop();
    }
}

// Capture-file loading: the file-open command (2001) and its variants.

namespace {

// The warnings of a load in the order they were given, then its refusal.
void ShowLoadRefusals(QWidget* owner, const LoadResult& result) {
    for (const Refusal& refused : result.refusedFiles) {  // a set's files that were not read
        ShowRefusal(owner, refused);
    }
    for (const Refusal& warning : result.warnings) {
        ShowRefusal(owner, warning);
    }
    if (result.refusal) {
        ShowRefusal(owner, *result.refusal);
    }
}

// The progress window's sink with what the view does once the loader has
// accepted the file.
class LoadProgress final : public IProgressSink {
public:
    LoadProgress(IProgressSink& window, std::function<void()> onAccept)
        : progress(window), accepted(std::move(onAccept)) {}

    void ReportProgress(double percent) override { progress.ReportProgress(percent); }
    void Accept() override { accepted(); }
    void Finish() override { progress.Finish(); }
    bool IsCancelled() const override { return progress.IsCancelled(); }

private:
    IProgressSink& progress;
    std::function<void()> accepted;
};

}  // namespace

void CPelzwickView::OnFileOpen() { OpenFileDialog(QString()); }

void CPelzwickView::AnalyseStream(const RtpStreamSummary& stream) {
    if (IsLoading()) {
        return;
    }
    if (IsCapturing() || !lastLoad) {
        proposedStream = stream;
        return;
    }
    // A copy: the load replaces lastLoad. The stream is one SSRC of its
    // source address and port.
    const LoadRequest request = *lastLoad;
    RunSelection selection = request.selection;
    selection.checkChecksum = true;
    selection.rtpCheck = true;
    selection.family = stream.key.family;
    selection.srcAddress = stream.key.src;
    selection.srcPort = stream.key.srcPort;
    selection.dstAddress = {};
    selection.dstPort = 0;
    selection.ssrc = stream.key.ssrc;
    LoadFiles(request.fileNames, request.filter, selection);
}

void CPelzwickView::OpenFileDialog(const QString& fileName) {
    if (IsLoading() || IsCapturing()) {
        return;
    }
    CFileLoadDialog dialog(GetMainWindow());
    if (remembersOptions) {
        QSettings settings;
        RestoreFileLoadOptions(settings, dialog);
    }
    if (!fileName.isEmpty()) {
        dialog.FileEdit()->setText(fileName);
    }
    // The list scans the file named in the dialog, without loading it.
    dialog.Selector()->SetStreamSource(
        [&dialog]() -> std::optional<std::vector<RtpStreamSummary>> {
            const QString name = dialog.FileEdit()->text();
            if (name.isEmpty()) {
                ShowMessageBox(&dialog, tr("ファイル名を入力してください。"), QStringLiteral("Pelzwick NG"),
                               QMessageBox::NoIcon);
                return std::nullopt;
            }
            bool read = false;
            const std::uint32_t rate = dialog.Selector()->ClockRateEdit()->text().toUInt(&read);
            BusyCursor cursor;
            const RtpStreamScan scan =
                ScanRtpStreams(QFile::encodeName(name).toStdString(), dialog.FilterEdit()->text().toStdString(),
                               read && rate > 0 ? rate : kDefaultRtpClockRate);
            ShowLoadRefusals(&dialog, scan.load);
            if (!scan.load.ok) {
                return std::nullopt;
            }
            return scan.streams;
        },
        tr("RTPストリーム一覧"));
    // A filter libpcap refuses for the link type of a file keeps the dialog
    // open, with libpcap's reason beside the field; nothing was loaded.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        const LoadResult result = RunLoad(dialog.GetFileNames(), dialog.GetFilter(), dialog.GetRunSelection(), false);
        if (!result.refusal || result.refusal->kind != RefusalKind::LoadFilterRefused) {
            break;
        }
        ShowFilterRefusal(dialog.FilterEdit(), dialog.FilterReasonLabel(), *result.refusal);
    }
    if (remembersOptions) {
        QSettings settings;
        SaveFileLoadOptions(settings, dialog);
    }
}

void CPelzwickView::OpenFileSet() {
    if (IsLoading() || IsCapturing()) {
        return;
    }
    QWidget* owner = GetMainWindow();
    const QString member = chooseSetMember ? chooseSetMember(owner) : ChooseFileWithDialog(owner);
    if (member.isEmpty()) {
        return;
    }
    const std::optional<std::vector<std::string>> members = FileSetMembers(QFile::encodeName(member).toStdString());
    if (!members) {
        ShowMessageBox(owner,
                       tr("%1 は保存ファイルのリング (名前_NNNNN_YYYYmmddHHMMSS.pcap) のファイルではありません。")
                           .arg(member),
                       QStringLiteral("Pelzwick NG"));
        return;
    }
    QStringList names;
    for (const std::string& name : *members) {
        names.append(QFile::decodeName(QByteArray::fromStdString(name)));
    }
    OpenFileDialog(JoinFileNames(names));
}

LoadResult CPelzwickView::LoadFile(const QString& fileName, const QString& filter,
                                   const RunSelection& selection) {
    return LoadFiles(QStringList{fileName}, filter, selection);
}

LoadResult CPelzwickView::LoadFiles(const QStringList& fileNames, const QString& filter,
                                    const RunSelection& selection) {
    return RunLoad(fileNames, filter, selection, true);
}

LoadResult CPelzwickView::RunLoad(const QStringList& fileNames, const QString& filter, const RunSelection& selection,
                                  bool boxForFilter) {
    if (fileNames.isEmpty()) {
        return {};
    }
    const QString& fileName = fileNames.front();
    if (IsLoading() || IsCapturing()) {
        return {};
    }
    QWidget* owner = GetMainWindow();
    loading = true;
    emit loadingChanged(true);
    BusyCursor cursor;

    // The load runs on a worker; this command waits for it in an event loop
    // of its own, so the windows keep painting, moving and resizing. The
    // progress window is modal to the application, which keeps the user's
    // commands out until the load has ended.
    auto progress = std::make_unique<CWaitDialog>(owner);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->show();

    // The run on screen stays until the file has been accepted: a file that
    // is missing or no capture leaves it, its title and its windows as they
    // were. Then, on this thread while the worker waits, the new run starts.
    bool started = false;
    LoadProgress sink(*progress, [&] {
        QMetaObject::invokeMethod(
            this,
            [&] {
                ApplyRunSelection(doc, selection, nullptr);
                SendCommand(owner, kCmdRunStart, 0);
                started = true;
            },
            Qt::BlockingQueuedConnection);
    });
    std::vector<std::string> paths;
    for (const QString& name : fileNames) {
        paths.push_back(QFile::encodeName(name).toStdString());
    }
    const std::string filterText = filter.toStdString();
    LoadResult result;
    QEventLoop waiting;
    std::thread worker([&] {
        result = LoadCaptureFiles(doc, paths, filterText, sink, StdoutReportSink());
        QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    waiting.exec();
    worker.join();
    progress->ShowLatest();

    if (started) {
        PostCommand(this, kCmdRedraw, mode);
    }
    const bool partial = result.cancelled || result.outOfMemory || !result.cutShort.empty();
    if (result.ok) {
        lastLoad = LoadRequest{fileNames, filter, selection};
        if (fileNames.size() == 1) {
            owner->setWindowTitle(partial ? tr("Pelzwick - %1 (途中まで)").arg(fileName)
                                          : tr("Pelzwick - %1").arg(fileName));
            emit fileLoaded(fileName);  // a set is no recent file
        } else {
            const auto others = static_cast<int>(fileNames.size() - 1);
            owner->setWindowTitle(partial ? tr("Pelzwick - %1 ほか %2 ファイル (途中まで)").arg(fileName).arg(others)
                                          : tr("Pelzwick - %1 ほか %2 ファイル").arg(fileName).arg(others));
        }
    }
    progress.reset();
    // After the load, over the run it shows; a refused filter goes beside
    // the dialog's field instead when the dialog shows it.
    if (boxForFilter || !result.refusal || result.refusal->kind != RefusalKind::LoadFilterRefused) {
        ShowLoadRefusals(owner, result);
    }
    loading = false;
    emit loadingChanged(false);
    return result;
}

}  // namespace pelzwick
