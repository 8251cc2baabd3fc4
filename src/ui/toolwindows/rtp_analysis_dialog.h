#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/rtp_packet_table.h"
#include "store/rtp_stream_register.h"
#include "ui/toolwindows/tool_window.h"

class QLabel;
class QPushButton;
class QTableView;

namespace pelzwick {

// The followed stream's packets, one a row: packet number, arrival time,
// sequence number, the gap since the stream's packet before, the stream's
// RFC 3550 interarrival jitter as of that packet, and what the run's
// sequence analysis decided for it (CRtpPacketTable).
class CRtpPacketModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kPacket, kArrival, kSeq, kDelta, kJitter, kStatus, kColumnCount };

    explicit CRtpPacketModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // `jitter`: J as of each row's packet, -1 where it is not known.
    void SetRows(std::vector<RtpPacketRow> rows, std::vector<double> jitter);
    const std::vector<RtpPacketRow>& GetRows() const { return rows; }
    // The cell's text as shown (the status in the interface's language).
    QString Text(int row, int column) const;
    // J as of the row's packet in ms, when it is known.
    std::optional<double> JitterOf(int row) const;

private:
    std::vector<RtpPacketRow> rows;
    std::vector<double> jitter;
};

// "RTPストリーム解析": the packets of the followed stream beside the RTP check
// list. 次の問題 (F3) selects the next packet with a problem, CSV保存 writes the
// table. Opened from the RTP stream list and by a double click in the RTP
// graphs (at that second).
class CRtpAnalysisDialog final : public CToolWindow {
    Q_OBJECT

public:
    explicit CRtpAnalysisDialog(ToolWindowHost host, QWidget* parent = nullptr);

    // Rereads the run's packets of the followed stream.
    void RefreshList();
    void ClearList();
    // Selects the next row with a problem after the selected one (wrapping);
    // false when no row has one.
    bool SelectNextProblem();
    // Selects the first packet that arrived in `second` or later.
    void ShowSecond(std::int64_t second);
    // Writes the table as CSV (a header line, then one line a packet, the
    // status as words); false with the reason when the file cannot be written.
    bool WriteCsv(const QString& path, QString* error) const;

    QTableView* GetList() const { return list; }
    CRtpPacketModel* GetModel() const { return model; }
    QLabel* GetNote() const { return note; }

protected:
    void OnActivated() override;
    bool OnCommand(int command, int param) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SaveCsv();

    CRtpPacketModel* model = nullptr;
    QTableView* list = nullptr;
    QLabel* note = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* saveButton = nullptr;
};

}  // namespace pelzwick
