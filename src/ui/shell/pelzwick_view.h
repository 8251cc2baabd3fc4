#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/rtp_streams.h"
#include "graph/graph_geometry.h"
#include "graph/graph_view_state.h"

#include "capture/file_loader.h"
#include "store/capture_option.h"

namespace pelzwick {

class CPelzwickDoc;
class CCaptureController;

// Releases the live-capture state (only pelzwick_view.cpp knows its type).
struct CaptureControllerDeleter {
    void operator()(CCaptureController* controller) const;
};

// The status a live capture adds to the window title every second: frames
// taken, frames dropped (the kernel's and the program's; "-" while neither is
// known) and the bit rate of the last whole second ("-" before there is one).
QString FormatLiveStatus(std::uint64_t frames, std::int64_t kernelDrops, std::uint64_t programDrops,
                         std::optional<std::int64_t> lastSecondBits);

// What a printed page carries besides the graph: the run's name (the main
// window's title), the time span of its seconds and the legend of the mode.
struct PrintPage {
    QString runName;
    QString timeSpan;  // empty without samples
    struct LegendRow {
        QString name;
        QColor colour;
    };
    std::vector<LegendRow> legend;
};
// Lays out one page in `page`: the run's name and time span at the top, the
// graph scaled to the page's width below them (keeping its proportions),
// the legend under the graph.
void PaintPrintPage(QPainter& painter, const QRect& page, const QImage& graph, const PrintPage& texts);

// The graph pane. A redraw renders the whole client area into an image;
// painting only copies that image.
class CPelzwickView : public QWidget {
    Q_OBJECT

public:
    // `mainWindow` parents the view's dialogs and message boxes and receives
    // the run-start and redraw commands; without one, the view's own window.
    CPelzwickView(CPelzwickDoc& doc, QWidget* mainWindow, QWidget* parent = nullptr);
    ~CPelzwickView() override;

    CPelzwickDoc& GetDocument() const { return doc; }
    QWidget* GetMainWindow() const;
    std::int32_t GetMode() const { return mode; }
    // The result of the last redraw (null before the first).
    const QImage& GetImage() const { return image; }
    // What the graph shows: window, zoom, mark and value range.
    CGraphViewState& GetViewState() { return viewState; }
    const CGraphViewState& GetViewState() const { return viewState; }
    // Where the plot and the strip lie at the view's size.
    GraphLayout GetLayout() const;

    // The view's own controls, which the wheel, the keys and the mouse
    // drive; each redraws at once. `x` is the client x the zoom keeps in
    // place (the cursor's), or the right edge.
    void ZoomIn(std::optional<int> x = std::nullopt);   // +, the wheel forwards
    void ZoomOut(std::optional<int> x = std::nullopt);  // -, the wheel backwards
    void FitRun();                                      // Ctrl+0
    // Moves the picture `pixels` to the right (older seconds come in from
    // the left), negative to the left, as a drag does.
    void PanBy(int pixels);
    // The overview strip: the window's middle goes to the seconds under x.
    bool MoveToStripAt(QPoint point);
    // The tooltip over the plot: the time of the column under the point,
    // its bits and the series of the mode; empty off the plot or past the run.
    QString ValuesAt(QPoint point) const;
    // Marks the second under the point (the newest of its column), as a
    // click does, and tells sampleMarked; false off the plot or past the run.
    bool MarkAt(QPoint point);

    // Renders the current mode into a new image of the client size and
    // repaints at once (the redraw command 3001).
    void Redraw();
    // Posts the redraw command with payload 0, as after the framework's
    // initial update.
    void OnInitialUpdate();
    // Prints the last image through the print dialog (Ctrl+P), with the
    // run's name, time span and legend (GetPrintPage).
    void OnFilePrint();
    PrintPage GetPrintPage() const;

    // Live capture.
    void OnCaptureStart();  // 131
    void OnCaptureStop();   // 136
    bool IsCapturing() const;
    // Stops a running capture as the stop command does; nothing otherwise.
    void StopCaptureIfRunning();

    // Capture-file loading. The file-open command shows the file load
    // dialog; OpenFileDialog shows it with the file filled in (a file given
    // on the command line, dropped on the window or chosen from the recent
    // files). LoadFile loads without a dialog: a worker thread reads the
    // file while a progress window with a cancel button is shown, and the
    // call returns when the load has ended. Nothing happens while a load or
    // a live capture runs.
    void OnFileOpen();  // 2001
    void OpenFileDialog(const QString& fileName);
    LoadResult LoadFile(const QString& fileName, const QString& filter, const RunSelection& selection);
    // Several files are one run (LoadCaptureFiles): the progress window
    // counts over all of them, and a cancel keeps what was read.
    LoadResult LoadFiles(const QStringList& fileNames, const QString& filter, const RunSelection& selection);
    // The open-file-set command: one file of a ring of save files is
    // chosen, and the load dialog opens with every file of its ring.
    void OpenFileSet();  // 2007
    void SetFileSetChooser(std::function<QString(QWidget*)> chooser) { chooseSetMember = std::move(chooser); }
    bool IsLoading() const { return loading; }
    // The program (not a test) keeps the option dialogs' last options with
    // QSettings and starts them from there.
    void SetRemembersOptions(bool remember) { remembersOptions = remember; }

    // Follows one of the run's RTP streams: after a file load the same file
    // is loaded again (same filter and checksum choice) with the stream
    // selected by its source address, port and SSRC; during or after a live
    // capture the stream is what the next start's dialog proposes.
    void AnalyseStream(const RtpStreamSummary& stream);
    const std::optional<RtpStreamSummary>& GetProposedStream() const { return proposedStream; }

signals:
    // A live capture ended: the run is idle again, the commands that depend
    // on it change their state.
    void captureStopped();
    // A file load started (true) or ended (false).
    void loadingChanged(bool loading);
    // A file was loaded (fully or up to a cancel); it enters the recent files.
    void fileLoaded(const QString& fileName);
    // A click marked sample `index` (0 = newest).
    void sampleMarked(std::size_t index);
    // The user moved or zoomed the view (the X-axis dialog follows).
    void viewMoved();
    // A double click in the RTP graphs: the followed stream's packets from
    // that second on.
    void streamPacketsRequested(std::int64_t second);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // A live capture whose worker ended without capturing: back to idle.
    void EndFailedStart();
    // LoadFiles; `boxForFilter`: a filter refused for a file's link type is
    // said in a box too (the load dialog shows it beside its field).
    LoadResult RunLoad(const QStringList& fileNames, const QString& filter, const RunSelection& selection,
                       bool boxForFilter);
    // The column under client x, when it lies over the plot.
    std::optional<std::size_t> ColumnAt(int x) const;
    void ViewChanged();

    CPelzwickDoc& doc;
    CGraphViewState viewState;
    // A drag in progress: where it began and the window start then.
    struct Drag {
        QPoint from;
        std::int64_t windowStart = 0;
        bool onStrip = false;
        bool moved = false;
    };
    std::optional<Drag> drag;
    QWidget* mainWindow;
    QImage image;
    bool loading = false;
    bool remembersOptions = false;
    std::int32_t mode = 0;  // GraphMode; any value is kept, only 0..3 draw a graph
    std::unique_ptr<CCaptureController, CaptureControllerDeleter> capture;
    // The last file load, while it is the current run.
    struct LoadRequest {
        QStringList fileNames;
        QString filter;
        RunSelection selection;
    };
    std::optional<LoadRequest> lastLoad;
    std::function<QString(QWidget*)> chooseSetMember;
    std::optional<RtpStreamSummary> proposedStream;
};

}  // namespace pelzwick
