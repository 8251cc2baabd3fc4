#pragma once

#include <QMainWindow>

#include "language/language_choice.h"
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "graph/graph_view_state.h"

class QAction;
class QLineEdit;
class QMenu;
class QSettings;
class QSplitter;
class QTimer;
class QToolBar;

namespace pelzwick {

class CPelzwickDoc;
class CPelzwickView;
class CLineListView;
class CCaptureDataDialog;
class CCheckSumDialog;
class CRTPCheckDialog;
class CXAxisDialog;
class CRtpStreamsDialog;
class CRtpAnalysisDialog;

// The manual installed with the program, in the interface's language:
// index.html (Japanese) or index.en.html (English) under
// share/pelzwick/manual beside the program's bin directory (a build tree
// copies it there beside src/ui).
QString FindManual(UiLanguage language);

// Whether `command` may be chosen in the document's current state. Commands
// without a rule are always enabled.
bool IsCommandEnabled(int command, const CPelzwickDoc& doc);

// The main window: owns the one document, the graph view and the legend in
// a splitter, the toolbar with the mode field, the menus and the four tool
// windows. Commands reach it as QActions or as command events (commands.h).
class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    CPelzwickDoc& GetDocument() { return *doc; }
    CPelzwickView* GetView() const { return view; }
    CLineListView* GetLegend() const { return legend; }
    QLineEdit* GetModeEdit() const { return modeEdit; }
    QToolBar* GetToolBar() const { return toolBar; }

    // The menu or toolbar action of a command (nullptr when it has none).
    QAction* GetAction(int command) const;

    // The pane that last took the focus; commands served by the graph view
    // act only while it is the view.
    QWidget* GetActivePane() const { return activePane; }
    void SetActivePane(QWidget* pane);

    // Runs a menu, toolbar or accelerator command as the user would, through
    // the active-pane routing. Returns whether something served it.
    bool ExecuteCommand(int command);

    // Applies the enabling rules to every action (also run on a timer and
    // before a menu opens).
    void UpdateCommandEnabling();
    // A file load is running (all commands are disabled meanwhile).
    bool IsLoading() const;

    // The framework's first update of the panes; repeated by Ctrl+N / Ctrl+O.
    void InitialUpdate();

    // The recent files the ファイル menu lists (numbered 1 to 4, newest
    // first); choosing one opens the file load dialog with it.
    void SetRecentFiles(const QStringList& files);
    QList<QAction*> GetRecentFileActions() const { return recentFileActions; }

    // Window position and size, the splitter, the tool windows' positions:
    // saved at the end and restored at start-up by the application.
    void SaveWindowSettings(QSettings& settings) const;
    void RestoreWindowSettings(QSettings& settings);

    // The HTML manual the help command opens (F1); FindManual's answer
    // unless set.
    void SetHelpFile(const QString& file) { helpFile = file; }
    const QString& GetHelpFile() const { return helpFile; }
    // The program that opens it with the desktop's viewer (xdg-open unless
    // set); it is given the file, and an exit status other than 0 is shown
    // with what it wrote to standard error.
    void SetHelpOpener(const QString& program) { helpOpener = program; }

    // Tool windows; created hidden at window creation, owned for the
    // frame's life.
    CCaptureDataDialog* captureDataDialog = nullptr;
    CCheckSumDialog* checkSumDialog = nullptr;
    CRTPCheckDialog* rtpCheckDialog = nullptr;
    CXAxisDialog* xAxisDialog = nullptr;
    CRtpStreamsDialog* rtpStreamsDialog = nullptr;
    CRtpAnalysisDialog* rtpAnalysisDialog = nullptr;
    // Shows the RTP stream analysis window, at `second` when given.
    void ShowRtpAnalysis(std::optional<std::int64_t> second = std::nullopt);

    void CreateToolWindows();
    void OnShowCaptureData();     // 2003
    void OnShowCheckSum();        // 145
    void OnShowRtpCheck();        // 146
    void OnShowXAxis();           // 2004
    void OnShowRtpStreams();      // 5101
    void OnYAxisSettings();       // 2002
    void OnPacketMemory();        // 2006
    void RelayRedraw(int param);  // 3001
    void ClearRunLists();         // 3002
    // Visible tool windows show the current run (at its start, after a load).
    void RefreshOpenToolWindows();
    void DestroyToolWindows();

signals:
    // A command served by the graph view was handed to it (131, 136, 2001,
    // print). Lets tests see the routing without running the command's dialog.
    void paneCommandRouted(int command);
    // A file was loaded (it enters the recent files).
    void fileLoaded(const QString& path);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateLanguageMenu(QMenu* viewMenu);
    void CreateToolBar();
    QAction* AddAction(int command, const QString& text);
    void OnModeButton(int command);
    void OnHelp();
    void ShowHelpFailure(const QString& reason);
    void OnAbout();
    void OnAppNew();
    void MovePane(int step);
    void OnFocusChanged(QWidget* old, QWidget* now);

    // Declared first so it is destroyed after everything that uses it.
    std::unique_ptr<CPelzwickDoc> doc;
    QSplitter* splitter = nullptr;
    CPelzwickView* view = nullptr;
    CLineListView* legend = nullptr;
    QToolBar* toolBar = nullptr;
    QLineEdit* modeEdit = nullptr;
    QPointer<QWidget> activePane;
    std::map<int, QAction*> actions;
    QTimer* idleTimer = nullptr;
    // The Y-axis settings of each graph mode the user set one for.
    std::map<int, YAxisSetting> yAxisRanges;
    QMenu* fileMenu = nullptr;
    QMenu* languageMenu = nullptr;  // 表示 → 言語
    QAction* recentSeparator = nullptr;
    QList<QAction*> recentFileActions;
    QString helpFile;
    QString helpOpener = QStringLiteral("xdg-open");
};

}  // namespace pelzwick
