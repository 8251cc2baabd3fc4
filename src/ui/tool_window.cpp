/*
 * Shared base for tool windows that reload their content when activated, except when a click
 * inside the window did the activating. Activation without a pressed mouse button starts a watch
 * made of an application-wide event filter and a single-shot timer. A press inside the window
 * cancels the watch, while the timeout calls OnActivated. ShowFromCommand bypasses this and
 * refreshes directly, leaving a flag that makes event() ignore the activation which follows.
 */
#include "ui/tool_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeView>

#include "ui/commands.h"

namespace pelzwick {
namespace {

// How long after a window activation a mouse press still counts as the click
// that activated it. A click-to-focus window manager activates the window
// first and replays the press right after.
constexpr int kClickActivationMs = 150;

}  // namespace

QTreeView* CreateReportList(QAbstractItemModel* model, QWidget* parent) {
    auto* list = new QTreeView(parent);
    // The model goes in first, because the header has no sections to size until it knows the
    // columns.
    list->setModel(model);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < model->columnCount(); ++column) {
        list->setColumnWidth(column, header->sectionSizeHint(column));
    }
    return list;
}

// Roles other than text and alignment return an invalid QVariant, which leaves them to the view's
// defaults.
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
    connect(activationTimer, &QTimer::timeout, this, [this] { EndActivationWatch(true); });
}

CPelzwickDoc* CToolWindow::Document() const { return host.document ? host.document() : nullptr; }

QObject* CToolWindow::View() const { return host.view ? host.view() : nullptr; }

// An already active window receives no further WindowActivate, so the flag stays false there; left
// true, it would swallow a later activation.
void CToolWindow::ShowFromCommand() {
    // The window system will report the activation as well; that one is
    // the same activation and must not refresh a second time.
    commandActivation = !isActiveWindow();
    show();
    raise();
    activateWindow();
    // A watch left from an earlier activation has to end here, or its timeout would refresh again
    // after the direct call.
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
            BeginActivationWatch();
        }
    } else if (event->type() == QEvent::WindowDeactivate) {
        // Drops a flag whose activation was never reported, so the next activation is judged
        // afresh.
        commandActivation = false;
        EndActivationWatch(false);
    }
    return QDialog::event(event);
}

void CToolWindow::BeginActivationWatch() {
    // A repeated activation during a watch only restarts the timer; the filter is installed once.
    if (!watchingActivation) {
        watchingActivation = true;
        qApp->installEventFilter(this);
    }
    activationTimer->start();
}

void CToolWindow::EndActivationWatch(bool refresh) {
    activationTimer->stop();
    if (!watchingActivation) {
        return;
    }
    // State and filter are reset before OnActivated runs, so an activation caused by the refresh
    // can begin its own watch.
    watchingActivation = false;
    qApp->removeEventFilter(this);
    if (refresh) {
        OnActivated();
    }
}

bool CToolWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watchingActivation &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::NonClientAreaMouseButtonPress)) {
        // The application filter also sees objects that are not widgets, and presses in other
        // windows; neither ends the watch.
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
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pelzwick
