/*
 * Shows stored packets one page at a time and builds the checksum and RTP sequence windows on that
 * base. Activation rebuilds the page selector from the store's counts and fills the first listed
 * page; a later change of the selector clears the table and fills the chosen page. A fill copies
 * packets out of the store, so the table paints its own copies and is as old as its last fill. The
 * derived windows supply headers, a cell function for the columns from 2 on, and their own title
 * or layout. The NG search reads the store directly, then turns the page to its result.
 */
#include "ui/toolwindows/packet_page_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <algorithm>
#include <mutex>

#include "store/stream_endpoint.h"
#include "store/run_view.h"
#include "ui/widgets/dialog_units.h"
#include "store/traffic_record.h"

namespace pelzwick {
namespace {

// Pixel sizes for resizeEvent. kListTop equals 8 + 16 + 6: margin, least selector height and the
// gap below it.
constexpr int kMargin = 8;
constexpr int kSelectorWidth = 200;
constexpr int kSelectorHeight = 16;
constexpr int kListTop = 30;
// Packets the NG search reads in one locked step.
constexpr std::size_t kNgSearchStep = 65536;

}  // namespace

QString PacketPageLabel(std::size_t page) {
    // The label names the page's whole span, however few packets it holds: page 2 of a store of
    // 2300 packets reads "No. 2001 - 3000".
    const auto first = static_cast<qulonglong>(page) * kPacketPageSize + 1;
    return QStringLiteral("No. %1 - %2").arg(first).arg(first + kPacketPageSize - 1);
}

// 0 and 999 packets give 1 page, 1000 give 2. RebuildPages takes pages - 1 and so relies on the
// result never being zero.
std::size_t PacketPageCount(std::size_t packets) { return packets / kPacketPageSize + 1; }

std::optional<std::size_t> FindNextNgPacket(const IRunView& doc, std::size_t start) {
    // One wrong layer is enough to make a packet NG; any other verdict, a fragment's included,
    // does not count.
    const auto isNg = [](const CStoredPacket& packet) {
        const auto& verdicts = packet.GetChecksumVerdicts();
        return std::find(verdicts.begin(), verdicts.end(), kVerdictWrong) != verdicts.end();
    };
    // [from, to) in steps, each one locked visit of the store.
    const auto search = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        // With 100000 packets and a start of 20000, the steps are [20000, 85536) and [85536,
        // 100000). An empty range runs no step and finds nothing.
        for (std::size_t first = from; first < to; first += kNgSearchStep) {
            std::optional<std::size_t> found;
            const std::size_t total = doc.ReadPackets(first, std::min(kNgSearchStep, to - first),
                                                       [&](std::size_t index, const CStoredPacket& packet) {
                                                           // The visit runs on to the end of its step after a
                                                           // hit, so the test of `found` is what keeps the
                                                           // first NG packet rather than the last.
                                                           if (!found && isNg(packet)) {
                                                               found = index;
                                                           }
                                                       });
            // Each step returns the store's count as of that step, so the search also ends early
            // when nothing is left beyond it.
            if (found || first + kNgSearchStep >= total) {
                return found;
            }
        }
        return std::nullopt;
    };
    // Asks for no packets, only for the count. It fixes the end of the search, so packets arriving
    // while it runs cannot prolong it.
    const std::size_t total = doc.ReadPackets(0, 0, [](std::size_t, const CStoredPacket&) {});
    if (auto found = search(start, total)) {
        return found;
    }
    // The wrapped part stops before `start`, so no packet is looked at in both parts. The minimum
    // keeps the range within the counted packets when `start` lies past the end.
    return search(0, std::min(start, total));
}

QString DroppedPacketsTitle(const QString& title, std::size_t dropped) {
    return QCoreApplication::translate("CPacketPageDialog", "%1 (先頭の %2 パケットはメモリの上限のため保持していません)")
        .arg(title)
        .arg(static_cast<qulonglong>(dropped));
}

QString PacketTimeText(TimeStamp stamp) {
    // The microseconds are padded to six digits: 42 reads ".000042", not ".42", which would be
    // another time.
    return QString::fromStdString(FormatTime(stamp.seconds, kDateTimeFormat)) +
           QString::asprintf(".%06d", stamp.microseconds);
}

QString RtpSeqText(std::int32_t seq) {
    return seq < 0 ? QStringLiteral("-") : QString::asprintf("0x%04x", static_cast<unsigned>(seq));
}

