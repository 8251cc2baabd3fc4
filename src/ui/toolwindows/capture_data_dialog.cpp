/*
 * Lists a run's per-second samples, newest first, and ties the selected row to the marked sample
 * of the document. RefreshList compares the sample count with listedCount, collects new and recent
 * samples in one visit, adds the jitter values, then rewrites existing rows before inserting new
 * ones. It runs on activation and on each redraw command. The model keeps values and formats them
 * on request, while the dialog decides which columns are visible. Row numbers count from the
 * newest sample and marks from the oldest, so MarkSelectedSample converts between them.
 */
#include "ui/toolwindows/capture_data_dialog.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableView>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <vector>

#include "store/document.h"
#include "store/rtp_stream_table.h"
#include "ui/widgets/dialog_units.h"
#include "ui/shell/commands.h"

namespace pelzwick {
namespace {

// The order has to match the column cases in CellText. The macro only registers the texts for
// translation; headerData looks up the translation when the header is asked for.
const char* const kHeaders[CaptureDataModel::kColumnCount] = {
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "時刻"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "ビットレート[bps]"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "checksum エラー(IP)"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "checksum エラー(ICMP)"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "checksum エラー(UDP)"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "checksum エラー(TCP)"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "RTP パケットロス"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "RTP パケット重複"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "RTP パケット入替"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "ドロップ数"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "RTP ジッター[ms]"),
    QT_TRANSLATE_NOOP("pelzwick::CaptureDataModel", "RTP 最大間隔[ms]"),
};

// The followed stream's values of the seconds first..last, when the run
// follows one.
std::map<std::int32_t, RtpJitterSecond> JitterOf(const CPelzwickDoc& doc, std::int64_t first, std::int64_t last) {
    // RefreshList passes an inverted range when it has no rows to write, which ends here with an
    // empty map.
    if (doc.GetRtpSelector() == 0 || first > last) {
        return {};
    }
    // Sample times have 64 bits but the register is asked in 32, so out-of-range times stop at the
    // limit instead of wrapping round.
    const auto clamp = [](std::int64_t s) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, INT32_MIN, INT32_MAX)); };
    return doc.GetRtpStreams().GetFollowedJitter(clamp(first), clamp(last));
}

const RtpJitterSecond* Find(const std::map<std::int32_t, RtpJitterSecond>& jitter, std::int64_t second) {
    const auto found = jitter.find(static_cast<std::int32_t>(second));
    // The narrowing cast can turn a large time into a small key: 4294967301 becomes 5. Comparing
    // the key with the full value rejects such a false match.
    return found != jitter.end() && found->first == second ? &found->second : nullptr;
}

constexpr int kFirstChecksumColumn = 2;
constexpr int kFirstRtpColumn = 6;
constexpr int kMargin = 8;

}  // namespace

CaptureDataModel::CaptureDataModel(QObject* parent) : QAbstractTableModel(parent) {}

int CaptureDataModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent has to report zero.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int CaptureDataModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant CaptureDataModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    return CellText(index.row(), index.column());
}

QVariant CaptureDataModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
        return {};
    }
    return ReportHeaderData(tr(kHeaders[section]), role);
}

QString CaptureDataModel::CellText(int row, int column) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
        return {};
    }
    const Row& r = rows[static_cast<std::size_t>(row)];
    switch (column) {
    case 0:
        return QString::fromStdString(FormatTime(r.time, kDateTimeFormat));
    case 1:
        return QString::number(static_cast<qulonglong>(r.bits));
    case 2:
    case 3:
    case 4:
    case 5:
        // The column offset selects the counter: column 4 reads errors[2].
        return QString::number(r.errors[static_cast<std::size_t>(column - kFirstChecksumColumn)]);
    case 6:
    case 7:
    case 8: {
        // RTP cells have three states: empty when the row was written without a followed stream, a
        // dash when no count is available, and otherwise the number, zero included.
        if (!r.rtpWritten) {
            return {};
        }
        const std::int16_t count = r.rtp[static_cast<std::size_t>(column - kFirstRtpColumn)];
        return count < 0 ? QStringLiteral("-") : QString::number(count);
    }
    case kDropsColumn:
        // A negative value means drops were not counted, so the cell stays empty rather than
        // claiming zero losses.
        return r.drops < 0 ? QString() : QString::number(r.drops);
    case kJitterColumn:
    case kMaxDeltaColumn: {
        if (!r.rtpWritten) {
            return {};
        }
        const double value = column == kJitterColumn ? r.jitterMs : r.maxDeltaMs;
        return value < 0 ? QStringLiteral("-") : QString::fromStdString(FormatMilliseconds(value));
    }
    default:
        return {};
    }
}

