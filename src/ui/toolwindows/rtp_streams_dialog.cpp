/*
 * Shows RTP streams in a table, both in a tool window that rereads them from the run and in a
 * modal picker over a list it is given. The two share one model, which formats the cells when the
 * streams are set and afterwards answers the view from those strings. Row numbers hold only until
 * the next SetStreams, so the buttons look up the selected row when pressed, and its range is
 * checked before the stream is handed on. The tool window hands it on by signal; the picker stores
 * it and closes.
 */
#include "ui/toolwindows/rtp_streams_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "store/run_view.h"
#include "ui/shell/commands.h"

namespace pelzwick {
namespace {

// Indexed by column, so the order has to follow kRtpStreamColumns, whose entry at the same index
// decides the alignment. The strings stay untranslated here and pass through tr() in headerData;
// the context in each macro must name the model's class, or the lookup finds no translation.
const char* const kHeaders[kRtpStreamColumnCount] = {
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "送信元"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "送信元ポート"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "送信先"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "送信先ポート"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "SSRC"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "PT"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "パケット数"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "ロス"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "重複"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "入替"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "リスタート"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "最大間隔[ms]"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "平均ジッター[ms]"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "最大ジッター[ms]"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "開始時刻"),
    QT_TRANSLATE_NOOP("pelzwick::CRtpStreamListModel", "終了時刻"),
};

// The first selected row, or none.
std::optional<int> SelectedRow(const QTableView* list) {
    // selectedRows() reports a row only when all its columns are selected, which the full-row
    // selection set in CreateReportList provides.
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rows.front().row();
}

}  // namespace

CRtpStreamListModel::CRtpStreamListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CRtpStreamListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a table. The count comes from cells,
    // which SetStreams keeps as long as streams, so a row number valid here fits either vector.
    return parent.isValid() ? 0 : static_cast<int>(cells.size());
}

int CRtpStreamListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kRtpStreamColumnCount);
}

QVariant CRtpStreamListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const auto column = static_cast<std::size_t>(index.column());
    if (role == Qt::TextAlignmentRole) {
        const bool number = kRtpStreamColumns[column].kind == RtpStreamCellKind::Number;
        return QVariant::fromValue(Qt::Alignment(number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    const std::string& cell = cells[static_cast<std::size_t>(index.row())][column];
    return cell.empty() ? QStringLiteral("-") : QString::fromStdString(cell);
}

QVariant CRtpStreamListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return {};
    }
    return ReportHeaderData(tr(kHeaders[section]), role);
}

void CRtpStreamListModel::SetStreams(std::vector<RtpStreamSummary> next) {
    // Both vectors change between begin and end, so the view cannot read them while their lengths
    // differ. The reset also drops the view's selection, which is why RefreshList restores it.
    beginResetModel();
    streams = std::move(next);
    cells.clear();
    cells.reserve(streams.size());
    for (const RtpStreamSummary& stream : streams) {
        cells.push_back(FormatRtpStreamCells(stream));
    }
    endResetModel();
}

