/*
 * Shows a run's seconds as a table, newest in row 0, with a time column followed by one column for
 * each sample series that has a heading. A redraw command or an activation leads to RefreshList,
 * which copies samples inside ReadSamples, looks up the followed stream's jitter, then rewrites
 * the newest listed rows before it inserts the new ones in front. listedCount, the number of
 * samples already listed, must stay in step with the model's rows. In the other direction, a click
 * or an arrow key in the list sets the marked sample in the graph's view state and posts a redraw.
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

#include "graph/graph_view_state.h"
#include "store/run_view.h"
#include "store/rtp_stream_table.h"
#include "ui/widgets/dialog_units.h"
#include "ui/shell/commands.h"

namespace pelzwick {
namespace {

// The series behind the columns after the time.
const std::vector<const SampleSeries*>& ColumnSeries() {
    // Built on the first call, so the column constants further down can use it while static
    // objects are still being initialised. The entries point into the series table itself, which
    // must therefore outlive them.
    static const std::vector<const SampleSeries*> series = [] {
        std::vector<const SampleSeries*> listed;
        for (const SampleSeries& s : SampleSeriesTable()) {
            if (s.heading != nullptr) {
                listed.push_back(&s);
            }
        }
        return listed;
    }();
    return series;
}

// Column 1 is the first listed series. Column 0, the time, and numbers past the last series give
// null.
const SampleSeries* SeriesOfColumn(int column) {
    const auto& series = ColumnSeries();
    return column >= 1 && static_cast<std::size_t>(column) <= series.size()
               ? series[static_cast<std::size_t>(column - 1)]
               : nullptr;
}

// The followed stream's values of the seconds first..last, when the run
// follows one.
std::map<std::int64_t, RtpJitterSecond> JitterOf(const IRunView& doc, std::int64_t first, std::int64_t last) {
    // The bounds arrive as INT64_MAX and INT64_MIN when RefreshList wrote no row, so first > last
    // means there is nothing to look up.
    if (doc.GetRtpSelector() == 0 || first > last) {
        return {};
    }
    return doc.GetRtpStreams().GetFollowedJitter(first, last);
}

// The result points into the map and is valid only as long as the map lives; null means the second
// has no jitter entry.
const RtpJitterSecond* Find(const std::map<std::int64_t, RtpJitterSecond>& jitter, std::int64_t second) {
    const auto found = jitter.find(second);
    return found != jitter.end() ? &found->second : nullptr;
}

constexpr int kMargin = 8;

}  // namespace

// Gives -1 for a name that is not in the table or whose series has no heading.
int CaptureDataModel::ColumnOf(const char* seriesName) {
    const auto& series = ColumnSeries();
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (std::string_view(series[i]->name) == seriesName) {
            return static_cast<int>(i) + 1;
        }
    }
    return -1;
}

// The extra one is the time column: 12 listed series make 13 columns, numbered 0 to 12.
const int CaptureDataModel::kColumnCount = static_cast<int>(ColumnSeries().size()) + 1;
const int CaptureDataModel::kDropsColumn = ColumnOf("drops");
const int CaptureDataModel::kJitterColumn = ColumnOf("rtp_jitter");
const int CaptureDataModel::kMaxDeltaColumn = ColumnOf("rtp_max_delta");

CaptureDataModel::CaptureDataModel(QObject* parent) : QAbstractTableModel(parent) {}

int CaptureDataModel::rowCount(const QModelIndex& parent) const {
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
    const SampleSeries* series = SeriesOfColumn(section);
    return ReportHeaderData(series != nullptr ? tr(series->heading) : tr("時刻"), role);
}

QString CaptureDataModel::CellText(int row, int column) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
        return {};
    }
    const Row& r = rows[static_cast<std::size_t>(row)];
    if (column == 0) {
        return QString::fromStdString(FormatTime(r.sample.GetTime(), kDateTimeFormat));
    }
    const SampleSeries* series = SeriesOfColumn(column);
    // Stream columns stay blank, not dashed, in rows written while the run followed no stream.
    if (series == nullptr || (series->condition == SeriesCondition::RtpStream && !r.rtpWritten)) {
        return {};
    }
    const SeriesValue value = series->WindowValue(SecondValues{r.sample, r.jitter ? &*r.jitter : nullptr});
    // A negative whole or millisecond part counts as missing too, so such a value shows as a dash
    // instead of a number.
    if (series->dashWhenMissing && (!value.present || value.whole < 0 || value.ms < 0)) {
        return QStringLiteral("-");
    }
    return QString::fromStdString(FormatSeriesValue(*series, value));
}

// The jitter is copied into the row, so the caller's map may go away afterwards. RefreshList makes
// its fresh rows without jitter and fills it in once the samples are read.
CaptureDataModel::Row CaptureDataModel::MakeRow(const CTrafficRecord& sample, bool writeRtp,
                                                const RtpJitterSecond* jitter) {
    Row row;
    row.sample = sample;
    row.rtpWritten = writeRtp;
    if (writeRtp && jitter != nullptr) {
        row.jitter = *jitter;
    }
    return row;
}

void CaptureDataModel::Clear() {
    beginResetModel();
    rows.clear();
    endResetModel();
}

void CaptureDataModel::InsertFront(std::deque<Row> newRows) {
    if (newRows.empty()) {
        return;
    }
    // Qt takes an inclusive range: three new rows are announced as 0 to 2. An empty batch would
    // give 0 to -1, hence the early return.
    beginInsertRows({}, 0, static_cast<int>(newRows.size()) - 1);
    rows.insert(rows.begin(), std::make_move_iterator(newRows.begin()), std::make_move_iterator(newRows.end()));
    endInsertRows();
}

void CaptureDataModel::Rewrite(int row, const CTrafficRecord& sample, bool writeRtp, const RtpJitterSecond* jitter) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
        return;
    }
    Row& r = rows[static_cast<std::size_t>(row)];
    Row fresh = MakeRow(sample, writeRtp, jitter);
    if (!writeRtp) {
        // The stream's columns keep what they were written with.
        fresh.sample.SetRtpCounts(r.sample.GetRtpCounts());
        // Keeping the flag as well makes CellText go on showing stream values once written, and
        // leaves blank the rows that never had them.
        fresh.rtpWritten = r.rtpWritten;
        fresh.jitter = r.jitter;
    }
    r = fresh;
    // Column 0 is left out of the signal because a rewrite is meant for the second the row already
    // shows, so its time stays the same.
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
    // Key presses reach the list itself while mouse events go to its viewport, so eventFilter has
    // to watch both.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);

    const DialogUnits units(fontMetrics());
    resize(units.X(339), units.Y(138));
}

void CCaptureDataDialog::SizeColumnToHeader(int column) {
    // The column must be shown first: for a hidden section Qt gives a size hint of 0.
    list->setColumnHidden(column, false);
    list->setColumnWidth(column, list->horizontalHeader()->sectionSizeHint(column));
}

void CCaptureDataDialog::resizeEvent(QResizeEvent* event) {
    CToolWindow::resizeEvent(event);
    list->setGeometry(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin));
}

// Both must be reset together. With 10 still in listedCount and an empty model, a run of 10
// samples would add no rows and the list would stay empty.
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

void CCaptureDataDialog::RefreshList(const IRunView* doc) {
    if (doc == nullptr) {
        return;
    }
    setWindowTitle(CaptureDataTitle(doc->GetRunNotes()));
    const bool writeRtp = doc->GetRtpSelector() != 0;
    // The drop column follows the kind of run at once: a live capture that
    // starts while the window is open shows its drops from the first second.
    ShowDropsColumn(doc->IsLiveRun());
    std::vector<std::pair<int, CTrafficRecord>> rewrites;
    std::deque<CaptureDataModel::Row> fresh;
    std::uint32_t n = 0;
    doc->ReadSamples([&](const SampleSequence& samples) {
        n = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size(), UINT32_MAX));
        if (n < listedCount) {
            // The list still shows an earlier, longer run (its run-start
            // notification has not arrived yet): list this run afresh.
            model->Clear();
            listedCount = 0;
        }
        const std::uint32_t listed = listedCount;
        // Samples are indexed from the newest, so the new ones are 0 to added - 1 and the old row
        // i is now sample added + i. With 10 listed and 12 in the run, samples 0 and 1 are new and
        // sample 2 belongs to row 0.
        const std::uint32_t added = n - listed;
        if (listed > 0) {
            // The newest listed rows are written again so that values changed since the last
            // refresh reach the list; older rows keep what they show. The second condition stops
            // at the oldest sample when fewer rows than kRewriteRows are listed.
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
    std::int64_t last = INT64_MIN;
    for (const auto& [row, sample] : rewrites) {
        first = std::min(first, sample.GetTime());
        last = std::max(last, sample.GetTime());
    }
    for (const CaptureDataModel::Row& row : fresh) {
        first = std::min(first, row.sample.GetTime());
        last = std::max(last, row.sample.GetTime());
    }
    const auto jitter = writeRtp ? JitterOf(*doc, first, last) : std::map<std::int64_t, RtpJitterSecond>{};
    for (CaptureDataModel::Row& row : fresh) {
        if (const RtpJitterSecond* value = Find(jitter, row.sample.GetTime()); value != nullptr && row.rtpWritten) {
            row.jitter = *value;
        }
    }
    // Must come before InsertFront, since these row numbers count from the top of the list as it
    // was before the new rows push it down.
    for (const auto& [row, sample] : rewrites) {
        model->Rewrite(row, sample, writeRtp, Find(jitter, sample.GetTime()));
    }
    if (!fresh.empty()) {
        model->InsertFront(std::move(fresh));
        FitColumnToRows(list, 0, {0});
    }
    listedCount = n;
}

std::optional<int> CCaptureDataDialog::FirstSelectedRow() const {
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    int first = selected.front().row();
    for (const QModelIndex& index : selected) {
        first = std::min(first, index.row());
    }
    return first;
}

void CCaptureDataDialog::MarkSelectedSample(std::optional<int> row) {
    CGraphViewState* state = ViewState();
    if (state == nullptr) {
        return;
    }
    const std::int32_t oldMark = state->GetMarkedSample();
    // The mark counts from the oldest sample, starting at 1, and 0 means no mark. Row 0 of 10
    // gives 10; after two more seconds the same sample is in row 2 of 12, which gives 10 again, so
    // a growing run does not shift the mark.
    const std::int32_t newMark = row.has_value() ? model->rowCount() - *row : 0;
    state->SetMarkedSample(newMark);
    if (newMark != oldMark) {
        PostCommand(View(), kCmdRedraw, 0);
    }
}

// The refresh comes first so that the index is checked against the rows of the current run.
// Selecting here does not go through eventFilter, so the mark is left as it is.
void CCaptureDataDialog::SelectSampleRow(std::size_t index) {
    if (const IRunView* doc = Document()) {
        RefreshList(doc);
    }
    if (index >= static_cast<std::size_t>(model->rowCount())) {
        return;
    }
    const QModelIndex row = model->index(static_cast<int>(index), 0);
    list->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the current cell along without touching the selection, so the arrow keys continue from
    // this row.
    list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    list->scrollTo(row, QAbstractItemView::PositionAtCenter);
}

void CCaptureDataDialog::OnListKey(int key) {
    const int rows = model->rowCount();
    if (rows == 0) {
        return;
    }
    const std::optional<int> selected = FirstSelectedRow();
    if (key == Qt::Key_Up) {
        // Up in the top row keeps row 0 marked; without a selection the mark is cleared.
        MarkSelectedSample(selected ? std::optional<int>(std::max(*selected - 1, 0)) : std::nullopt);
    } else if (key == Qt::Key_Down) {
        // Down stops at the last row, and without a selection it marks row 0, the newest.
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
        // The press has already changed the selection by the time the button is released, so the
        // selected row can be read directly. The right button removes the mark whatever is
        // selected.
        if (mouse->button() == Qt::LeftButton) {
            MarkSelectedSample(FirstSelectedRow());
        } else if (mouse->button() == Qt::RightButton) {
            MarkSelectedSample(std::nullopt);
        }
    }
    // The event is passed on, so the list still does its own selecting and scrolling.
    return CToolWindow::eventFilter(watched, event);
}

void CCaptureDataDialog::OnActivated() {
    const IRunView* doc = Document();
    if (doc == nullptr) {
        return;
    }
    // The drop column follows the run at once (ShowDropsColumn); the others
    // show when the run fills their series.
    for (int column = 1; column < CaptureDataModel::kColumnCount; ++column) {
        const SeriesCondition condition = SeriesOfColumn(column)->condition;
        if (column == CaptureDataModel::kDropsColumn || condition == SeriesCondition::Always) {
            continue;
        }
        // Runs again at each activation, so columns shown for one run are hidden when the next
        // does not fill them.
        if (RunFills(condition, doc->GetOptions())) {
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
        // RefreshList calls this on each redraw; sizing only a hidden or zero-width column
        // preserves a width the user has set.
        if (list->isColumnHidden(CaptureDataModel::kDropsColumn) || list->columnWidth(CaptureDataModel::kDropsColumn) == 0) {
            SizeColumnToHeader(CaptureDataModel::kDropsColumn);
        }
    } else {
        list->setColumnHidden(CaptureDataModel::kDropsColumn, true);
    }
}

// Returning false leaves other commands unhandled here. A redraw counts as handled even without a
// document, when RefreshList does nothing.
bool CCaptureDataDialog::OnCommand(int command, int) {
    if (command != kCmdRedraw) {
        return false;
    }
    RefreshList(Document());
    return true;
}

}  // namespace pelzwick