// Builds a row from one sample without touching the model. With writeRtp set but no counts in the
// sample, the row is still flagged as written, so its RTP cells show dashes instead of staying
// empty. Jitter is taken only together with counts.
CaptureDataModel::Row CaptureDataModel::MakeRow(const CTrafficRecord& sample, bool writeRtp,
                                                const RtpJitterSecond* jitter) {
    Row row;
    row.time = sample.GetTime();
    row.bits = sample.GetBits();
    row.errors = sample.GetChecksumErrors();
    row.rtpWritten = writeRtp;
    if (writeRtp && sample.GetRtpCounts().has_value()) {
        row.rtp = *sample.GetRtpCounts();
        row.rtpJudged = true;
        if (jitter != nullptr) {
            row.jitterMs = jitter->jitterMs;
            row.maxDeltaMs = jitter->maxDeltaMs;
        }
    }
    if (sample.GetDrops() >= 0) {
        // The cast comes first so that the sum is made in 64 bits. Negative program drops count as
        // zero: 5, 2 and -1 give 7.
        row.drops = static_cast<std::int64_t>(sample.GetDrops()) + sample.GetInterfaceDrops() +
                    std::max(sample.GetProgramDrops(), 0);
    }
    return row;
}

void CaptureDataModel::Clear() {
    beginResetModel();
    rows.clear();
    endResetModel();
}

void CaptureDataModel::InsertFront(std::deque<Row> newRows) {
    // Without this return an empty batch would announce the invalid row range 0 to -1.
    if (newRows.empty()) {
        return;
    }
    // The last row is inclusive, so three new rows are announced as 0 to 2. The deque keeps its
    // order, and rows already listed move down by the size of the batch.
    beginInsertRows({}, 0, static_cast<int>(newRows.size()) - 1);
    rows.insert(rows.begin(), std::make_move_iterator(newRows.begin()), std::make_move_iterator(newRows.end()));
    endInsertRows();
}

// Updates a listed row in place and leaves its time alone. Without writeRtp the earlier RTP values
// stay, so a row written while a stream was followed keeps what it showed.
void CaptureDataModel::Rewrite(int row, const CTrafficRecord& sample, bool writeRtp, const RtpJitterSecond* jitter) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
        return;
    }
    Row& r = rows[static_cast<std::size_t>(row)];
    const Row fresh = MakeRow(sample, writeRtp, jitter);
    r.bits = fresh.bits;
    r.errors = fresh.errors;
    r.drops = fresh.drops;
    if (writeRtp) {
        r.rtpWritten = true;
        r.rtp = fresh.rtp;
        r.rtpJudged = fresh.rtpJudged;
        r.jitterMs = fresh.jitterMs;
        r.maxDeltaMs = fresh.maxDeltaMs;
    }
    // Column 0 is left out because the time never changes here.
    emit dataChanged(index(row, 1), index(row, kColumnCount - 1), {Qt::DisplayRole});
}

CCaptureDataDialog::CCaptureDataDialog(ToolWindowHost windowHost, QWidget* parent)
    : CToolWindow(std::move(windowHost), parent) {
    setWindowTitle(tr("キャプチャーデータ"));
    setSizeGripEnabled(false);
    model = new CaptureDataModel(this);
    list = CreateReportList(model, this);
    list->setObjectName(QStringLiteral("captureDataList"));
    list->setTextElideMode(Qt::ElideRight);
    // Both objects need the filter: key presses arrive at the list itself, mouse releases at its
    // viewport.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);

    const DialogUnits units(fontMetrics());
    resize(units.X(339), units.Y(138));
}

// Discards a width set by hand, so code that runs on each refresh should call it only when the
// column is not yet visible.
void CCaptureDataDialog::SizeColumnToHeader(int column) {
    list->setColumnHidden(column, false);
    list->setColumnWidth(column, list->horizontalHeader()->sectionSizeHint(column));
}

