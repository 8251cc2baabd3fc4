/*
 * Lists the packets of the selected RTP stream with their gap, jitter and sequence verdict, and
 * lets the user step through the problems or save the list as CSV. RefreshList reads the kept
 * packets from the store, feeds them to a sequence analysis for the rows and collects the stream's
 * packets for their jitter, then hands both results to the model together. Stepping, jumping to a
 * second and the CSV work on the model's rows and not on the store, so they reflect the last
 * refresh.
 */
#include "ui/toolwindows/rtp_analysis_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "store/run_view.h"
#include "store/traffic_record.h"
#include "ui/shell/commands.h"
#include "ui/widgets/message_box.h"

namespace pelzwick {
namespace {

// Indexed by column number, so the order must match the column constants. The texts are only
// marked here and translated in headerData; the context has to be the model's full class name, or
// tr would not find them.
const char* const kHeaders[CRtpPacketModel::kColumnCount] = {
    QT_TRANSLATE_NOOP("pelzwick::CRtpPacketModel", "パケット番号"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpPacketModel", "到着時刻"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpPacketModel", "シーケンス番号"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpPacketModel", "間隔[ms]"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpPacketModel", "ジッター[ms]"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpPacketModel", "状態"),
};

// Pads the microseconds to six digits, so 42 reads ".000042".
QString ArrivalText(const TimeStamp& arrival) {
    return QStringLiteral("%1.%2")
        .arg(QString::fromStdString(FormatTime(arrival.seconds, kDateTimeFormat)))
        .arg(arrival.microseconds, 6, 10, QLatin1Char('0'));
}

// The status in the interface's language.
QString StatusText(const RtpPacketRow& row) {
    // The problems are independent bits and each adds its own words: an SSRC change with three
    // packets lost before it reads "SSRC変更, 前に3個ロス". A row without problems that has been judged
    // gives an empty text.
    QStringList words;
    if ((row.problems & kRtpSsrcChange) != 0) {
        words << CRtpPacketModel::tr("SSRC変更");
    }
    if ((row.problems & kRtpSilenceBefore) != 0) {
        words << CRtpPacketModel::tr("%1秒の無音の後").arg(row.silenceSeconds);
    }
    if ((row.problems & kRtpRestart) != 0) {
        words << CRtpPacketModel::tr("リスタート");
    }
    if ((row.problems & kRtpLostBefore) != 0) {
        words << CRtpPacketModel::tr("前に%1個ロス").arg(row.lostBefore);
    }
    if ((row.problems & kRtpDuplicate) != 0) {
        words << CRtpPacketModel::tr("重複");
    }
    if ((row.problems & kRtpExtraCopy) != 0) {
        words << CRtpPacketModel::tr("重複(3回目以降)");
    }
    if ((row.problems & kRtpReordered) != 0) {
        words << CRtpPacketModel::tr("入替");
    }
    if ((row.problems & kRtpJump) != 0) {
        words << CRtpPacketModel::tr("番号の飛び(数えない)");
    }
    // Not a problem bit: a row that still waits gets this word but is neither counted as a problem
    // nor painted red for it.
    if (!row.judged) {
        words << CRtpPacketModel::tr("判定待ち");
    }
    return words.join(QStringLiteral(", "));
}

std::optional<int> SelectedRow(const QTableView* list) {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rows.front().row();
}

void SelectRow(QTableView* list, int row) {
    const QModelIndex index = list->model()->index(row, 0);
    // Selects the whole row first and then moves the current index with NoUpdate, which leaves
    // that selection alone. Moving it lets the arrow keys go on from this row.
    list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    list->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

}  // namespace

CRtpPacketModel::CRtpPacketModel(QObject* parent) : QAbstractTableModel(parent) {}

int CRtpPacketModel::rowCount(const QModelIndex& parent) const {
    // Qt counts rows in int, so a larger list is cut at INT_MAX instead of turning negative.
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(rows.size(), INT_MAX));
}

int CRtpPacketModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

// Jitter is matched to rows by position. A negative value, or a list shorter than the rows, means
// that the packet has none. A negative row becomes a huge index and gives nothing as well.
std::optional<double> CRtpPacketModel::JitterOf(int row) const {
    const auto i = static_cast<std::size_t>(row);
    if (i >= jitter.size() || jitter[i] < 0) {
        return std::nullopt;
    }
    return jitter[i];
}

// Does not check the row: callers must pass one below the number of rows, as data does through its
// own test.
QString CRtpPacketModel::Text(int row, int column) const {
    const RtpPacketRow& r = rows[static_cast<std::size_t>(row)];
    switch (column) {
        case kPacket:
            // Store indexes start at 0 and shown numbers at 1, the same numbering as in the packet
            // lists.
            return QString::number(static_cast<qulonglong>(r.packet) + 1);
        case kArrival:
            return ArrivalText(r.arrival);
        case kSeq:
            return QString::number(r.seq);
        case kDelta:
            // A negative gap stands for "no gap known" and shows as "-"; a gap of 0 is a real
            // value and reads "0.000".
            return r.deltaMs < 0 ? QStringLiteral("-") : QString::number(r.deltaMs, 'f', 3);
        case kJitter: {
            const std::optional<double> value = JitterOf(row);
            return value ? QString::number(*value, 'f', 3) : QStringLiteral("-");
        }
        case kStatus:
            return StatusText(r);
        default:
            return {};
    }
}

QVariant CRtpPacketModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        // Numbers go to the right so that their decimal points line up; the arrival time and the
        // status are read as text.
        const bool number = index.column() != kArrival && index.column() != kStatus;
        return QVariant::fromValue(Qt::Alignment(number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    if (role == Qt::ForegroundRole && rows[static_cast<std::size_t>(index.row())].problems != 0) {
        return QColor(192, 0, 0);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    return Text(index.row(), index.column());
}

QVariant CRtpPacketModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
        return {};
    }
    return ReportHeaderData(tr(kHeaders[section]), role);
}

// Both lists change inside one reset, because JitterOf pairs them by index and a view must not
// paint new rows with old jitter. The reset also clears the selection in the list.
void CRtpPacketModel::SetRows(std::vector<RtpPacketRow> next, std::vector<double> packetJitter) {
    beginResetModel();
    rows = std::move(next);
    jitter = std::move(packetJitter);
    endResetModel();
}

CRtpAnalysisDialog::CRtpAnalysisDialog(ToolWindowHost windowHost, QWidget* parent)
    : CToolWindow(std::move(windowHost), parent), model(new CRtpPacketModel(this)) {
    setWindowTitle(tr("RTPストリーム解析"));
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    list = CreateReportList(model, this);
    list->setObjectName(QStringLiteral("packetList"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The status is the last column and takes the spare width, which is why RefreshList fits only
    // the columns before it.
    list->horizontalHeader()->setStretchLastSection(true);
    note = new QLabel(this);
    nextButton = new QPushButton(tr("次の問題 (F3)"), this);
    nextButton->setAutoDefault(false);
    saveButton = new QPushButton(tr("CSV保存..."), this);
    saveButton->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    // The stretch of 1 gives the note all spare width and keeps the buttons at the right edge.
    buttons->addWidget(note, 1);
    buttons->addWidget(nextButton);
    buttons->addWidget(saveButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    resize(760, 420);
    connect(nextButton, &QPushButton::clicked, this, [this] { SelectNextProblem(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { SaveCsv(); });
}

void CRtpAnalysisDialog::RefreshList() {
    const IRunView* doc = Document();
    if (doc == nullptr) {
        return;
    }
    // The run's sequence analysis over every kept packet, as the run fed it,
    // telling each packet's verdict; the followed stream's packets for
    // their jitter.
    CRtpPacketTable table;
    std::vector<RtpPacketInput> packets;
    // One pass serves both analyses, so they see the same packets. Every packet goes to the table,
    // but only those with a sequence number go to the jitter input, since a negative one has no
    // 16-bit value.
    doc->ReadPackets(0, SIZE_MAX, [&table, &packets](std::size_t index, const CStoredPacket& packet) {
        const RtpEntry entry = RtpEntryOf(packet);
        table.Feed(RtpRunPacket{index, packet.GetTimeStamp(), entry});
        if (entry.seq >= 0) {
            packets.push_back(
                RtpPacketInput{index, packet.GetTimeStamp(), static_cast<std::uint16_t>(entry.seq), entry.streamStart});
        }
    });
    // The argument tells the table whether the input has ended. During a live run it is false, and
    // rows not yet judged show as waiting.
    std::vector<RtpPacketRow> rows = table.Finish(!doc->IsInputActive());
    std::vector<double> jitter = doc->GetRtpStreams().GetFollowedPacketJitter(packets);
    std::size_t problems = 0;
    for (const RtpPacketRow& row : rows) {
        // Counts rows, not events: a packet with both an SSRC change and a loss before it adds 1
        // here, so this number need not equal the sum of the totals that follow it.
        problems += row.problems != 0 ? 1 : 0;
    }
    const std::size_t dropped = doc->GetDroppedPacketCount();
    QString text;
    // Without a selected stream the note says how to get one instead of showing totals.
    if (doc->GetRtpSelector() == 0) {
        text = tr("RTPストリームを選んで実行すると、そのパケットが表示されます。");
    } else {
        const RtpPacketTotals totals = SumRtpProblems(rows);
        text = tr("%1 パケット、問題 %2 件: ロス %3、重複 %4、入替 %5、リスタート %6、無音 %7 秒")
                   .arg(rows.size())
                   .arg(problems)
                   .arg(totals.lost)
                   .arg(totals.duplicated)
                   .arg(totals.reordered)
                   .arg(totals.restarts)
                   .arg(totals.silentSeconds);
        if (dropped > 0) {
            text += tr("（パケットメモリを超えた最初の %1 パケットは含みません）").arg(dropped);
        }
    }
    note->setText(text);
    // Moves the rows away, so the totals and the note above have to be made before this.
    model->SetRows(std::move(rows), std::move(jitter));
    // The first and the last row stand for their columns (the numbers grow
    // down the list, the times all have one width); the status takes the rest.
    const int last = std::max(model->rowCount() - 1, 0);
    for (int column = 0; column < CRtpPacketModel::kStatus; ++column) {
        FitColumnToRows(list, column, {0, last});
    }
    const auto ssrcs = doc->GetRunNotes().followedSsrcs;
    QString title = tr("RTPストリーム解析");
    for (const std::uint32_t ssrc : ssrcs) {
        // Each SSRC is written with eight hex digits, so 0x1a2b reads "0x00001a2b".
        title += QStringLiteral(" SSRC 0x%1").arg(ssrc, 8, 16, QLatin1Char('0'));
    }
    setWindowTitle(title);
}

void CRtpAnalysisDialog::ClearList() {
    model->SetRows({}, {});
    note->clear();
}

bool CRtpAnalysisDialog::SelectNextProblem() {
    const auto selected = SelectedRow(list);
    // SIZE_MAX means "no row" both ways: passed in, nothing is selected; returned, no problem was
    // found. In the second case the selection stays as it was.
    const std::size_t from = selected ? static_cast<std::size_t>(*selected) : SIZE_MAX;
    const std::size_t next = FindNextProblem(model->GetRows(), from);
    if (next == SIZE_MAX) {
        return false;
    }
    SelectRow(list, static_cast<int>(next));
    return true;
}

void CRtpAnalysisDialog::ShowSecond(std::int64_t second) {
    const auto& rows = model->GetRows();
    // Takes the first row at or after the second, since a second may have no packet: with rows at
    // 10, 10 and 13, asking for 11 selects the third row. Past the last packet nothing changes.
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [second](const RtpPacketRow& row) { return row.arrival.seconds >= second; });
    if (found != rows.end()) {
        SelectRow(list, static_cast<int>(found - rows.begin()));
    }
}

bool CRtpAnalysisDialog::WriteCsv(const QString& path, QString* error) const {
    // Writes to a temporary file that replaces the target only on commit. After any earlier return
    // an existing file at the path keeps its old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return false;
    }
    std::string text = "packet,arrival,seq,delta_ms,jitter_ms,status\n";
    const auto& rows = model->GetRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i);
        const std::optional<double> jitter = model->JitterOf(row);
        // A missing gap or jitter becomes an empty field, not the "-" of the list, so these
        // columns hold nothing but numbers. The status comes from DescribeRtpProblems and not from
        // the translated words on screen.
        text += std::to_string(rows[i].packet + 1) + ',' + model->Text(row, CRtpPacketModel::kArrival).toStdString() + ',' +
                std::to_string(rows[i].seq) + ',' +
                (rows[i].deltaMs < 0 ? std::string() : QString::number(rows[i].deltaMs, 'f', 3).toStdString()) + ',' +
                (jitter ? QString::number(*jitter, 'f', 3).toStdString() : std::string()) + ',' +
                DescribeRtpProblems(rows[i]) + '\n';
    }
    // A short write skips the commit, so a cut-off file never takes the target's place.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit()) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

void CRtpAnalysisDialog::SaveCsv() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("CSV保存"), QString(), tr("CSV ファイル (*.csv)"));
    // An empty path means that the user cancelled, which is no error.
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!WriteCsv(path, &error)) {
        // Passing both texts in one arg call fills the places together; a "%2" within the path
        // would otherwise be taken for the place of the error.
        ShowMessageBox(this, tr("%1 に書き込めません: %2").arg(path, error), QStringLiteral("Pelzwick NG"),
                       QMessageBox::Warning);
    }
}

// Each activation reads all kept packets again and replaces the rows, which also drops the
// selection.
void CRtpAnalysisDialog::OnActivated() { RefreshList(); }

bool CRtpAnalysisDialog::OnCommand(int command, int /*param*/) { return command == kCmdRedraw; }

void CRtpAnalysisDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F3) {
        // The key is used up here even when no problem is found; other keys go on to the base
        // class.
        SelectNextProblem();
        return;
    }
    CToolWindow::keyPressEvent(event);
}

}  // namespace pelzwick