PacketPageModel::PacketPageModel(QStringList columnHeaders, CellFunction cellText, QObject* parent)
    : QAbstractTableModel(parent), headers(std::move(columnHeaders)), cell(std::move(cellText)) {}

int PacketPageModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent must give 0; columnCount follows the same rule.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int PacketPageModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers.size());
}

QVariant PacketPageModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    return CellText(index.row(), index.column());
}

QVariant PacketPageModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= headers.size()) {
        return {};
    }
    return ReportHeaderData(headers[section], role);
}

// Answers the number and time columns itself, so the cell function is never called for columns 0
// and 1. A row outside the page gives an empty text; the column is not checked here, and the cell
// function has to cope with it.
QString PacketPageModel::CellText(int row, int column) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
        return {};
    }
    const Row& r = rows[static_cast<std::size_t>(row)];
    switch (column) {
    case 0:
        return QString::number(static_cast<qulonglong>(r.number));
    case 1:
        return PacketTimeText(r.packet.GetTimeStamp());
    default:
        return cell(r.packet, column);
    }
}

void PacketPageModel::Clear() {
    // The reset makes attached views drop their selection and current row along with the rows.
    beginResetModel();
    rows.clear();
    endResetModel();
}

// Adds behind the rows already there without looking for duplicates, so callers that want a single
// page must call Clear first.
void PacketPageModel::Append(std::vector<CStoredPacket> packets, std::size_t firstNumber) {
    if (packets.empty()) {
        return;
    }
    const int first = static_cast<int>(rows.size());
    // Qt takes an inclusive last row: 1000 packets put into an empty model are rows 0 to 999. An
    // empty insert would end before it starts, hence the return above.
    beginInsertRows({}, first, first + static_cast<int>(packets.size()) - 1);
    rows.reserve(rows.size() + packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        rows.push_back(Row{firstNumber + i, std::move(packets[i])});
    }
    endInsertRows();
}

CPacketPageDialog::CPacketPageDialog(ToolWindowHost windowHost, QWidget* parent, const QString& title,
                                     QStringList headers, PacketPageModel::CellFunction cell)
    : CToolWindow(std::move(windowHost), parent), baseTitle(title) {
    setWindowTitle(title);
    pageSelector = new QComboBox(this);
    pageSelector->setObjectName(QStringLiteral("pageSelector"));
    pageSelector->setEditable(false);
    model = new PacketPageModel(std::move(headers), std::move(cell), this);
    list = CreateReportList(model, this);
    list->setObjectName(QStringLiteral("packetList"));
    // Connected after the model and the list are made, because OnPageChanged uses both.
    connect(pageSelector, &QComboBox::currentIndexChanged, this, [this] { OnPageChanged(); });
    setTabOrder(pageSelector, list);
    const DialogUnits units(fontMetrics());
    resize(units.X(300), units.Y(200));
}

void CPacketPageDialog::resizeEvent(QResizeEvent* event) {
    CToolWindow::resizeEvent(event);
    // The selector keeps its place and width; it is never made lower than
    // its font needs, and the list starts below it.
    const int selectorHeight = std::max(kSelectorHeight, pageSelector->sizeHint().height());
    pageSelector->setGeometry(kMargin, kMargin, kSelectorWidth, selectorHeight);
    // A selector 22 pixels high puts the list at 8 + 22 + 6 = 36; at the least height of 16 it
    // starts at 30.
    const int top = std::max(kListTop, kMargin + selectorHeight + 6);
    list->setGeometry(rect().adjusted(kMargin, top, -kMargin, -kMargin));
}

// Measures with the list's own style and font, so the width holds under any theme. The column is
// never made narrower than it is.
void CPacketPageDialog::WidenColumnFor(int column, const QString& text) {
    // What the item delegate asks of the style for a cell showing `text`.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.font = list->font();
    option.fontMetrics = list->fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    const int needed = list->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), list).width();
    list->setColumnWidth(column, std::max(list->columnWidth(column), needed));
}

void CPacketPageDialog::ClearList() { model->Clear(); }

void CPacketPageDialog::OnActivated() { RebuildPages(); }

