#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include <optional>
#include <vector>

#include "analysis/rtp_streams.h"
#include "store/rtp_stream_table.h"
#include "ui/toolwindows/tool_window.h"

class QLabel;
class QPushButton;
class QTableView;

namespace pelzwick {

// The rows of an RTP stream list: one stream a row, in the discovery's
// order (most packets first), with the columns of the stream table.
class CRtpStreamListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit CRtpStreamListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void SetStreams(std::vector<RtpStreamSummary> streams);
    const std::vector<RtpStreamSummary>& GetStreams() const { return streams; }

private:
    std::vector<RtpStreamSummary> streams;
    std::vector<RtpStreamCells> cells;
};

// The stream list in a report-style table (the tool window and the picker).
QTableView* CreateRtpStreamList(CRtpStreamListModel* model, QWidget* parent);

// "RTPストリーム一覧": the streams found in the current run, refreshed while
// a live capture runs. Double-clicking a stream or "このストリームを解析"
// asks for a run that follows it (analyseRequested).
class CRtpStreamsDialog final : public CToolWindow {
    Q_OBJECT

public:
    explicit CRtpStreamsDialog(ToolWindowHost host, QWidget* parent = nullptr);

    // Rereads the run's streams.
    void RefreshList();
    void ClearList();
    // Asks for the stream of a list row (nothing for a row out of range).
    void AnalyseRow(int row);

    QTableView* GetList() const { return list; }
    CRtpStreamListModel* GetModel() const { return model; }
    QPushButton* GetAnalyseButton() const { return analyseButton; }
    QLabel* GetNote() const { return note; }

    QPushButton* GetPacketsButton() const { return packetsButton; }

signals:
    void analyseRequested(const pelzwick::RtpStreamSummary& stream);
    // "パケット一覧": the followed stream's packets in the analysis window.
    void packetsRequested();

protected:
    void OnActivated() override;
    bool OnCommand(int command, int param) override;

private:
    CRtpStreamListModel* model = nullptr;
    QTableView* list = nullptr;
    QPushButton* analyseButton = nullptr;
    QPushButton* packetsButton = nullptr;
    QLabel* note = nullptr;
};

// A modal list of `streams` to choose one from; nothing when the user
// cancels. `title` names where the streams come from.
class CRtpStreamPickDialog final : public QDialog {
    Q_OBJECT

public:
    CRtpStreamPickDialog(std::vector<RtpStreamSummary> streams, const QString& title, QWidget* parent = nullptr);

    std::optional<RtpStreamSummary> GetChosen() const { return chosen; }
    QTableView* GetList() const { return list; }
    // Takes the stream of a row and closes with OK.
    void ChooseRow(int row);

private:
    CRtpStreamListModel* model = nullptr;
    QTableView* list = nullptr;
    std::optional<RtpStreamSummary> chosen;
};

}  // namespace pelzwick
