#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <deque>
#include <optional>

#include "store/run_view.h"
#include "store/sample_series.h"
#include "store/traffic_record.h"
#include "ui/toolwindows/tool_window.h"

class QTableView;

namespace pelzwick {

// The rows of the capture data list, newest second first. Like a list
// control that holds its own texts, a row keeps what was written into it
// until it is rewritten; the texts are formatted when a row is painted, so
// tens of thousands of rows cost no more than the visible ones.
class CaptureDataModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    // Column 0 is the time; then one column per series of the table that
    // has a heading, in the table's order.
    static int ColumnOf(const char* seriesName);
    static const int kColumnCount;
    // Frames the capture lost in the second; shown for live runs only.
    static const int kDropsColumn;
    // The followed stream's jitter at the end of the second and its largest
    // gap within it, in ms; shown while the run follows a stream.
    static const int kJitterColumn;
    static const int kMaxDeltaColumn;

    struct Row {
        CTrafficRecord sample;
        // The columns of the RTP stream hold texts (the run selected a stream).
        bool rtpWritten = false;
        std::optional<RtpJitterSecond> jitter;  // the followed stream's, of the second
    };

    explicit CaptureDataModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Clear();
    // Inserts rows at the top; rows[0] ends at row 0.
    void InsertFront(std::deque<Row> rows);
    // Rewrites a row's columns; those of the RTP stream only when writeRtp
    // (`jitter`: the followed stream's value of the second).
    void Rewrite(int row, const CTrafficRecord& sample, bool writeRtp, const RtpJitterSecond* jitter = nullptr);

    // What a cell shows, also for rows written before the current run.
    QString CellText(int row, int column) const;

    static Row MakeRow(const CTrafficRecord& sample, bool writeRtp, const RtpJitterSecond* jitter = nullptr);

private:
    std::deque<Row> rows;
};

// "キャプチャーデータ": one row per second of the run, newest at the top.
// Selecting a row marks its second in the graph.
// The window's title: "キャプチャーデータ", and which link type was not
// decoded when the run's capture has one the decoder does not know.
QString CaptureDataTitle(const RunNotes& notes);

class CCaptureDataDialog final : public CToolWindow {
    Q_OBJECT

public:
    // Rows rewritten on each refresh: the newest seconds may still have been
    // filling, or waiting for their RTP counts, when they were listed.
    static constexpr std::uint32_t kRewriteRows = 60;

    CCaptureDataDialog(ToolWindowHost host, QWidget* parent = nullptr);

    // Lists the samples added since the last refresh and rewrites the
    // newest rows already listed.
    void RefreshList(const IRunView* doc);
    void ClearList();
    // Marks the second of a list row (or clears the mark) and asks the
    // view to redraw when the mark changed.
    void MarkSelectedSample(std::optional<int> row);
    // The graph marked sample `index` (0 = newest): the list catches up
    // with the run and selects that second's row.
    void SelectSampleRow(std::size_t index);

    std::uint32_t GetListedCount() const { return listedCount; }
    QTableView* GetList() const { return list; }
    CaptureDataModel* GetModel() const { return model; }

protected:
    void OnActivated() override;
    bool OnCommand(int command, int param) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<int> FirstSelectedRow() const;
    void OnListKey(int key);
    void SizeColumnToHeader(int column);
    void ShowDropsColumn(bool live);

    std::uint32_t listedCount = 0;
    CaptureDataModel* model = nullptr;
    QTableView* list = nullptr;
};

}  // namespace pelzwick