void CCaptureDataDialog::resizeEvent(QResizeEvent* event) {
    CToolWindow::resizeEvent(event);
    list->setGeometry(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));
}

// Rows and count have to be reset together. A count left behind would make RefreshList take the
// samples as already listed and leave them out.
void CCaptureDataDialog::ClearList() {
    model->Clear();
    listedCount = 0;
}

QString CaptureDataTitle(const RunNotes& notes) {
    QString title = QObject::tr("キャプチャーデータ");
    if (notes.undecodedLinkType) {
        // The bit rate still counts these frames; nothing else of them is known.
        title += QObject::tr(" - リンクタイプ %1 のフレームはデコードしていません").arg(*notes.undecodedLinkType);
    }
    return title;
}

void CCaptureDataDialog::RefreshList(CPelzwickDoc* doc) {
    if (doc == nullptr) {
        return;
    }
    setWindowTitle(CaptureDataTitle(doc->GetRunNotes()));
    const bool writeRtp = doc->GetRtpSelector() != 0;
    // The drop column follows the kind of run at once: a live capture that
    // starts while the window is open shows its drops from the first second.
    ShowDropsColumn(doc->IsLiveRun());
    // Both containers are filled during the visit and applied after it, once the jitter values are
    // known too. Row numbers in rewrites refer to the list before the insertion.
    std::vector<std::pair<int, CTrafficRecord>> rewrites;
    std::deque<CaptureDataModel::Row> fresh;
    std::uint32_t n = 0;
    doc->VisitSamples([&](const SampleSequence& samples) {
        n = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size(), UINT32_MAX));
        if (n < listedCount) {
            // The list still shows an earlier, longer run (its run-start
            // notification has not arrived yet): list this run afresh.
            model->Clear();
            listedCount = 0;
        }
        // Samples come newest first, so new ones sit at the front and push listed ones back. With
        // 100 listed and 103 present, samples 0 to 2 are new, and samples 3 to 62 rewrite rows 0
        // to 59. With 10 listed and 12 present, only samples 2 to 11 are rewritten.
        const std::uint32_t listed = listedCount;
        const std::uint32_t added = n - listed;
        if (listed > 0) {
            for (std::uint32_t i = 0; i < kRewriteRows && added + i < n; ++i) {
                rewrites.emplace_back(static_cast<int>(i), samples[added + i]);
            }
        }
        for (std::uint32_t k = 0; k < added; ++k) {
            fresh.push_back(CaptureDataModel::MakeRow(samples[k], writeRtp));
        }
    });
    // The jitter of the seconds written, read after the samples (the stream
    // register has its own lock).
    std::int64_t first = INT64_MAX;
    // These start values form an inverted range that the first row replaces; if nothing is
    // written, it stays inverted and no jitter is read.
    std::int64_t last = INT64_MIN;
    for (const auto& [row, sample] : rewrites) {
        first = std::min(first, sample.GetTime());
        last = std::max(last, sample.GetTime());
    }
    for (const CaptureDataModel::Row& row : fresh) {
        first = std::min(first, row.time);
        last = std::max(last, row.time);
    }
    const auto jitter = writeRtp ? JitterOf(*doc, first, last) : std::map<std::int32_t, RtpJitterSecond>{};
    for (CaptureDataModel::Row& row : fresh) {
        // A row whose sample had no RTP counts keeps -1 and shows a dash, the same rule that
        // MakeRow applies to rewritten rows.
        if (const RtpJitterSecond* value = Find(jitter, row.time); value != nullptr && row.rtpJudged) {
            row.jitterMs = value->jitterMs;
            row.maxDeltaMs = value->maxDeltaMs;
        }
    }
    // Rewriting has to precede the insertion: after three rows are added on top, the old row 0
    // would be row 3 and the updates would land on the wrong seconds.
    for (const auto& [row, sample] : rewrites) {
        model->Rewrite(row, sample, writeRtp, Find(jitter, sample.GetTime()));
    }
    if (!fresh.empty()) {
        model->InsertFront(std::move(fresh));
        FitColumnToRows(list, 0, {0});
    }
    // Now equal to the model's row count, which the next refresh relies on to tell new samples
    // from listed ones.
    listedCount = n;
}

