#include "ui/shell/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSize>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "graph/graph_geometry.h"
#include "graph/graph_renderer.h"
#include "store/document.h"
#include "store/sample_series.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/packet_memory_dialog.h"
#include "ui/dialogs/y_axis_dialog.h"
#include "ui/shell/commands.h"
#include "ui/shell/language.h"
#include "ui/widgets/line_list_view.h"
#include "ui/shell/pelzwick_view.h"
#include "ui/toolwindows/capture_data_dialog.h"
#include "ui/toolwindows/packet_page_dialog.h"
#include "ui/toolwindows/rtp_analysis_dialog.h"
#include "ui/toolwindows/rtp_streams_dialog.h"
#include "ui/toolwindows/x_axis_dialog.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/tool_icons.h"

namespace pelzwick {

namespace {

constexpr int kViewWidth = 660;
constexpr int kLegendWidth = 120;
constexpr int kPaneHeight = 500;
constexpr int kFrameWidth = 780;
constexpr int kFrameHeight = 500;
constexpr int kModeEditWidth = 100;
constexpr int kWideSeparator = 12;
// Often enough that buttons follow the run state without a visible lag.
constexpr int kIdleUpdateMs = 150;
// Recent-file entries longer than this are shortened in the middle.
constexpr int kRecentFileTextWidth = 420;

bool IsPaneCommand(int command) {
    return command == kCmdCaptureStart || command == kCmdCaptureStop || command == kCmdFileOpen ||
           command == kCmdPrint;
}

}  // namespace

bool IsCommandEnabled(int command, const CPelzwickDoc& doc) {
    switch (command) {
        case kCmdCaptureStart:
        case kCmdFileOpen:
        case kCmdFileOpenSet:
            return doc.IsIdle();
        case kCmdCaptureStop:
            return !doc.IsIdle();
        case kCmdShowCheckSum:
            return doc.GetCheckChecksum() == 1;
        case kCmdShowRtpCheck:
            return doc.GetRtpSelector() != 0;
        default:
            // A graph mode needs a run that fills its series.
            if (const int mode = ModeOfCommand(command); IsGraphMode(mode)) {
                return IsModeFilled(static_cast<GraphMode>(mode), doc.GetOptions());
            }
            return true;
    }
}

CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent), doc(std::make_unique<CPelzwickDoc>()) {
    if (const std::optional<std::uint64_t> bytes = LoadPacketMemory()) {
        doc->SetPacketMemory(*bytes);
    }
    setWindowIcon(QIcon::fromTheme(QStringLiteral("pelzwick"), MakeAppIcon()));
    CreateActions();
    CreateMenus();

    // The client area: the graph view and the legend side by side.
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    view = new CPelzwickView(*doc, this, splitter);
    legend = new CLineListView(*doc, splitter);
    connect(view, &CPelzwickView::captureStopped, this, &CMainFrame::UpdateCommandEnabling);
    connect(view, &CPelzwickView::loadingChanged, this, &CMainFrame::UpdateCommandEnabling);
    connect(view, &CPelzwickView::fileLoaded, this, &CMainFrame::fileLoaded);
    connect(view, &CPelzwickView::loadingChanged, this, [this](bool loading) {
        if (!loading) {
            RefreshOpenToolWindows();
        }
    });
    // The legend is as wide as its longest heading or row in any mode (at
    // least the classic 120 pixels) and keeps that width when the window
    // grows; the graph takes the rest.
    legend->OnInitialUpdate();
    const int legendWidth = std::max(kLegendWidth, legend->GetFittingWidth());
    legend->setMinimumWidth(legendWidth);
    // The plot never gets smaller than 600 x 400: the window stops there.
    view->setMinimumSize(kMinimumViewWidth, kSmallestPaneHeight);
    view->resize(kViewWidth, kPaneHeight);
    legend->resize(legendWidth, kPaneHeight);
    splitter->addWidget(view);
    splitter->addWidget(legend);
    splitter->setSizes({kViewWidth, legendWidth});
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    setCentralWidget(splitter);

    CreateToolBar();

    resize(QSize(kFrameWidth - kLegendWidth + legendWidth, kFrameHeight).expandedTo(minimumSizeHint()));
    CreateToolWindows();
    setWindowTitle(tr("Pelzwick"));
    setAcceptDrops(true);
    helpFile = FindManual(ChooseLanguage(QSettings().value(QLatin1String(kLanguageSettingsKey)).toString()));
    SetRecentFiles({});

    activePane = view;
    view->setFocus(Qt::OtherFocusReason);
    connect(qApp, &QApplication::focusChanged, this, &CMainFrame::OnFocusChanged);

    idleTimer = new QTimer(this);
    connect(idleTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommandEnabling);
    idleTimer->start(kIdleUpdateMs);
    UpdateCommandEnabling();
}

