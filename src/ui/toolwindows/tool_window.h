#pragma once

#include <QDialog>

#include <functional>
#include <initializer_list>

class QAbstractItemModel;
class QTimer;
class QTableView;

namespace pelzwick {

class IRunView;
class CGraphViewState;

// Where a tool window finds the run it shows and whom it asks to redraw: the
// main frame's active view and its document. Either may answer nullptr (no
// active view), and then the window's handlers do nothing.
struct ToolWindowHost {
    std::function<const IRunView*()> document;
    std::function<QObject*()> view;
    // What the view shows: its window, zoom and mark.
    std::function<CGraphViewState*()> viewState;
};

// A report-style list over `model`: a flat table without grid or row
// header, full-row selection, no editing, left-aligned headers, each column
// as wide as its header; the last column does not stretch.
QTableView* CreateReportList(QAbstractItemModel* model, QWidget* parent);
// Sizes a column to its header and to the texts of the given rows, which
// stand for the whole column (a list's widest rows are known: the time
// texts all have one width, the numbers grow towards one end). Sizing over
// every row would format every row's text.
void FitColumnToRows(QTableView* list, int column, std::initializer_list<int> rows);
// The header data of a left-aligned list column titled `text`.
QVariant ReportHeaderData(const QString& text, int role);

// A modeless tool window: created once, shown and hidden, never destroyed
// before its owner. Enter, Escape and the close box hide it.
//
// Activation other than by a mouse click refreshes the window: showing it
// through its menu command (ShowFromCommand) or reaching it with the
// keyboard. A window system activation counts as a click when a mouse button
// press reaches the window shortly after it; the refresh waits that long.
class CToolWindow : public QDialog {
    Q_OBJECT

public:
    // Shows the window (or raises it when visible), activates it and runs the
    // activation refresh, as the window's menu command does.
    void ShowFromCommand();
    // A new run began or a load ended: a visible window shows that run at
    // once, as after its menu command; a hidden one waits for its command.
    void RefreshIfVisible();

protected:
    CToolWindow(ToolWindowHost host, QWidget* parent);

    // What the window reads of the run: no more than IRunView offers.
    const IRunView* Document() const;
    QObject* View() const;
    CGraphViewState* ViewState() const;

    // The refresh on activation other than by a mouse click.
    virtual void OnActivated() = 0;
    // A command event (commands.h); returns whether it was handled.
    virtual bool OnCommand(int command, int param);

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BeginActivationWatch();
    void EndActivationWatch(bool refresh);

    ToolWindowHost host;
    QTimer* activationTimer = nullptr;
    bool watchingActivation = false;
    bool commandActivation = false;  // the next window activation came from ShowFromCommand
};

}  // namespace pelzwick