QTableView* CreateRtpStreamList(CRtpStreamListModel* model, QWidget* parent) {
    QTableView* list = CreateReportList(model, parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

CRtpStreamsDialog::CRtpStreamsDialog(ToolWindowHost windowHost, QWidget* parent)
    : CToolWindow(std::move(windowHost), parent), model(new CRtpStreamListModel(this)) {
    setWindowTitle(tr("RTPストリーム一覧"));
    list = CreateRtpStreamList(model, this);
    list->setObjectName(QStringLiteral("streamList"));
    analyseButton = new QPushButton(tr("このストリームを解析"), this);
    // Without autoDefault the button does not become the dialog's default button, which leaves
    // Enter to CToolWindow::keyPressEvent.
    analyseButton->setAutoDefault(false);
    analyseButton->setEnabled(false);
    packetsButton = new QPushButton(tr("パケット一覧 (追跡中のストリーム)"), this);
    packetsButton->setAutoDefault(false);
    note = new QLabel(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(note, 1);
    buttons->addWidget(packetsButton);
    buttons->addWidget(analyseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    resize(760, 240);

    connect(list, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { AnalyseRow(index.row()); });
    connect(analyseButton, &QPushButton::clicked, this, [this] {
        if (const auto row = SelectedRow(list)) {
            AnalyseRow(*row);
        }
    });
    // The selection model exists because CreateReportList has already called setModel. Setting
    // another model on the list would replace it, and this connection would not carry over.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { analyseButton->setEnabled(SelectedRow(list).has_value()); });
    connect(packetsButton, &QPushButton::clicked, this, &CRtpStreamsDialog::packetsRequested);
}

void CRtpStreamsDialog::RefreshList() {
    const IRunView* doc = Document();
    // With no active view the list keeps the rows it had.
    if (doc == nullptr) {
        return;
    }
    // The selected stream stays selected across a refresh.
    std::optional<RtpStreamKey> selected;
    // The key is remembered, not the row number, since the order can change between refreshes: a
    // stream in row 2 that now comes first has to be selected in row 0.
    if (const auto row = SelectedRow(list)) {
        selected = model->GetStreams()[static_cast<std::size_t>(*row)].key;
    }
    model->SetStreams(doc->GetRtpStreams().GetStreams());
    // A handful of rows: every one is measured.
    list->resizeColumnsToContents();
    if (selected) {
        // A stream that is no longer in the run matches nothing, and the list is then left without
        // a selection.
        const auto& streams = model->GetStreams();
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].key == *selected) {
                list->selectRow(static_cast<int>(i));
            }
        }
    }
    note->setText(doc->GetRtpStreams().IsComplete()
                      ? QString()
                      : tr("UDPフローが多すぎるため、後から現れたフローは調べていません。"));
}

void CRtpStreamsDialog::ClearList() {
    model->SetStreams({});
    note->clear();
}

void CRtpStreamsDialog::AnalyseRow(int row) {
    const auto& streams = model->GetStreams();
    // An invalid QModelIndex reports row -1, so the negative case is tested before the cast to an
    // unsigned type.
    if (row < 0 || static_cast<std::size_t>(row) >= streams.size()) {
        return;
    }
    // The signal carries a reference into the model's vector, valid until the next SetStreams. A
    // slot that needs the stream for longer has to copy it.
    emit analyseRequested(streams[static_cast<std::size_t>(row)]);
}

void CRtpStreamsDialog::OnActivated() { RefreshList(); }

bool CRtpStreamsDialog::OnCommand(int command, int /*param*/) {
    // The command counts as handled even while the window is hidden; rereading is skipped then
    // because ShowFromCommand refreshes anyway.
    if (command == kCmdRedraw) {
        if (isVisible()) {
            RefreshList();
        }
        return true;
    }
    return false;
}

// The streams are set once, before the list is created, so the column widths measured here stay
// right for the dialog's lifetime. OK starts disabled because a new list has no selection.
CRtpStreamPickDialog::CRtpStreamPickDialog(std::vector<RtpStreamSummary> streams, const QString& title,
                                           QWidget* parent)
    : QDialog(parent), model(new CRtpStreamListModel(this)) {
    setWindowTitle(title);
    model->SetStreams(std::move(streams));
    list = CreateRtpStreamList(model, this);
    // A handful of rows: every one is measured.
    list->resizeColumnsToContents();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("このストリームを解析"));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("キャンセル"));
    auto* layout = new QVBoxLayout(this);
    // The label is added above the empty list. With no row to select, OK stays disabled and the
    // dialog can only be cancelled.
    if (model->rowCount() == 0) {
        layout->addWidget(new QLabel(tr("RTPストリームは見つかりませんでした。"), this));
    }
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
    resize(760, 240);
    connect(list, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { ChooseRow(index.row()); });
    // OK is not connected to accept() directly: ChooseRow has to store the stream first, and it
    // closes the dialog itself.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (const auto row = SelectedRow(list)) {
            ChooseRow(*row);
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, buttons] { buttons->button(QDialogButtonBox::Ok)->setEnabled(SelectedRow(list).has_value()); });
}

// The stream is stored before accept() because that ends a running exec(), after which the caller
// reads GetChosen(). A row out of range leaves the dialog open, and cancelling leaves the choice
// empty.
void CRtpStreamPickDialog::ChooseRow(int row) {
    const auto& streams = model->GetStreams();
    if (row < 0 || static_cast<std::size_t>(row) >= streams.size()) {
        return;
    }
    chosen = streams[static_cast<std::size_t>(row)];
    accept();
}

}  // namespace pelzwick