std::optional<int> CCaptureDataDialog::FirstSelectedRow() const {
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    // The selection model promises no row order, so the topmost row, which is the newest selected
    // second, is searched for.
    int first = selected.front().row();
    for (const QModelIndex& index : selected) {
        first = std::min(first, index.row());
    }
    return first;
}

void CCaptureDataDialog::MarkSelectedSample(std::optional<int> row) {
    CPelzwickDoc* doc = Document();
    if (doc == nullptr) {
        return;
    }
    const std::int32_t oldMark = doc->GetMarkedSample();
    // Marks count from 1 at the oldest sample, so they stay valid while new rows arrive on top.
    // With 10 rows, row 0 gives mark 10 and row 9 gives mark 1; 0 stands for no mark.
    const std::int32_t newMark = row.has_value() ? model->rowCount() - *row : 0;
    doc->SetMarkedSample(newMark);
    if (newMark != oldMark) {
        PostCommand(View(), kCmdRedraw, 0);
    }
}

// Predicts the row an arrow key will lead to. At either end the row stays put: with 5 rows, Down
// on row 4 marks row 4 again. Without a selection, Up clears the mark and Down marks row 0.
void CCaptureDataDialog::OnListKey(int key) {
    const int rows = model->rowCount();
    if (rows == 0) {
        return;
    }
    const std::optional<int> selected = FirstSelectedRow();
    if (key == Qt::Key_Up) {
        MarkSelectedSample(selected ? std::optional<int>(std::max(*selected - 1, 0)) : std::nullopt);
    } else if (key == Qt::Key_Down) {
        MarkSelectedSample(selected ? std::min(*selected + 1, rows - 1) : 0);
    }
}

bool CCaptureDataDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list && event->type() == QEvent::KeyPress) {
        // Seen before the list moves its selection: the mark follows the
        // row that the key is about to select.
        OnListKey(static_cast<QKeyEvent*>(event)->key());
    } else if (watched == list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // By the time of the release the press has already changed the selection, so the
            // selection can be read directly. A right click clears the mark whatever is selected.
            MarkSelectedSample(FirstSelectedRow());
        } else if (mouse->button() == Qt::RightButton) {
            MarkSelectedSample(std::nullopt);
        }
    }
    // The event is passed on, so the list still handles it, and the base class gets the presses it
    // needs for its activation watch.
    return CToolWindow::eventFilter(watched, event);
}

// Fits the visible columns to the run's settings before filling the list. Checksum and RTP columns
// get their header width back on each activation, so manual widths last only until then. Hiding a
// column leaves its values in the model.
void CCaptureDataDialog::OnActivated() {
    CPelzwickDoc* doc = Document();
    if (doc == nullptr) {
        return;
    }
    for (int column = kFirstChecksumColumn; column < kFirstRtpColumn; ++column) {
        if (doc->GetCheckChecksum() != 0) {
            SizeColumnToHeader(column);
        } else {
            list->setColumnHidden(column, true);
        }
    }
    for (int column : {kFirstRtpColumn, kFirstRtpColumn + 1, kFirstRtpColumn + 2, CaptureDataModel::kJitterColumn,
                       CaptureDataModel::kMaxDeltaColumn}) {
        if (doc->GetRtpSelector() != 0) {
            SizeColumnToHeader(column);
        } else {
            list->setColumnHidden(column, true);
        }
    }
    ShowDropsColumn(doc->IsLiveRun());
    RefreshList(doc);
}

void CCaptureDataDialog::ShowDropsColumn(bool live) {
    if (live) {
        // RefreshList comes through here each time, so a column that is already visible keeps its
        // width; only a hidden or zero-width one is sized.
        if (list->isColumnHidden(CaptureDataModel::kDropsColumn) || list->columnWidth(CaptureDataModel::kDropsColumn) == 0) {
            SizeColumnToHeader(CaptureDataModel::kDropsColumn);
        }
    } else {
        list->setColumnHidden(CaptureDataModel::kDropsColumn, true);
    }
}

bool CCaptureDataDialog::OnCommand(int command, int) {
    // False tells the base class that the command was not handled here.
    if (command != kCmdRedraw) {
        return false;
    }
    RefreshList(Document());
    return true;
}

}  // namespace pelzwick