void CPacketPageDialog::RebuildPages() {
    const IRunView* doc = Document();
    if (doc == nullptr) {
        return;
    }
    // Starts again from the base title. Otherwise the note about dropped packets added below would
    // pile up with every rebuild. UpdateTitle runs before that note, so a title it sets gets the
    // note too.
    setWindowTitle(baseTitle);
    UpdateTitle(*doc);
    const std::size_t pages = PacketPageCount(doc->CountPackets());
    const std::size_t dropped = doc->GetDroppedPacketCount();
    // With 2500 packets dropped the first page is 2500 / 1000 = 2, which still has its second
    // half. The minimum keeps at least one page listed, even when the drops reach past the last
    // one.
    const std::size_t firstPage = std::min(dropped / kPacketPageSize, pages - 1);
    firstListedPage = firstPage;
    if (dropped != 0) {
        setWindowTitle(DroppedPacketsTitle(windowTitle(), dropped));
    }
    model->Clear();
    {
        // Clearing and refilling the selector changes its current index. Without the blocker each
        // change would run OnPageChanged and fill the list in the middle of the rebuild.
        const QSignalBlocker blocker(pageSelector);
        pageSelector->clear();
        for (std::size_t page = firstPage; page < pages; ++page) {
            pageSelector->addItem(PacketPageLabel(page), QVariant::fromValue<qulonglong>(page));
        }
        pageSelector->setCurrentIndex(0);
    }
    // The signals were blocked, so the first page has to be filled by hand; the list was emptied
    // above.
    FillPage(doc);
}

void CPacketPageDialog::FillPage(const IRunView* doc) {
    if (doc == nullptr || pageSelector->currentIndex() < 0) {
        return;
    }
    const std::size_t page = CurrentPage();
    const std::size_t begin = page * kPacketPageSize;
    // One locked step: the count taken there bounds the fill.
    PacketCopy copy = doc->CopyPackets(begin, kPacketPageSize);
    const std::size_t n = copy.total;
    // Numbers come from the first packet really copied, not from `begin`, so they stay right when
    // the copy starts later within the page.
    model->Append(std::move(copy.packets), copy.first + 1);
    if (n != 0) {
        const int last = model->rowCount() - 1;
        FitColumnToRows(list, 0, {0, last});
        FitColumnToRows(list, 1, {0, last});
    }
}

// Turns a selector entry into a page of the whole store: with first listed page 2, entry 3 is page
// 5. Without a current entry it gives the first listed page.
std::size_t CPacketPageDialog::CurrentPage() const {
    return firstListedPage + static_cast<std::size_t>(std::max(pageSelector->currentIndex(), 0));
}

// The inverse of CurrentPage: with first listed page 2, page 5 is entry 3 and page 1 gives -1.
// There is no upper check, so callers compare the result with the selector's count.
int CPacketPageDialog::SelectorIndexOf(std::size_t page) const {
    return page < firstListedPage ? -1 : static_cast<int>(page - firstListedPage);
}

void CPacketPageDialog::OnPageChanged() {
    // FillPage only appends, so the old page has to go first.
    ClearList();
    FillPage(Document());
}

CCheckSumDialog::CCheckSumDialog(ToolWindowHost windowHost, QWidget* parent)
    : CPacketPageDialog(std::move(windowHost), parent, tr("CheckSum"),
                        {tr("No."), tr("時刻"), tr("IP"), tr("ICMP"), tr("UDP"), tr("TCP")},
                        [](const CStoredPacket& packet, int column) {
                            // Columns 2 to 5 read verdicts 0 to 3, so the order of the headers
                            // must match the order of the layers in the verdicts.
                            const auto layer = static_cast<std::size_t>(column - 2);
                            if (layer >= packet.GetChecksumVerdicts().size()) {
                                return QString();
                            }
                            return QString::fromLatin1(VerdictText(packet.GetChecksumVerdicts()[layer]));
                        }) {
    // The verdict columns are sized to their short headers; "Fragment" is
    // the widest text they show and must not be cut.
    for (int column = 2; column < 6; ++column) {
        WidenColumnFor(column, QString::fromLatin1(VerdictText(kVerdictFragment)));
    }
    nextNgButton = new QPushButton(tr("次のNG"), this);
    nextNgButton->setObjectName(QStringLiteral("nextNg"));
    nextNgButton->setAutoDefault(false);
    nextNgButton->setToolTip(tr("次のNGのパケットへ (F3)"));
    connect(nextNgButton, &QPushButton::clicked, this, &CCheckSumDialog::SelectNextNg);
    auto* key = new QShortcut(QKeySequence(Qt::Key_F3), this);
    // F3 acts only while the focus is in this window or one of its children, which leaves the key
    // free for other windows.
    key->setContext(Qt::WidgetWithChildrenShortcut);
    connect(key, &QShortcut::activated, this, &CCheckSumDialog::SelectNextNg);
    // The base class put the list right after the selector; these two calls place the button
    // between them.
    setTabOrder(GetPageSelector(), nextNgButton);
    setTabOrder(nextNgButton, GetList());
    statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(false);
}

