/*
 * Builds the flat report lists and implements the base of the modeless tool windows, chiefly the
 * decision when an activation refreshes a window. ShowFromCommand refreshes at once and marks the
 * activation event that follows as already dealt with. Other activations with no mouse button down
 * start a short watch: a press inside the window ends it quietly, and a timeout calls OnActivated.
 * Command events bypass all this and go straight to OnCommand.
 */
#include "ui/toolwindows/tool_window.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTableView>

#include "ui/shell/commands.h"

#include <algorithm>

namespace pelzwick {
namespace {

// How long after a window activation a mouse press still counts as the click
// that activated it. A click-to-focus window manager activates the window
// first and replays the press right after.
constexpr int kClickActivationMs = 150;

}  // namespace

QTableView* CreateReportList(QAbstractItemModel* model, QWidget* parent) {
    auto* list = new QTableView(parent);
    list->setModel(model);
    list->setShowGrid(false);
    list->setWordWrap(false);
    list->setCornerButtonEnabled(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows of one height and no row header: a flat list, and inserting or
    // removing rows costs no relayout of the rows already listed.
    QHeaderView* rowsHeader = list->verticalHeader();
    rowsHeader->hide();
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    // Row height follows the list's font: a font 16 pixels high gives rows of 20.
    rowsHeader->setDefaultSectionSize(list->fontMetrics().height() + 4);
    QHeaderView* header = list->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Only headers are measured, so this costs the same for a model of any length. The model must
    // already report its columns.
    for (int column = 0; column < model->columnCount(); ++column) {
        list->setColumnWidth(column, header->sectionSizeHint(column));
    }
    return list;
}

// The header sets the minimum: with a header of 60 pixels and cells of 48 and 75, the column
// becomes 75 wide.
void FitColumnToRows(QTableView* list, int column, std::initializer_list<int> rows) {
    QAbstractItemModel* model = list->model();
    int width = list->horizontalHeader()->sectionSizeHint(column);
    QStyleOptionViewItem option;
    option.initFrom(list);
    // initFrom() fills in the palette and font metrics but not the font, which the delegate uses
    // to measure text.
    option.font = list->font();
    for (const int row : rows) {
        const QModelIndex index = model->index(row, column);
        // Rows the model does not have are skipped, so a caller may name the first and last row of
        // an empty list and get the header's width.
        if (index.isValid()) {
            width = std::max(width, list->itemDelegateForIndex(index)->sizeHint(option, index).width());
        }
    }
    list->setColumnWidth(column, width);
}

QVariant ReportHeaderData(const QString& text, int role) {
    if (role == Qt::DisplayRole) {
        return text;
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

CToolWindow::CToolWindow(ToolWindowHost windowHost, QWidget* parent)
    : QDialog(parent), host(std::move(windowHost)) {
    activationTimer = new QTimer(this);
    activationTimer->setSingleShot(true);
    activationTimer->setInterval(kClickActivationMs);
    // A timeout means no click arrived in time, so the activation came from elsewhere and the
    // refresh is due.
    connect(activationTimer, &QTimer::timeout, this, [this] { EndActivationWatch(true); });
}

// Calling an empty std::function throws, so a host callback left unset is answered with nullptr,
// just like a missing view.
const IRunView* CToolWindow::Document() const { return host.document ? host.document() : nullptr; }

QObject* CToolWindow::View() const { return host.view ? host.view() : nullptr; }

CGraphViewState* CToolWindow::ViewState() const { return host.viewState ? host.viewState() : nullptr; }

void CToolWindow::RefreshIfVisible() {
    if (isVisible()) {
        OnActivated();
    }
}

void CToolWindow::ShowFromCommand() {
    // The window system will report the activation as well; that one is
    // the same activation and must not refresh a second time.
    commandActivation = !isActiveWindow();
    show();
    raise();
    activateWindow();
    // Stops a watch still running from an earlier activation, whose timeout would otherwise
    // refresh again after the call below.
    EndActivationWatch(false);
    OnActivated();
}

bool CToolWindow::OnCommand(int, int) { return false; }

bool CToolWindow::event(QEvent* event) {
    if (const CommandEvent* command = AsCommand(event)) {
        return OnCommand(command->Command(), command->Param());
    }
    if (event->type() == QEvent::WindowActivate) {
        if (commandActivation) {
            commandActivation = false;
        } else if (QGuiApplication::mouseButtons() == Qt::NoButton) {
            // A button already held down means the click came first, and no refresh follows. With
            // none down, the press may still be on its way.
            BeginActivationWatch();
        }
    } else if (event->type() == QEvent::WindowDeactivate) {
        // Clears a mark whose activation never came and drops a pending refresh, since the window
        // is no longer in front.
        commandActivation = false;
        EndActivationWatch(false);
    }
    return QDialog::event(event);
}

void CToolWindow::BeginActivationWatch() {
    if (!watchingActivation) {
        watchingActivation = true;
        // The filter sits on the application because a press goes to the child widget under the
        // mouse, not to this window. It sees every event there, so it is installed only for the
        // length of the watch.
        qApp->installEventFilter(this);
    }
    activationTimer->start();
}

void CToolWindow::EndActivationWatch(bool refresh) {
    activationTimer->stop();
    // Callers need not know whether a watch is running; without one, even a requested refresh is
    // not run.
    if (!watchingActivation) {
        return;
    }
    // The watch is fully taken down before OnActivated, so events handled during the refresh
    // cannot end it a second time.
    watchingActivation = false;
    qApp->removeEventFilter(this);
    if (refresh) {
        OnActivated();
    }
}

bool CToolWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watchingActivation &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::NonClientAreaMouseButtonPress)) {
        // Receivers that are not widgets give null and are passed over, as are presses in other
        // windows. The press itself is not consumed and still reaches its target.
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == this) {
            EndActivationWatch(false);  // activated by a click
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CToolWindow::keyPressEvent(QKeyEvent* event) {
    // Enter ends the window like Escape does, also without a default button.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        // Enter on the keypad carries KeypadModifier, hence the two accepted states. With Shift or
        // Ctrl held, the key goes on to QDialog.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pelzwick