CMainFrame::~CMainFrame() {
    idleTimer->stop();
    // A help opener still running waits for the viewer it started; both go
    // on after the program, which no longer listens for its end.
    for (QProcess* opener : findChildren<QProcess*>(QStringLiteral("helpOpener"), Qt::FindDirectChildrenOnly)) {
        opener->disconnect(this);
        opener->setParent(nullptr);
    }
    disconnect(qApp, &QApplication::focusChanged, this, &CMainFrame::OnFocusChanged);
    // The panes and tool windows use the document; they go before it does.
    if (view != nullptr) {
        view->StopCaptureIfRunning();
    }
    DestroyToolWindows();
    delete splitter;
    splitter = nullptr;
    view = nullptr;
    legend = nullptr;
}

QAction* CMainFrame::AddAction(int command, const QString& text) {
    auto* action = new QAction(text, this);
    actions[command] = action;
    connect(action, &QAction::triggered, this, [this, command] { ExecuteCommand(command); });
    return action;
}

QAction* CMainFrame::GetAction(int command) const {
    const auto it = actions.find(command);
    return it == actions.end() ? nullptr : it->second;
}

void CMainFrame::CreateActions() {
    QAction* open = AddAction(kCmdFileOpen, tr("ファイルを開く"));
    open->setToolTip(tr("開く"));
    AddAction(kCmdFileOpenSet, tr("ファイルセットを開く"));
    QAction* print = AddAction(kCmdPrint, tr("印刷(&P)..."));
    // Keys that work whether or not a menu shows the entry.
    for (const auto& [action, key] : {std::pair{open, Qt::Key_O}, std::pair{print, Qt::Key_P}}) {
        action->setShortcut(QKeySequence(Qt::CTRL | key));
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    AddAction(kCmdAppExit, tr("アプリケーションの終了(&X)"));
    AddAction(kCmdShowCaptureData, tr("キャプチャーデータ"));
    AddAction(kCmdShowCheckSum, tr("チェックサム"));
    AddAction(kCmdShowRtpCheck, tr("RTPチェック"));
    AddAction(kCmdShowXAxis, tr("X軸設定"));
    AddAction(kCmdYAxisSettings, tr("Y軸設定"));
    AddAction(kCmdPacketMemory, tr("パケットメモリ設定..."));
    AddAction(kCmdCaptureStart, tr("スタート"))->setToolTip(tr("キャプチャー開始"));
    QAction* stop = AddAction(kCmdCaptureStop, tr("ストップ"));
    stop->setToolTip(tr("キャプチャー停止"));
    stop->setEnabled(false);
    AddAction(kCmdAbout, tr("バージョン情報 Pelzwick(&A)..."));
    QAction* help = AddAction(kCmdHelp, tr("ヘルプ"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::WindowShortcut);
    addAction(help);
    for (const GraphModeInfo& mode : GraphModes()) {
        AddAction(ModeCommand(mode.id), tr(mode.command));
    }
    AddAction(kCmdShowRtpStreams, tr("RTPストリーム一覧"));

    // Keyboard-only commands. The edit keys of the accelerator table have no
    // handler anywhere, so they get no action either.
    const struct {
        int command;
        QList<QKeySequence> keys;
    } accelerators[] = {
        {kCmdAppNew, {QKeySequence(Qt::CTRL | Qt::Key_N)}},
        {kCmdAppSave, {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {kCmdNextPane, {QKeySequence(Qt::Key_F6)}},
        {kCmdPrevPane, {QKeySequence(Qt::SHIFT | Qt::Key_F6)}},
    };
    for (const auto& accelerator : accelerators) {
        QAction* action = AddAction(accelerator.command, QString());
        action->setShortcuts(accelerator.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
}

void CMainFrame::CreateMenus() {
    QMenuBar* bar = menuBar();
    const struct {
        const char* title;
        std::vector<int> commands;  // 0: separator
    } menus[] = {
        {QT_TR_NOOP("ファイル(&F)"), {kCmdFileOpen, kCmdFileOpenSet, kCmdPrint, 0, kCmdAppExit}},
        {QT_TR_NOOP("表示(&V)"),
         {kCmdShowCaptureData, kCmdShowCheckSum, kCmdShowRtpCheck, kCmdShowRtpStreams, 0, kCmdShowXAxis,
          kCmdYAxisSettings}},
        {QT_TR_NOOP("キャプチャー(&C)"), {kCmdCaptureStart, kCmdCaptureStop, 0, kCmdPacketMemory}},
        {QT_TR_NOOP("ヘルプ(&H)"), {kCmdAbout, kCmdHelp}},
    };
    for (const auto& entry : menus) {
        QMenu* menu = bar->addMenu(tr(entry.title));
        if (fileMenu == nullptr) {
            fileMenu = menu;
        }
        for (int command : entry.commands) {
            if (command == 0) {
                menu->addSeparator();
            } else {
                menu->addAction(GetAction(command));
            }
        }
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandEnabling);
        if (entry.title == menus[1].title) {
            menu->addSeparator();
            CreateLanguageMenu(menu);
        }
    }
}

void CMainFrame::CreateLanguageMenu(QMenu* viewMenu) {
    // Each language under its own name; the choice is kept in the settings
    // and takes effect at the next start, since every window reads its
    // texts when it is built.
    languageMenu = viewMenu->addMenu(tr("言語(&L)"));
    languageMenu->setObjectName(QStringLiteral("languageMenu"));
    auto* group = new QActionGroup(languageMenu);
    QString chosen = LanguageCode(ChooseLanguage(QSettings().value(QLatin1String(kLanguageSettingsKey)).toString()));
    for (const auto& language : {std::pair{QStringLiteral("ja"), QStringLiteral("日本語")},
                                 std::pair{QStringLiteral("en"), QStringLiteral("English")}}) {
        const QString code = language.first;  // a plain name, for the lambda below
        const QString& name = language.second;
        QAction* action = languageMenu->addAction(name);
        action->setCheckable(true);
        action->setChecked(code == chosen);
        action->setData(code);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, code] {
            QSettings().setValue(QLatin1String(kLanguageSettingsKey), code);
            ShowMessageBox(this, tr("表示の言語は次回の起動から切り替わります。"), QString::fromLatin1(kApplicationTitle),
                           QMessageBox::Information);
        });
    }
}

void CMainFrame::CreateToolBar() {
    toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setIconSize(QSize(16, 15));
    toolBar->setAllowedAreas(Qt::TopToolBarArea);
    toolBar->setFloatable(false);
    toolBar->setMovable(true);  // shows the gripper; top is the only place to go
    addToolBar(Qt::TopToolBarArea, toolBar);

    std::vector<int> buttons{kCmdCaptureStart, kCmdCaptureStop, kCmdFileOpen, 0};
    for (const GraphModeInfo& mode : GraphModes()) {
        buttons.push_back(ModeCommand(mode.id));
    }
    for (int command : buttons) {
        if (command == 0) {
            toolBar->addSeparator();
            continue;
        }
        QAction* action = GetAction(command);
        action->setIcon(MakeToolIcon(command));
        action->setIconVisibleInMenu(false);  // the menus show texts only
        toolBar->addAction(action);
    }
    auto* gap = new QWidget(toolBar);
    gap->setFixedWidth(kWideSeparator);
    toolBar->addWidget(gap);

    modeEdit = new QLineEdit(toolBar);
    modeEdit->setObjectName(QStringLiteral("modeEdit"));
    modeEdit->setReadOnly(true);
    modeEdit->setFixedWidth(kModeEditWidth);
    modeEdit->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    modeEdit->setText(tr(GraphModes()[kModeTraffic].field));
    toolBar->addWidget(modeEdit);
}

void CMainFrame::InitialUpdate() {
    view->OnInitialUpdate();
    legend->OnInitialUpdate();
    // The legend names the series of the graph beside it: a repeated initial
    // update (Ctrl+N) keeps the mode the graph is in.
    legend->SetMode(view->GetMode());
}

void CMainFrame::SetActivePane(QWidget* pane) {
    if (pane != view && pane != legend) {
        return;
    }
    activePane = pane;
    pane->setFocus(Qt::OtherFocusReason);
}

void CMainFrame::OnFocusChanged(QWidget* /*old*/, QWidget* now) {
    if (now == nullptr) {
        return;
    }
    if (view != nullptr && (now == view || view->isAncestorOf(now))) {
        activePane = view;
    } else if (legend != nullptr && (now == legend || legend->isAncestorOf(now))) {
        activePane = legend;
    }
}

void CMainFrame::MovePane(int step) {
    QWidget* panes[] = {view, legend};
    const int current = activePane == legend ? 1 : 0;
    SetActivePane(panes[(current + step + 2) % 2]);
}

bool CMainFrame::IsLoading() const { return view != nullptr && view->IsLoading(); }

void CMainFrame::UpdateCommandEnabling() {
    // While a file loads every command waits, as the user's input does.
    const bool loading = IsLoading();
    for (const auto& [command, action] : actions) {
        action->setEnabled(!loading && IsCommandEnabled(command, *doc));
    }
}

bool CMainFrame::ExecuteCommand(int command) {
    // The rules are applied on a timer; a state change since the last tick
    // must not let a stale button through.
    if (IsLoading() || !IsCommandEnabled(command, *doc)) {
        return false;
    }
    if (IsPaneCommand(command)) {
        if (activePane != view) {
            return false;
        }
        emit paneCommandRouted(command);
        switch (command) {
            case kCmdCaptureStart:
                view->OnCaptureStart();
                break;
            case kCmdCaptureStop:
                view->OnCaptureStop();
                break;
            case kCmdFileOpen:
                view->OnFileOpen();
                break;
            default:
                view->OnFilePrint();
                break;
        }
        return true;
    }
    if (IsGraphMode(ModeOfCommand(command))) {
        OnModeButton(command);
        return true;
    }
    switch (command) {
        case kCmdAppExit:
            close();
            return true;
        case kCmdShowCaptureData:
            OnShowCaptureData();
            return true;
        case kCmdShowCheckSum:
            OnShowCheckSum();
            return true;
        case kCmdShowRtpCheck:
            OnShowRtpCheck();
            return true;
        case kCmdShowXAxis:
            OnShowXAxis();
            return true;
        case kCmdShowRtpStreams:
            OnShowRtpStreams();
            return true;
        case kCmdYAxisSettings:
            OnYAxisSettings();
            return true;
        case kCmdPacketMemory:
            OnPacketMemory();
            return true;
        case kCmdFileOpenSet:
            view->OpenFileSet();
            return true;
        case kCmdAbout:
            OnAbout();
            return true;
        case kCmdHelp:
            OnHelp();
            return true;
        case kCmdAppNew:
            OnAppNew();
            return true;
        // The document has nothing to store, and writing it would empty the
        // chosen file, so saving does nothing at all.
        case kCmdAppSave:
            return true;
        case kCmdNextPane:
            MovePane(1);
            return true;
        case kCmdPrevPane:
            MovePane(-1);
            return true;
        default:
            return false;
    }
}

bool CMainFrame::event(QEvent* e) {
    if (const CommandEvent* command = AsCommand(e)) {
        switch (command->Command()) {
            case kCmdRedraw:
                RelayRedraw(command->Param());
                return true;
            case kCmdRunStart:
                ClearRunLists();
                return true;
            default:
                return ExecuteCommand(command->Command());
        }
    }
    return QMainWindow::event(e);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // A load waits in the view's command; the window stays until it ended.
    if (IsLoading()) {
        e->ignore();
        return;
    }
    // The capture worker uses the view and the document; end it before they go.
    view->StopCaptureIfRunning();
    QMainWindow::closeEvent(e);
}

void CMainFrame::OnModeButton(int command) {
    const int mode = IsGraphMode(ModeOfCommand(command)) ? ModeOfCommand(command) : kModeTraffic;
    modeEdit->setText(tr(GraphModes()[static_cast<std::size_t>(mode)].field));
    if (activePane == nullptr) {
        return;
    }
    // Each mode keeps its own value range: bits per second and counts per
    // second do not share a scale. A mode never given one scales itself.
    const auto range = yAxisRanges.find(mode);
    const YAxisSetting setting = range != yAxisRanges.end() ? range->second : YAxisSetting{};
    view->GetViewState().SetYAxis(setting);
    // Every pane of the splitter switches: the graph and the legend.
    for (int i = 0; i < splitter->count(); ++i) {
        PostCommand(splitter->widget(i), kCmdModeChange, mode);
    }
}

QString FindManual(UiLanguage language) {
    // <prefix>/bin/pelzwick and <prefix>/share/pelzwick/manual; a build tree
    // holds a copy of the manual at the same place beside src/ui.
    const QDir manual(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/pelzwick/manual")));
    return QDir::cleanPath(manual.absoluteFilePath(language == UiLanguage::English ? QStringLiteral("index.en.html")
                                                                                  : QStringLiteral("index.html")));
}

void CMainFrame::ShowHelpFailure(const QString& reason) {
    ShowMessageBox(this, tr("ヘルプを開けませんでした。\n%1: %2").arg(QDir::toNativeSeparators(helpFile), reason),
                   QString::fromLatin1(kApplicationTitle), QMessageBox::Information);
}

void CMainFrame::OnHelp() {
    if (!QFileInfo(helpFile).isFile()) {
        // The desktop's viewer would start and fail on its own; say it here.
        ShowHelpFailure(QString::fromStdString(std::generic_category().message(ENOENT)));
        return;
    }
    // The opener may find no viewer and say so only on standard error, or
    // wait while the viewer it started runs: its end is looked at whenever
    // it comes, and a failure is shown then.
    auto* opener = new QProcess(this);
    opener->setObjectName(QStringLiteral("helpOpener"));
    opener->setProgram(helpOpener);
    opener->setArguments({helpFile});
    opener->setStandardOutputFile(QProcess::nullDevice());
    connect(opener, &QProcess::errorOccurred, this, [this, opener](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            ShowHelpFailure(tr("HTML を表示するプログラムを起動できませんでした (%1 がありません)。").arg(opener->program()));
            opener->deleteLater();
        }
    });
    connect(opener, &QProcess::finished, this, [this, opener](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (status == QProcess::NormalExit && code == 0) {
            return;
        }
        const QStringList said = QString::fromLocal8Bit(opener->readAllStandardError())
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ShowHelpFailure(said.isEmpty() ? tr("%1 は終了状態 %2 で終わりました。").arg(opener->program()).arg(code)
                                       : said.last().trimmed());
    });
    opener->start();
}

void CMainFrame::OnAbout() { RunAboutDialog(this, windowIcon()); }

void CMainFrame::OnAppNew() {
    // A new document on the one document: its data stays, the panes start over.
    InitialUpdate();
}

void CMainFrame::SetRecentFiles(const QStringList& files) {
    for (QAction* action : recentFileActions) {
        fileMenu->removeAction(action);
        delete action;
    }
    recentFileActions.clear();
    if (recentSeparator == nullptr) {
        // Between the print entry and the exit entry, as the framework lists them.
        recentSeparator = fileMenu->insertSeparator(GetAction(kCmdAppExit));
    }
    recentSeparator->setVisible(!files.isEmpty());
    const QFontMetrics metrics(fileMenu->font());
    for (qsizetype i = 0; i < files.size() && i < 9; ++i) {
        const QString& path = files[i];
        QString shown = metrics.elidedText(QDir::toNativeSeparators(path), Qt::ElideMiddle, kRecentFileTextWidth);
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), fileMenu);
        action->setToolTip(path);
        connect(action, &QAction::triggered, this, [this, path] {
            if (!IsLoading() && IsCommandEnabled(kCmdFileOpen, *doc)) {
                view->OpenFileDialog(path);
            }
        });
        fileMenu->insertAction(recentSeparator, action);
        recentFileActions.append(action);
    }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* e) {
    const QList<QUrl> urls = e->mimeData()->urls();
    if (urls.size() == 1 && urls.front().isLocalFile() && !IsLoading() && IsCommandEnabled(kCmdFileOpen, *doc)) {
        e->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* e) {
    const QList<QUrl> urls = e->mimeData()->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile() || IsLoading() || !IsCommandEnabled(kCmdFileOpen, *doc)) {
        return;
    }
    e->acceptProposedAction();
    // The dialog runs after the drop has finished, not inside the drag loop.
    const QString path = urls.front().toLocalFile();
    QTimer::singleShot(0, this, [this, path] { view->OpenFileDialog(path); });
}

// Tool windows: creation, show commands, the Y-axis command and the two run
// notifications.

namespace {

// Shows a tool window under the busy cursor; the list windows may fill a
// page or a long run of seconds on the way.
void ShowBusy(CToolWindow* window) {
    if (window == nullptr) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window->ShowFromCommand();
    QApplication::restoreOverrideCursor();
}

}  // namespace

void CMainFrame::CreateToolWindows() {
    // The windows read the document of the graph view and ask it to redraw;
    // the graph view is the one that draws the mark and the X window.
    const ToolWindowHost host{
        [this]() -> CPelzwickDoc* { return view != nullptr ? &view->GetDocument() : nullptr; },
        [this]() -> QObject* { return view; },
        [this]() -> CGraphViewState* { return view != nullptr ? &view->GetViewState() : nullptr; },
    };
    captureDataDialog = new CCaptureDataDialog(host, this);
    checkSumDialog = new CCheckSumDialog(host, this);
    rtpCheckDialog = new CRTPCheckDialog(host, this);
    xAxisDialog = new CXAxisDialog(host, this);
    rtpStreamsDialog = new CRtpStreamsDialog(host, this);
    rtpAnalysisDialog = new CRtpAnalysisDialog(host, this);
    connect(rtpStreamsDialog, &CRtpStreamsDialog::packetsRequested, this, [this] { ShowRtpAnalysis(); });
    connect(view, &CPelzwickView::streamPacketsRequested, this,
            [this](std::int64_t second) { ShowRtpAnalysis(second); });
    connect(view, &CPelzwickView::sampleMarked, captureDataDialog, &CCaptureDataDialog::SelectSampleRow);
    connect(view, &CPelzwickView::viewMoved, this, [this] { PostCommand(xAxisDialog, kCmdRedraw, 0); });
    connect(rtpStreamsDialog, &CRtpStreamsDialog::analyseRequested, this, [this](const RtpStreamSummary& stream) {
        if (view != nullptr) {
            view->AnalyseStream(stream);
        }
    });
    for (QDialog* dialog : std::initializer_list<QDialog*>{captureDataDialog, checkSumDialog, rtpCheckDialog,
                                                           xAxisDialog, rtpStreamsDialog, rtpAnalysisDialog}) {
        dialog->setModal(false);
        dialog->hide();
    }
}

void CMainFrame::OnShowCaptureData() { ShowBusy(captureDataDialog); }

void CMainFrame::OnShowCheckSum() { ShowBusy(checkSumDialog); }

void CMainFrame::OnShowRtpStreams() { ShowBusy(rtpStreamsDialog); }

void CMainFrame::ShowRtpAnalysis(std::optional<std::int64_t> second) {
    ShowBusy(rtpAnalysisDialog);
    if (second) {
        rtpAnalysisDialog->ShowSecond(*second);
    }
}

void CMainFrame::OnShowRtpCheck() { ShowBusy(rtpCheckDialog); }

void CMainFrame::OnShowXAxis() {
    if (xAxisDialog != nullptr) {
        xAxisDialog->ShowFromCommand();
    }
}

void CMainFrame::OnYAxisSettings() {
    CYAxisDialog dialog(this);
    CGraphViewState& state = view->GetViewState();
    dialog.autoScale = state.GetYAxis().autoScale;
    dialog.maximum = state.GetYAxis().maximum;
    dialog.minimum = state.GetYAxis().minimum;
    dialog.SetUnit(QString::fromLatin1(GetModeUnitName(view->GetMode())));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const YAxisSetting setting{dialog.autoScale, dialog.maximum, dialog.minimum};
    state.SetYAxis(setting);
    // The range belongs to the graph mode it was set in.
    yAxisRanges[view->GetMode()] = setting;
    PostCommand(view, kCmdRedraw, 0);
}

void CMainFrame::OnPacketMemory() {
    CPacketMemoryDialog dialog(this);
    dialog.bytes = doc->GetPacketMemory();
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    doc->SetPacketMemory(dialog.bytes);
    SavePacketMemory(dialog.bytes);
}

void CMainFrame::RelayRedraw(int /*param*/) {
    // Only these two follow a running capture; the packet lists refill when
    // they are activated.
    PostCommand(captureDataDialog, kCmdRedraw, 0);
    PostCommand(xAxisDialog, kCmdRedraw, 0);
    PostCommand(rtpStreamsDialog, kCmdRedraw, 0);
}

void CMainFrame::ClearRunLists() {
    // A new run starts clean: the graph follows its newest second, and no
    // second of the previous run stays marked.
    if (view != nullptr) {
        view->GetViewState().ResetRun();
    }
    if (captureDataDialog != nullptr) {
        captureDataDialog->ClearList();
    }
    if (checkSumDialog != nullptr) {
        checkSumDialog->ClearList();
    }
    if (rtpStreamsDialog != nullptr) {
        rtpStreamsDialog->ClearList();
    }
    if (rtpAnalysisDialog != nullptr) {
        rtpAnalysisDialog->ClearList();
    }
    RefreshOpenToolWindows();
}

namespace {

const char* const kWindowGroup = "Window";

}  // namespace

void CMainFrame::SaveWindowSettings(QSettings& settings) const {
    settings.beginGroup(QLatin1String(kWindowGroup));
    settings.setValue(QStringLiteral("Geometry"), saveGeometry());
    settings.setValue(QStringLiteral("Splitter"), splitter->saveState());
    const std::pair<const char*, const QWidget*> tools[] = {{"CaptureData", captureDataDialog},
                                                            {"CheckSum", checkSumDialog},
                                                            {"RtpCheck", rtpCheckDialog},
                                                            {"XAxis", xAxisDialog}};
    for (const auto& [key, window] : tools) {
        if (window != nullptr) {
            settings.setValue(QStringLiteral("%1Geometry").arg(QLatin1String(key)), window->saveGeometry());
        }
    }
    settings.endGroup();
}

void CMainFrame::RestoreWindowSettings(QSettings& settings) {
    settings.beginGroup(QLatin1String(kWindowGroup));
    restoreGeometry(settings.value(QStringLiteral("Geometry")).toByteArray());
    splitter->restoreState(settings.value(QStringLiteral("Splitter")).toByteArray());
    const std::pair<const char*, QWidget*> tools[] = {{"CaptureData", captureDataDialog},
                                                      {"CheckSum", checkSumDialog},
                                                      {"RtpCheck", rtpCheckDialog},
                                                      {"XAxis", xAxisDialog}};
    for (const auto& [key, window] : tools) {
        if (window != nullptr) {
            window->restoreGeometry(settings.value(QStringLiteral("%1Geometry").arg(QLatin1String(key))).toByteArray());
        }
    }
    settings.endGroup();
}

void CMainFrame::RefreshOpenToolWindows() {
    for (CToolWindow* window : std::initializer_list<CToolWindow*>{captureDataDialog, checkSumDialog,
                                                                  rtpCheckDialog, xAxisDialog, rtpStreamsDialog,
                                                                  rtpAnalysisDialog}) {
        if (window != nullptr) {
            window->RefreshIfVisible();
        }
    }
}

void CMainFrame::DestroyToolWindows() {
    // They read the document through the view; both outlive them.
    delete rtpAnalysisDialog;
    rtpAnalysisDialog = nullptr;
    delete rtpStreamsDialog;
    rtpStreamsDialog = nullptr;
    delete xAxisDialog;
    xAxisDialog = nullptr;
    delete rtpCheckDialog;
    rtpCheckDialog = nullptr;
    delete checkSumDialog;
    checkSumDialog = nullptr;
    delete captureDataDialog;
    captureDataDialog = nullptr;
}

}  // namespace pelzwick