void CCheckSumDialog::resizeEvent(QResizeEvent* event) {
    // The base class must place the selector and the list first: the button is lined up with the
    // one and the bottom of the other is cut back for the status bar.
    CPacketPageDialog::resizeEvent(event);
    const QRect selector = GetPageSelector()->geometry();
    nextNgButton->setGeometry(selector.right() + 1 + kMargin, selector.top(), nextNgButton->sizeHint().width(),
                              selector.height());
    // The status bar along the bottom; the list ends above it.
    const int barHeight = statusBar->sizeHint().height();
    statusBar->setGeometry(0, height() - barHeight, width(), barHeight);
    QRect listPlace = GetList()->geometry();
    listPlace.setBottom(height() - barHeight - 1);
    GetList()->setGeometry(listPlace);
}

void CCheckSumDialog::SelectNextNg() {
    const IRunView* doc = Document();
    if (doc == nullptr) {
        return;
    }
    const std::size_t page = CurrentPage();
    const QModelIndex current = GetList()->currentIndex();
    // The search starts one past the selected packet, or F3 would find the same one again. Row 4
    // of a page that begins with No. 2001 has index 2004, so it starts at 2005. If that packet is
    // the only NG one, the wrap comes back to it.
    const std::size_t start = current.isValid() && GetList()->selectionModel()->isSelected(current)
                                  ? GetModel()->PacketIndexOfRow(current.row()) + 1
                                  : page * kPacketPageSize;
    const std::optional<std::size_t> found = FindNextNgPacket(*doc, start);
    if (!found) {
        statusBar->showMessage(tr("NGのパケットはありません。"));
        QApplication::beep();
        return;
    }
    // Past the last NG packet the search goes on from the first packet: say so.
    if (*found < start) {
        statusBar->showMessage(tr("最後まで探したので、先頭のパケットから探しました。"));
    } else {
        statusBar->clearMessage();
    }
    const std::size_t foundPage = *found / kPacketPageSize;
    if (SelectorIndexOf(foundPage) < 0 || SelectorIndexOf(foundPage) >= GetPageSelector()->count()) {
        RebuildPages();  // the store grew past the pages listed, or dropped the shown ones
    }
    // A rebuild above leaves the first listed page showing, so the page is compared only now. If
    // the page has no entry even then, the index -1 empties the list and the check below ends the
    // search.
    if (foundPage != CurrentPage()) {
        GetPageSelector()->setCurrentIndex(SelectorIndexOf(foundPage));  // refills the list
    }
    if (GetModel()->rowCount() == 0 || *found < GetModel()->PacketIndexOfRow(0)) {
        return;  // dropped meanwhile
    }
    const QModelIndex row = GetModel()->index(static_cast<int>(*found - GetModel()->PacketIndexOfRow(0)), 0);
    GetList()->setCurrentIndex(row);
    GetList()->selectRow(row.row());
    GetList()->scrollTo(row, QAbstractItemView::PositionAtCenter);
    GetList()->setFocus(Qt::OtherFocusReason);
}

CRTPCheckDialog::CRTPCheckDialog(ToolWindowHost windowHost, QWidget* parent)
    : CPacketPageDialog(std::move(windowHost), parent, tr("RTPチェック"), {tr("No."), tr("時刻"), tr("シーケンス番号")},
                        [](const CStoredPacket& packet, int column) {
                            // Only column 2 gets here with a text to show; the model makes columns
                            // 0 and 1 itself.
                            return column == 2 ? RtpSeqText(packet.GetRtpSeq()) : QString();
                        }) {
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
}

// Runs on each rebuild of the pages, so SSRCs followed since then appear at the next one.
void CRTPCheckDialog::UpdateTitle(const IRunView& doc) { setWindowTitle(RtpCheckTitle(doc.GetRunNotes().followedSsrcs)); }

QString RtpCheckTitle(const std::vector<std::uint32_t>& followedSsrcs) {
    QString title = QObject::tr("RTPチェック");
    for (std::size_t i = 0; i < followedSsrcs.size(); ++i) {
        // Only the first SSRC carries the " - SSRC " lead, the others follow after commas; with
        // none the plain title is left.
        title += (i == 0 ? QStringLiteral(" - SSRC ") : QStringLiteral(", ")) +
                 QString::fromStdString(FormatSsrc(followedSsrcs[i]));
    }
    return title;
}

}  // namespace pelzwick
