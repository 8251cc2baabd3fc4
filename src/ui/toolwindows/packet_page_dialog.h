#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/packet_info.h"
#include "store/packet_store.h"
#include "ui/toolwindows/tool_window.h"

class QComboBox;
class QPushButton;
class QStatusBar;
class QTableView;

namespace pelzwick {

// Packets per page of the packet lists.
inline constexpr std::size_t kPacketPageSize = 1000;

// "No. 1 - 1000" for page 0, "No. 1001 - 2000" for page 1, ...
QString PacketPageLabel(std::size_t page);
// Number of pages for a store of `packets`: always at least one, and a
// store whose size is a multiple of the page size ends with an empty page.
std::size_t PacketPageCount(std::size_t packets);
// The window title of a packet list whose run dropped its first `dropped`
// packets to stay within the packet memory.
QString DroppedPacketsTitle(const QString& title, std::size_t dropped);
// The capture time "%Y/%m/%d %H:%M:%S" in local time followed by ".%06d".
QString PacketTimeText(TimeStamp stamp);
// "0x%04x", or "-" for a packet outside the selected stream.
QString RtpSeqText(std::int32_t seq);

// The first packet at or after `start` with an NG verdict in any layer,
// continuing from the store's beginning up to `start` when there is none
// after it; nothing when the store holds none. Reads the store in locked
// steps of a bounded number of packets.
std::optional<std::size_t> FindNextNgPacket(const IRunView& doc, std::size_t start);

// One page of packets: copies taken at fill time, texts made when painted.
// Columns 0 and 1 are the packet number and time; the others come from
// the list's own cell function.
class PacketPageModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    using CellFunction = std::function<QString(const CStoredPacket&, int column)>;

    PacketPageModel(QStringList headers, CellFunction cell, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Clear();
    // Appends packets numbered from firstNumber (1-based).
    void Append(std::vector<CStoredPacket> packets, std::size_t firstNumber);
    QString CellText(int row, int column) const;
    // The store index of the packet in `row` (its number - 1).
    std::size_t PacketIndexOfRow(int row) const { return rows[static_cast<std::size_t>(row)].number - 1; }

private:
    struct Row {
        std::size_t number = 0;
        CStoredPacket packet;
    };
    QStringList headers;
    CellFunction cell;
    std::vector<Row> rows;
};

// The paged packet list shared by the checksum and RTP check windows: a
// page selector above one page of at most 1000 packets.
class CPacketPageDialog : public CToolWindow {
    Q_OBJECT

public:
    // Refills the page selector from the store and shows the first page.
    // Pages whose packets were all dropped to stay within the packet memory
    // are left out, and the title then says how many packets are not kept.
    void RebuildPages();
    // Lists the selected page (after whatever rows the list holds).
    void FillPage(const IRunView* doc);
    // Removes all rows; the page selector keeps its entries.
    void ClearList();

    QComboBox* GetPageSelector() const { return pageSelector; }
    // The page the selector shows, and the selector entry of a page (pages
    // of dropped packets have none).
    std::size_t CurrentPage() const;
    int SelectorIndexOf(std::size_t page) const;
    QTableView* GetList() const { return list; }
    PacketPageModel* GetModel() const { return model; }

protected:
    CPacketPageDialog(ToolWindowHost host, QWidget* parent, const QString& title, QStringList headers,
                      PacketPageModel::CellFunction cell);
    // Called with the document whenever the pages are rebuilt.
    virtual void UpdateTitle(const IRunView& doc) { static_cast<void>(doc); }

    void OnActivated() override;
    void resizeEvent(QResizeEvent* event) override;
    // Widens a column that is narrower than `text` needs.
    void WidenColumnFor(int column, const QString& text);

private:
    void OnPageChanged();

    QString baseTitle;
    std::size_t firstListedPage = 0;  // the page of the selector's first entry
    QComboBox* pageSelector = nullptr;
    QTableView* list = nullptr;
    PacketPageModel* model = nullptr;
};

// "CheckSum": the four checksum verdicts of every packet.
class CCheckSumDialog final : public CPacketPageDialog {
    Q_OBJECT

public:
    explicit CCheckSumDialog(ToolWindowHost host, QWidget* parent = nullptr);

    // "次のNG" (F3): selects the next packet after the selected one (from the
    // page's start when none is selected) with an NG verdict, turning the
    // page when it lies on another; wraps around to the first packet and
    // says so in the status bar. A store without one beeps and says that.
    void SelectNextNg();
    QPushButton* GetNextNgButton() const { return nextNgButton; }
    QStatusBar* GetStatusBar() const { return statusBar; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* nextNgButton = nullptr;
    QStatusBar* statusBar = nullptr;
};

// "RTPチェック": the RTP sequence number of every packet of the selected stream.
class CRTPCheckDialog final : public CPacketPageDialog {
    Q_OBJECT

public:
    explicit CRTPCheckDialog(ToolWindowHost host, QWidget* parent = nullptr);

protected:
    void UpdateTitle(const IRunView& doc) override;
};

// "RTPチェック", followed by the SSRCs the run has followed, in order.
QString RtpCheckTitle(const std::vector<std::uint32_t>& followedSsrcs);

}  // namespace pelzwick
