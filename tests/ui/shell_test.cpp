// The program's shell on Qt's offscreen platform: enabling rules, mode
// buttons, active-pane routing, the graph view's paint and the legend.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <set>
#include <vector>

#include "graph/qpainter_canvas.h"
#include "graph/graph_geometry.h"
#include "graph/graph_renderer.h"
#include "store/document.h"
#include "ui/dialogs/file_load_dialog.h"
#include "ui/shell/command_line.h"
#include "ui/shell/commands.h"
#include "ui/widgets/line_list_view.h"
#include "ui/widgets/list_view_ex.h"
#include "ui/widgets/refusal_box.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/pelzwick_app.h"
#include "ui/shell/pelzwick_view.h"
#include "ui/toolwindows/x_axis_dialog.h"

namespace pelzwick {
namespace {

// Drives the main frame, its panes and its dialogs through Qt's event loop and checks what a user
// would see. The fixture's suite set-up calls App() for the one QApplication that must exist
// before a widget is built. Tests then change the document or trigger a command, deliver posted
// events with Drain() or wait with QTest, and read back actions, legend rows, pixels or files. A
// command that runs a dialog blocks its caller, so a ModalCloser has to be alive before the
// command runs, as its timer ends the dialog from within the dialog's own loop. The plain TEST
// cases check text and argument functions without a window.
QApplication& App() {
    // QApplication keeps a reference to argc and the argv pointers for its whole life, so these
    // must be static. Locals would dangle once this function returns.
    static int argc = 1;
    static char name[] = "shell_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a QApplication torn down among the static objects at
    // exit runs Qt's clean-up after Qt's own globals are gone.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Delivers what is queued, including what the handlers queue in turn
// (the view's mode change posts its redraw).
void Drain() {
    // Three passes bound the chain: one for what is already queued and two for what its handlers
    // post. Timers do not run here and nothing is waited for, so tests that depend on either use
    // QTest's waiting functions instead.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
    }
}

// Rejects every modal window that opens while it lives and remembers its
// title and label texts, so commands that run a dialog do not block a test.
class ModalCloser {
public:
    // `answer` may finish a dialog itself (returning true) instead of the reject.
    explicit ModalCloser(std::function<bool(QWidget*)> answer = {}) {
        // The slot runs inside the nested loop of the dialog it closes, while the command under
        // test is still blocked in it. Capturing this is sound because the sending timer is a
        // member and its connection ends with it.
        QObject::connect(&timer, &QTimer::timeout, [this, answer = std::move(answer)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                return;
            }
            // Recorded on each tick that finds a modal window, before the window is closed. A
            // dialog left open by the answer would therefore be listed again 20 ms later.
            titles << modal->windowTitle();
            for (const QLabel* label : modal->findChildren<QLabel*>()) {
                texts << label->text();
            }
            // The answer sees the dialog while it is still open and filled in. Returning false
            // lets it merely look, as LoadDialogSeen does, and leaves the closing to the code
            // below.
            if (answer && answer(modal)) {
                return;
            }
            // reject() makes exec() return as if the user had cancelled. Modal widgets that are
            // not a QDialog have no such result and are just closed.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        });
        // The timer repeats, so a second dialog that follows the first is closed too. It starts
        // after the connection is made, and its first tick comes once an event loop runs.
        timer.start(20);
    }

    // Empty means that no tick found a modal window, which is how tests check that no box came up.
    // Such a test has to let the event loop run for a few ticks first.
    QStringList titles;
    QStringList texts;

private:
    // Declared after the lists so that it is destroyed before them; the slot writes to both.
    QTimer timer;
};

// Fills the document with a fixed pattern, so that two renderings of it can be compared. For i = 7
// the record gets 1'000'007, errors {1, 0, 2, 1} and 259'000, since 7 * 37 = 259. The modulo 1000
// keeps the last value below 1'000'000. Each call starts again at 1'000'000.
void AddSamples(CPelzwickDoc& doc, int count) {
    for (int i = 0; i < count; ++i) {
        const ChecksumErrors errors{static_cast<std::int16_t>(i % 3), 0,
                                    static_cast<std::int16_t>(i % 5), 1};
        doc.AddSample(CTrafficRecord(1'000'000 + i, (i * 37 % 1000) * 1000, &errors));
    }
}

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Makes QStandardPaths answer with test locations instead of the user's own. It has to
        // come before anything asks for a path.
        QStandardPaths::setTestModeEnabled(true);
        App();
    }

    // Shows the window and waits until it is active, which key presses and focus checks depend on.
    // The ASSERT leaves just this helper: a failure is recorded, but the calling test goes on.
    void ShowActive(QWidget& window) {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// Gives the legend's labels from top to bottom, so that a test can compare the whole list, order
// included, in one step.
QStringList Rows(const CLineListView& legend) {
    QStringList rows;
    for (int i = 0; i < legend.topLevelItemCount(); ++i) {
        rows << legend.topLevelItem(i)->text(0);
    }
    return rows;
}

// The commands the enabling test walks through. Each needs an action in the frame, or that test
// stops at its null check; a command missing from this list goes unchecked there.
const int kAllCommands[] = {
    kCmdFileOpen,  kCmdAppExit,       kCmdShowCaptureData, kCmdShowCheckSum, kCmdShowRtpCheck,
    kCmdShowXAxis, kCmdYAxisSettings, kCmdCaptureStart,    kCmdCaptureStop,  kCmdAbout,
    kCmdHelp,      kCmdModeTraffic,   kCmdModeChecksum,    kCmdModeRtp,      kCmdAppNew,
    kCmdAppSave,   kCmdPrint,         kCmdNextPane,        kCmdPrevPane,     kCmdModeJitter,
    kCmdShowRtpStreams};

// Sets the three document values the rules depend on and compares three answers for each command:
// the action, IsCommandEnabled() and, where there is one, the toolbar button.
TEST_F(ShellTest, EnablingRulesFollowTheDocumentState) {
    struct Case {
        const char* name;
        // 1 means no run is going on, 0 means capturing. Stop is greyed in the first state, and
        // Start and Open in the second.
        int idle;
        int checkChecksum;
        std::uint8_t rtpSelector;
        // Whatever is not named here must be enabled. A command added to kAllCommands is thus
        // expected to be enabled in all the cases until it is entered in the rows where it is
        // greyed.
        std::set<int> disabled;
    };
    // The last row shows that the checksum commands compare the flag with exactly 1: a flag of 2
    // greys the same commands as 0 does in the first row. Either RTP selector, 1 or 2, enables the
    // RTP commands, and the RTP Jitter mode follows the RTP mode throughout.
    const Case cases[] = {
        {"before any run",
         1,
         0,
         0,
         {kCmdCaptureStop, kCmdShowCheckSum, kCmdModeChecksum, kCmdShowRtpCheck, kCmdModeRtp, kCmdModeJitter}},
        {"capturing, checksums only",
         0,
         1,
         0,
         {kCmdCaptureStart, kCmdFileOpen, kCmdShowRtpCheck, kCmdModeRtp, kCmdModeJitter}},
        {"capturing, RTP by source", 0, 1, 1, {kCmdCaptureStart, kCmdFileOpen}},
        {"idle after a run, RTP by destination", 1, 1, 2, {kCmdCaptureStop}},
        {"checksum flag other than 1",
         1,
         2,
         0,
         {kCmdCaptureStop, kCmdShowCheckSum, kCmdModeChecksum, kCmdShowRtpCheck, kCmdModeRtp, kCmdModeJitter}},
    };
    CMainFrame frame;
    CPelzwickDoc& doc = frame.GetDocument();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one frame and one document, so each sets all three values and inherits
        // nothing from the row before.
        doc.SetIdle(c.idle);
        doc.SetCheckChecksum(c.checkChecksum);
        doc.SetRtpSelector(c.rtpSelector);
        // Applies the rules at once. No event loop runs in this test, so without the call the
        // actions would still show the state of the previous row.
        frame.UpdateCommandEnabling();
        for (int command : kAllCommands) {
            SCOPED_TRACE(command);
            QAction* action = frame.GetAction(command);
            ASSERT_NE(action, nullptr);
            const bool expected = c.disabled.count(command) == 0;
            EXPECT_EQ(action->isEnabled(), expected);
            EXPECT_EQ(IsCommandEnabled(command, doc), expected);
            // widgetForAction() gives null for an action that is not on the toolbar, so commands
            // found just in the menus skip this check.
            if (QWidget* button = frame.GetToolBar()->widgetForAction(action)) {
                EXPECT_EQ(button->isEnabled(), expected);
            }
        }
    }
}

// The counterpart of the test above: no UpdateCommandEnabling() here. The frame has to notice the
// changed state by itself while events are processed, hence the waiting with a limit of two
// seconds.
TEST_F(ShellTest, EnablingFollowsTheRunStateWithoutExplicitUpdate) {
    CMainFrame frame;
    QAction* stop = frame.GetAction(kCmdCaptureStop);
    QAction* start = frame.GetAction(kCmdCaptureStart);
    EXPECT_FALSE(stop->isEnabled());  // greyed from the start
    frame.GetDocument().SetIdle(0);
    // Both actions are tested in one condition, so the wait ends when Stop and Start have changed
    // over together and not halfway through.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stop->isEnabled() && !start->isEnabled(); }, 2000));
    frame.GetDocument().SetIdle(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !stop->isEnabled() && start->isEnabled(); }, 2000));
}

TEST_F(ShellTest, ModeButtonsSwitchEditLegendAndView) {
    struct Case {
        int command;
        const char* editText;
        const char* heading;
        QStringList rows;
        // The number the view reports after the switch: 0 Total Traffic, 1 CheckSum, 2 RTP
        // PacketLoss, 3 RTP Jitter.
        int mode;
        // For each row, the index of its picture in the legend's swatch images. Images 0 to 3 are
        // the series pens, 4 the silence mark, 5 and 6 the jitter colours, 7 the drop mark and 8
        // the peak rate, so Total Traffic has {0, 7, 8}.
        std::vector<int> swatches;
    };
    // CheckSum (four rows) to RTP (three) to RTP Jitter (two, in colours of
    // their own) to Total Traffic (the curve, the drop mark in a colour of its
    // own and the lighter peak rate) and back.
    const Case cases[] = {
        {kCmdModeChecksum,
         "CheckSum",
         "チェックサム エラー数",
         {"IPヘッダ", "ICMP", "UDP", "TCP"},
         1,
         {0, 1, 2, 3}},
        {kCmdModeRtp,
         "RTP PacketLoss",
         "RTP パケットロス",
         {"パケットロス数", "重複パケット数", "パケット入替わり数", "無音の秒"},
         2,
         {0, 1, 2, 4}},
        {kCmdModeJitter, "RTP Jitter", "RTP ジッター [ms]", {"ジッター", "最大間隔"}, 3, {5, 6}},
        {kCmdModeTraffic, "Total Traffic", "Total Traffic", {"Total Traffic", "ドロップした秒", "ピークレート"}, 0,
         {0, 7, 8}},
        {kCmdModeChecksum,
         "CheckSum",
         "チェックサム エラー数",
         {"IPヘッダ", "ICMP", "UDP", "TCP"},
         1,
         {0, 1, 2, 3}},
    };
    CMainFrame frame;
    frame.InitialUpdate();
    Drain();
    // Without these two values the checksum and RTP actions stay greyed, and trigger() on a
    // disabled action does nothing. The explicit update enables them before the first case.
    frame.GetDocument().SetCheckChecksum(1);
    frame.GetDocument().SetRtpSelector(2);
    frame.UpdateCommandEnabling();
    CLineListView* legend = frame.GetLegend();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editText);
        // Taken before the command so that the next checks can tell the two stages apart: the edit
        // field changes during trigger(), the legend with the posted command.
        const QStringList before = Rows(*legend);
        frame.GetAction(c.command)->trigger();
        EXPECT_EQ(frame.GetModeEdit()->text(), QString::fromUtf8(c.editText));
        // The panes switch only once the posted command arrives.
        EXPECT_EQ(Rows(*legend), before);
        Drain();
        EXPECT_EQ(frame.GetView()->GetMode(), c.mode);
        // The heading and row texts are read from column 0, so a legend without its single column
        // ends the test here.
        ASSERT_EQ(legend->columnCount(), 1);
        EXPECT_EQ(legend->headerItem()->text(0), QString::fromUtf8(c.heading));
        EXPECT_EQ(Rows(*legend), c.rows);
        std::vector<int> swatches;
        for (int i = 0; i < legend->topLevelItemCount(); ++i) {
            swatches.push_back(legend->topLevelItem(i)->data(0, CListViewEx::kImageRole).toInt());
        }
        EXPECT_EQ(swatches, c.swatches);
    }
}

TEST_F(ShellTest, ModeSevenEmptiesTheLegendAndIsKeptByTheView) {
    CMainFrame frame;
    frame.InitialUpdate();
    Drain();
    // Posted to each pane directly, past the frame's commands, because 7 is not one of the modes
    // the buttons offer. The view accepts the number as it is, while the legend drops its column
    // and its rows.
    PostCommand(frame.GetView(), kCmdModeChange, 7);
    PostCommand(frame.GetLegend(), kCmdModeChange, 7);
    Drain();
    EXPECT_EQ(frame.GetView()->GetMode(), 7);
    EXPECT_EQ(frame.GetLegend()->columnCount(), 0);
    EXPECT_EQ(frame.GetLegend()->topLevelItemCount(), 0);
}

TEST_F(ShellTest, RedrawKeepsTheWindowStartWithinTheRun) {
    CMainFrame frame;
    frame.InitialUpdate();
    CPelzwickDoc& doc = frame.GetDocument();
    AddSamples(doc, 5);
    CGraphViewState& state = frame.GetView()->GetViewState();
    // Far beyond the five samples. A redraw has to pull it back to the last valid index, 5 - 1 =
    // 4. The first mode shows the correction, and the later two show that a start already within
    // range is left alone.
    state.SetWindowStart(1'000'000);  // kept from a longer run
    for (const std::int32_t mode : {0, 1, 2}) {
        PostCommand(frame.GetView(), kCmdRedraw, mode);
        Drain();
        EXPECT_EQ(state.GetWindowStart(), 4);  // the run's oldest second at the right edge
    }
}

TEST_F(ShellTest, PaneCommandsActOnlyWhileTheGraphViewIsActive) {
    CMainFrame frame;
    frame.InitialUpdate();
    ShowActive(frame);
    // Opening a file at the end of this test is routed and runs a dialog, which would block
    // without this.
    ModalCloser closer;
    // The signal is emitted when a command gets through to its handling, so the count tells a
    // routed command from one that was dropped without a sound.
    QSignalSpy routed(&frame, &CMainFrame::paneCommandRouted);
    EXPECT_EQ(frame.GetActivePane(), frame.GetView());

    // The click goes to the viewport because that is the child widget of an item view which
    // receives the mouse.
    QTest::mouseClick(frame.GetLegend()->viewport(), Qt::LeftButton);
    ASSERT_EQ(frame.GetActivePane(), frame.GetLegend());
    // Start and Open are triggered while idle, and Stop below while capturing, so each is enabled
    // at its turn. A count of zero is then due to the active pane and not to a greyed action.
    frame.GetAction(kCmdCaptureStart)->trigger();
    frame.GetAction(kCmdFileOpen)->trigger();
    frame.GetDocument().SetIdle(0);
    frame.UpdateCommandEnabling();
    frame.GetAction(kCmdCaptureStop)->trigger();
    EXPECT_FALSE(frame.ExecuteCommand(kCmdPrint));
    EXPECT_EQ(routed.count(), 0);

    // A disabled command is refused even when the view is active.
    QTest::mouseClick(frame.GetView(), Qt::LeftButton);
    ASSERT_EQ(frame.GetActivePane(), frame.GetView());
    // The document is still in the capturing state set above, in which Start is disabled. The view
    // is active now, so this refusal comes from the enabling rule alone.
    EXPECT_FALSE(frame.ExecuteCommand(kCmdCaptureStart));
    EXPECT_EQ(routed.count(), 0);

    frame.GetDocument().SetIdle(1);
    frame.UpdateCommandEnabling();
    frame.GetAction(kCmdFileOpen)->trigger();
    ASSERT_EQ(routed.count(), 1);
    // The signal's first argument is the command's number, which shows that it was Open that got
    // through.
    EXPECT_EQ(routed.at(0).at(0).toInt(), kCmdFileOpen);
}

TEST_F(ShellTest, F6AndShiftF6MoveBetweenThePanes) {
    CMainFrame frame;
    frame.InitialUpdate();
    ShowActive(frame);
    ASSERT_EQ(frame.GetActivePane(), frame.GetView());
    // The frame's record of the active pane and Qt's keyboard focus are two separate states. Both
    // are checked after each key, as they have to move together.
    QTest::keyClick(&frame, Qt::Key_F6);
    EXPECT_EQ(frame.GetActivePane(), frame.GetLegend());
    EXPECT_TRUE(frame.GetLegend()->hasFocus());
    QTest::keyClick(&frame, Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(frame.GetActivePane(), frame.GetView());
    EXPECT_TRUE(frame.GetView()->hasFocus());
}

TEST_F(ShellTest, ViewPaintCopiesTheLastRedraw) {
    CPelzwickDoc doc;
    AddSamples(doc, 150);
    // The view is built on its own, without a frame, so this test has to call OnInitialUpdate()
    // itself and post the mode commands to the view directly.
    CPelzwickView view(doc, nullptr);
    view.resize(700, 450);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.OnInitialUpdate();
    Drain();

    // Compares what the widget shows with a fresh rendering from the same document, view state,
    // mode and size. Both are converted to one format first, because QImages of different formats
    // do not compare equal.
    const auto same = [&](int mode) {
        const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage rendered =
            RenderGraph(doc, view.GetViewState(), mode, view.size()).convertToFormat(QImage::Format_RGB32);
        return shown == rendered;
    };
    ASSERT_EQ(view.GetImage().size(), QSize(700, 450));
    EXPECT_TRUE(same(0));

    PostCommand(&view, kCmdModeChange, 1);
    Drain();
    EXPECT_TRUE(same(1));

    // A size change redraws at the new client size.
    view.resize(500, 300);
    Drain();
    EXPECT_EQ(view.GetImage().size(), QSize(500, 300));
    EXPECT_TRUE(same(1));

    // Painting alone never redraws: new samples appear only with a redraw.
    const QImage before = view.GetImage();
    AddSamples(doc, 20);
    // repaint() paints at once instead of posting an update, so the paint has already happened
    // when the images are compared.
    view.repaint();
    EXPECT_EQ(view.GetImage(), before);
}

TEST_F(ShellTest, RepeatedInitialUpdateKeepsTheLegendOnTheGraphsModeAndItsSwatches) {
    CMainFrame frame;
    frame.InitialUpdate();
    Drain();
    frame.GetDocument().SetCheckChecksum(1);
    frame.UpdateCommandEnabling();
    ASSERT_TRUE(frame.ExecuteCommand(kCmdModeChecksum));
    Drain();
    ASSERT_EQ(frame.GetLegend()->topLevelItemCount(), 4);

    // Run twice on purpose: set-up code that appends instead of replacing would leave extra
    // columns, rows or swatch images, which the counts below would show.
    ASSERT_TRUE(frame.ExecuteCommand(kCmdAppNew));
    ASSERT_TRUE(frame.ExecuteCommand(kCmdAppNew));
    Drain();
    CLineListView* legend = frame.GetLegend();
    EXPECT_EQ(legend->columnCount(), 1);
    // The graph keeps its mode and the legend goes on naming its series.
    EXPECT_EQ(frame.GetView()->GetMode(), 1);
    EXPECT_EQ(legend->headerItem()->text(0), QStringLiteral("チェックサム エラー数"));
    EXPECT_EQ(Rows(*legend).size(), 4);

    const std::vector<QPixmap>& swatches = legend->GetSwatchImages();
    // The four series pens, the silence mark, the RTP Jitter graph's two
    // colours, the drop mark, the peak rate.
    ASSERT_EQ(swatches.size(), 9u);
    // Built in the order of the legend's images, because swatch i is compared with pens[i] below.
    // A colour inserted in the legend has to be inserted at the same place here, and the indices
    // in the mode button test move with it.
    std::vector<Rgb> pens(frame.GetDocument().GetSeriesPens().begin(), frame.GetDocument().GetSeriesPens().end());
    pens.push_back(kSilenceMarkColour);
    pens.insert(pens.end(), kJitterSeriesColours.begin(), kJitterSeriesColours.end());
    pens.push_back(kDropMarkColour);
    pens.push_back(SampleSeriesTable()[FindSeries("peak")].colour);
    const QColor window = legend->palette().color(QPalette::Base);
    for (std::size_t i = 0; i < swatches.size(); ++i) {
        SCOPED_TRACE(i);
        const QImage image = swatches[i].toImage();
        // The probes below depend on this size: (47, 15) is the last pixel of a 48 x 16 image, row
        // 8 holds the line, and row 4 lies between the upper outline and that line.
        ASSERT_EQ(image.size(), QSize(48, 16));
        const QColor pen(pens[i].r, pens[i].g, pens[i].b);
        EXPECT_EQ(image.pixelColor(0, 0), pen);      // outline
        EXPECT_EQ(image.pixelColor(47, 15), pen);    // outline
        EXPECT_EQ(image.pixelColor(24, 8), pen);     // the line through the middle
        EXPECT_EQ(image.pixelColor(24, 4), window);  // inside the box
    }
}

// The main window stops where the graph's plot would get smaller than its
// 600 x 400 pixels of 601 seconds: at its first size and whenever a user
// makes it smaller (as a window manager asks for sizes below the minimum).
TEST_F(ShellTest, TheWindowNeverShrinksThePlotBelowItsSmallestSize) {
    CMainFrame frame;
    frame.InitialUpdate();
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // The frame's own first size comes first, then sizes from moderately small to absurd. The
    // frame may refuse or correct a size; what counts is the view that results.
    for (const QSize size : {frame.size(), QSize(800, 500), QSize(400, 300), QSize(100, 100)}) {
        // Packs both numbers into the trace, so 800 x 500 reads 8000500 in a failure message.
        SCOPED_TRACE(size.width() * 10000 + size.height());
        frame.resize(size);
        // The new size reaches the splitter and the view through events, so the loop has to run
        // before the view is measured.
        QTest::qWait(20);
        const CPelzwickView& view = *frame.GetView();
        EXPECT_GE(view.width(), kMinimumViewWidth);
        EXPECT_GE(view.height(), kSmallestPaneHeight);
        const GraphLayout layout = view.GetLayout();
        EXPECT_GE(layout.right - layout.left, kMinimumPlotWidth);
        EXPECT_GE(layout.bottom - layout.top, kMinimumPlotHeight);
        // The plot needs at least one column for each second of the window, or samples would have
        // to share a column.
        EXPECT_GE(layout.Columns(), std::size_t{kWindowSamples});
        EXPECT_TRUE(layout.HasStrip());
    }
}

TEST_F(ShellTest, LegendShowsEveryLabelWholeAndKeepsItsWidthWhenTheWindowGrows) {
    CMainFrame frame;
    frame.InitialUpdate();
    // The checksum and RTP modes are refused unless the document has these values, and the loop
    // below asserts that each command is accepted.
    frame.GetDocument().SetCheckChecksum(1);
    frame.GetDocument().SetRtpSelector(1);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CLineListView* legend = frame.GetLegend();
    // Measured once, before any mode is chosen. The same width has to hold the headings and rows
    // of all three modes, as the legend is not widened when they change.
    const int width = legend->width();
    for (const int command : {kCmdModeTraffic, kCmdModeChecksum, kCmdModeRtp}) {
        ASSERT_TRUE(frame.ExecuteCommand(command));
        Drain();
        SCOPED_TRACE(Rows(*legend).join(QLatin1Char(',')).toStdString());
        EXPECT_GE(width, legend->WidthForHeading(legend->headerItem()->text(0)));
        for (const QString& row : Rows(*legend)) {
            EXPECT_GE(width, legend->WidthForRow(row)) << row.toStdString();
        }
    }
    // "パケットロス数" and "パケット入替わり数" are told apart at this width.
    EXPECT_GT(width, legend->WidthForRow(QStringLiteral("パケット...")));

    frame.resize(frame.width() + 300, frame.height());
    // Gives the splitter time to share out the 300 extra pixels, all of which must go to the graph
    // view.
    QTest::qWait(50);
    EXPECT_EQ(legend->width(), width);
    EXPECT_GE(frame.GetView()->width(), 660);
}

TEST_F(ShellTest, WindowSplitterAndToolWindowPositionsAreRemembered) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An ini file in the temporary folder keeps the saved positions out of the program's real
    // settings. The object outlives the first frame and hands the values to the second.
    QSettings settings(dir.filePath(QStringLiteral("window.ini")), QSettings::IniFormat);
    QList<int> sizes;
    {
        CMainFrame frame;
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        frame.resize(1100, 640);
        auto* splitter = qobject_cast<QSplitter*>(frame.centralWidget());
        ASSERT_NE(splitter, nullptr);
        splitter->setSizes({850, 240});
        frame.xAxisDialog->move(123, 77);
        QTest::qWait(20);
        // Read back after the layout has settled, because the splitter may adjust the requested
        // 850 and 240 to the space it has. The second frame is compared with what the first one
        // really had.
        sizes = splitter->sizes();
        frame.SaveWindowSettings(settings);
    }
    CMainFrame next;
    // Restored before show(), so that the window comes up at its remembered size.
    next.RestoreWindowSettings(settings);
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    EXPECT_EQ(next.size(), QSize(1100, 640));
    EXPECT_EQ(qobject_cast<QSplitter*>(next.centralWidget())->sizes(), sizes);
    EXPECT_EQ(next.xAxisDialog->pos(), QPoint(123, 77));
}

TEST_F(ShellTest, LegendShowsSelectionOnlyWhileFocused) {
    CMainFrame frame;
    frame.InitialUpdate();
    ShowActive(frame);
    CLineListView* legend = frame.GetLegend();
    QTreeWidgetItem* row = legend->topLevelItem(0);
    ASSERT_NE(row, nullptr);
    legend->setCurrentItem(row);
    row->setSelected(true);

    // The rectangle is in viewport coordinates, which is why the pixel is later read from a grab
    // of the viewport and not of the whole legend.
    const QRect rect = legend->visualItemRect(row);
    // Inside the row area, clear of the text and of the dotted focus frame.
    const QPoint probe(rect.right() - 2, rect.center().y());
    const auto colourAtProbe = [&] {
        return legend->viewport()->grab().toImage().pixelColor(probe);
    };

    frame.SetActivePane(legend);
    // Focus can arrive some events later than the call that asks for it, and the row's colour
    // depends on it, so the pixel is not read before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return legend->hasFocus(); }, 2000));
    EXPECT_EQ(colourAtProbe(), legend->palette().color(QPalette::Highlight));

    frame.SetActivePane(frame.GetView());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !legend->hasFocus(); }, 2000));
    // The row is still selected in the model's terms; losing the focus changes just how it is
    // painted.
    EXPECT_TRUE(row->isSelected());
    EXPECT_EQ(colourAtProbe(), legend->palette().color(QPalette::Base));
}

TEST_F(ShellTest, FitTextWithEllipsis) {
    const QFont font(QStringLiteral("DejaVu Sans"), 10);
    const QFontMetrics metrics(font);
    const QString longText = QStringLiteral("パケット入替わり数 and more");
    const int full = metrics.horizontalAdvance(longText);
    struct Case {
        const char* name;
        QString text;
        int width;
        QString expected;  // empty: check the fitting rules instead
    };
    // The last argument of the function, 4, is a reserve in pixels. At full + 4 the text fits
    // exactly and stays whole. A text that must be cut keeps at least one character, so "W" in a
    // width of 1 becomes "W..." although that is wider than allowed.
    const Case cases[] = {
        {"empty text", QString(), 0, QString()},
        {"fits with the reserve", longText, full + 4, longText},
        {"one character that does not fit", QStringLiteral("W"), 1, QStringLiteral("W...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FitTextWithEllipsis(metrics, c.text, c.width, 4), c.expected);
    }

    SCOPED_TRACE("shortened");
    // Half the full width forces a cut. The exact result depends on the font, so the rules are
    // checked instead: it fits with the reserve, what is kept is the beginning of the text, and
    // one character more would be too wide.
    const int width = full / 2;
    const QString shortened = FitTextWithEllipsis(metrics, longText, width, 4);
    ASSERT_TRUE(shortened.endsWith(QStringLiteral("...")));
    EXPECT_LE(metrics.horizontalAdvance(shortened) + 4, width);
    const QString kept = shortened.chopped(3);
    EXPECT_TRUE(longText.startsWith(kept));
    // One more character would not have fitted.
    EXPECT_GT(metrics.horizontalAdvance(longText.left(kept.size() + 1) + QStringLiteral("...")) + 4,
              width);

    SCOPED_TRACE("limit");
    // The width falls a single pixel short of the whole text, so by width alone nearly all 400
    // characters could stay. The result is still held to 259 characters, dots included, which
    // shows a limit on length apart from the one on width.
    const QString huge(400, QLatin1Char('x'));
    const QString limited =
        FitTextWithEllipsis(metrics, huge, metrics.horizontalAdvance(huge) - 1, 4);
    EXPECT_LE(limited.size(), 259);
    EXPECT_TRUE(limited.endsWith(QStringLiteral("...")));
}

// A stand-in for the desktop's opener: a script that writes the file it was
// given to `opened`, then what `body` says (an exit status, words on
// standard error).
QString WriteOpener(const QTemporaryDir& dir, const QString& body) {
    const QString path = dir.filePath(QStringLiteral("opener"));
    QFile script(path);
    // EXPECT instead of ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    // The script appends, so each start adds a line and the lines can be counted. The body comes
    // last and so decides the exit status. The folder's path stands between single quotes and must
    // not contain one itself.
    script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n%2\n").arg(dir.filePath(QStringLiteral("opened")), body).toUtf8());
    // Closing writes out the buffered text and ends the write access; Linux refuses to execute a
    // file that is still open for writing.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// One entry for each start of the opener. Before the first start the file does not exist and the
// list is empty, so a test can poll this while it waits.
QStringList OpenedFiles(const QTemporaryDir& dir) {
    QFile file(dir.filePath(QStringLiteral("opened")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(ShellTest, HelpOpensTheManualWithTheDesktopsViewerAndF1) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CMainFrame frame;
    // Beside the program's folder, installed or in a build tree; never a
    // path of the sources.
    EXPECT_EQ(frame.GetHelpFile(),
              QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pelzwick/manual/index.html")));
    // In the interface's language: the English manual in English.
    EXPECT_EQ(FindManual(UiLanguage::English),
              QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/pelzwick/manual/index.en.html")));
    // The test program's folder has none beside it: the manual of the sources.
    frame.SetHelpFile(QStringLiteral(PELZWICK_SOURCE_DIR "/docs/manual/index.html"));
    frame.SetHelpOpener(WriteOpener(dir, QStringLiteral("exit 0")));
    ShowActive(frame);
    ModalCloser closer;
    // Once as a command and once by its key; the two must lead to the same opener with the same
    // file.
    EXPECT_TRUE(frame.ExecuteCommand(kCmdHelp));
    QTest::keyClick(&frame, Qt::Key_F1);
    // The opener is a separate process and writes its line some time after the command has
    // returned, hence the wait for two lines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenedFiles(dir).size() == 2; }, 5000));
    // Leaves time for a surplus third start or a late error box to show up before the exact
    // checks.
    QTest::qWait(100);
    EXPECT_EQ(OpenedFiles(dir), (QStringList{frame.GetHelpFile(), frame.GetHelpFile()}));
    EXPECT_TRUE(closer.titles.isEmpty()) << closer.texts.join(QLatin1Char('|')).toStdString();
}

// Every way the manual does not open names the file and the reason: no
// file, no opener, an opener that finds no viewer (xdg-open then says so
// only on standard error) or fails without a word.
TEST_F(ShellTest, HelpThatCannotOpenNamesTheFileAndTheReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString manual = QStringLiteral(PELZWICK_SOURCE_DIR "/docs/manual/index.html");
    const QString missing = QStringLiteral("/nonexistent/pelzwick/manual/index.html");
    const QString silent = dir.filePath(QStringLiteral("silent"));
    {
        QFile script(silent);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 4\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // The expected texts share one form: a fixed first line, then the file, a colon and the
    // reason. The reason is the system's words for a missing file, the name of an opener that does
    // not start, the opener's own standard error, or its exit status if it wrote nothing.
    const struct {
        const char* name;
        QString file;
        QString opener;
        QString text;
    } cases[] = {
        {"no manual", missing, QStringLiteral("xdg-open"),
         QStringLiteral("ヘルプを開けませんでした。\n%1: No such file or directory").arg(missing)},
        {"no opener", manual, dir.filePath(QStringLiteral("no-such-opener")),
         QStringLiteral("ヘルプを開けませんでした。\n%1: HTML を表示するプログラムを起動できませんでした (%2 がありません)。")
             .arg(manual, dir.filePath(QStringLiteral("no-such-opener")))},
        {"no viewer", manual,
         WriteOpener(dir, QStringLiteral("echo 'xdg-open: no method available for opening' >&2; exit 3")),
         QStringLiteral("ヘルプを開けませんでした。\n%1: xdg-open: no method available for opening").arg(manual)},
        {"a failure without a word", manual, silent,
         QStringLiteral("ヘルプを開けませんでした。\n%1: %2 は終了状態 4 で終わりました。").arg(manual, silent)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMainFrame frame;
        frame.SetHelpFile(c.file);
        frame.SetHelpOpener(c.opener);
        ModalCloser closer;
        // True says that the command was accepted, not that the manual opened. The failure is
        // reported in a box, and for an opener that does start it is known only after that process
        // has ended, hence the wait.
        EXPECT_TRUE(frame.ExecuteCommand(kCmdHelp));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !closer.titles.isEmpty(); }, 5000));
        EXPECT_EQ(closer.titles, QStringList{QStringLiteral("Pelzwick")});
        EXPECT_TRUE(closer.texts.contains(c.text)) << closer.texts.join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(ShellTest, AboutBoxShowsTheProjectVersion) {
    CMainFrame frame;
    ModalCloser closer;
    EXPECT_TRUE(frame.ExecuteCommand(kCmdAbout));
    EXPECT_EQ(closer.titles, QStringList{QStringLiteral("バージョン情報 Pelzwick")});
    // The version and date are written out here and not taken from the build, so a new release has
    // to change these lines as well.
    EXPECT_TRUE(closer.texts.contains(QStringLiteral("Pelzwick Version 1.1.0")));
    EXPECT_TRUE(closer.texts.contains(QStringLiteral("Last Update: 2004/03/04")));
    EXPECT_TRUE(closer.texts.contains(QStringLiteral("MIT License")));
}

// The file name the file load dialog showed when it came up, or a null
// string when none came up; the dialog is cancelled.
class LoadDialogSeen {
public:
    // The callback notes the file name and then returns false, so ModalCloser still rejects the
    // dialog and nothing is loaded. Other modal windows are closed without being counted.
    LoadDialogSeen()
        : closer([this](QWidget* modal) {
              if (auto* dialog = qobject_cast<CFileLoadDialog*>(modal)) {
                  fileName = dialog->FileEdit()->text();
                  ++count;
              }
              return false;
          }) {}
    bool WaitForIt() {
        // The count is raised before the dialog is rejected, so the second condition is needed to
        // be sure that the dialog has gone before the test continues.
        return QTest::qWaitFor([this] { return count > 0 && QApplication::activeModalWidget() == nullptr; });
    }
    int count = 0;
    QString fileName;

private:
    // Declared last, so the members its callback writes to are initialised before its timer exists
    // and are destroyed after it.
    ModalCloser closer;
};

TEST_F(ShellTest, CtrlOOpensTheFileLoadDialogAndSaveKeyNeverWrites) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("capture.pcap"));
    const QByteArray content("not a document, must survive");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Gives empty bytes if the file cannot be opened, so a deleted file fails the comparison just
    // as an altered one does.
    const auto readBack = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    CMainFrame frame;
    frame.InitialUpdate();
    ShowActive(frame);
    {
        // Has to exist before the key is pressed, since the dialog may come up while the key is
        // handled. The surrounding block ends its timer before the next ModalCloser starts.
        LoadDialogSeen seen;
        QTest::keyClick(&frame, Qt::Key_O, Qt::ControlModifier);
        ASSERT_TRUE(seen.WaitForIt());
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.fileName, QString());
    }
    {
        // The ファイル menu's entry is the same command.
        QAction* open = frame.GetAction(kCmdFileOpen);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        EXPECT_EQ(frame.GetAction(kCmdPrint)->text(), QStringLiteral("印刷(&P)..."));
    }

    ModalCloser closer;
    ASSERT_TRUE(frame.ExecuteCommand(kCmdAppSave));
    // About five ticks of the closer, enough to catch a dialog that the save command had queued.
    // The command is accepted, yet it must open nothing and leave the file's bytes as they were.
    QTest::qWait(100);
    EXPECT_TRUE(closer.titles.isEmpty()) << closer.titles.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(readBack(), content);
}

TEST_F(ShellTest, FileOnTheCommandLineOpensTheLoadDialogWithIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("given.pcap"));
    // Created ahead of InitInstance(), which may already bring up the dialog for the file it is
    // given.
    LoadDialogSeen seen;
    CPelzwickApp app;
    // The list starts with the program's name, as argv does; the file is the second element.
    ASSERT_TRUE(app.InitInstance({QStringLiteral("pelzwick"), path}));
    ASSERT_TRUE(seen.WaitForIt());
    EXPECT_EQ(seen.fileName, path);
    EXPECT_EQ(app.GetMainFrame()->GetDocument().GetSampleCount(), 0u);  // cancelled: nothing loaded
    app.ExitInstance(0);
}

TEST_F(ShellTest, RecentFilesAreNumberedInTheFileMenuAndOpenTheLoadDialog) {
    CPelzwickApp app;
    ASSERT_TRUE(app.InitInstance({QStringLiteral("pelzwick")}));
    // Five names for four places: the newest comes first and x.pcap drops out. They also push out
    // whatever an earlier run had left in the list. The ampersand in the last name checks the
    // escaping, as a single one in a menu text would mark a shortcut letter and not be shown.
    for (const char* name : {"/data/x.pcap", "/data/y.pcap", "/data/z.pcap", "/data/a.pcap", "/data/b&c.pcap"}) {
        app.AddToRecentFileList(QString::fromLatin1(name));
    }
    CMainFrame& frame = *app.GetMainFrame();
    const QList<QAction*> entries = frame.GetRecentFileActions();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("&1 /data/b&&c.pcap"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("&2 /data/a.pcap"));
    EXPECT_EQ(entries[3]->text(), QStringLiteral("&4 /data/y.pcap"));
    // In the ファイル menu, before the exit entry.
    QMenu* fileMenu = frame.menuBar()->actions().front()->menu();
    const QList<QAction*> items = fileMenu->actions();
    EXPECT_LT(items.indexOf(entries[1]), items.indexOf(frame.GetAction(kCmdAppExit)));
    EXPECT_GT(items.indexOf(entries[0]), items.indexOf(frame.GetAction(kCmdFileOpen)));

    LoadDialogSeen seen;
    entries[1]->trigger();
    ASSERT_TRUE(seen.WaitForIt());
    EXPECT_EQ(seen.fileName, QStringLiteral("/data/a.pcap"));
    // Clears the stored list so that these names do not turn up in another test's menu.
    QSettings().remove(QStringLiteral("Recent File List"));
    app.ExitInstance(0);
}

TEST_F(ShellTest, QtsOwnTextsAreJapaneseAndDialogsHaveNoMinimiseOrMaximise) {
    CPelzwickApp app;
    ASSERT_TRUE(app.InitInstance({QStringLiteral("pelzwick")}));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("アドレス:"));
    app.ExitInstance(0);
    // Leaving the program also takes its translations away, so tests that run later in this
    // process get Qt's own English texts again.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));

    CFileLoadDialog dialog;
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST(LiveStatusTest, FramesDropsAndTheLastSecondsRate) {
    // The second argument is -1 when that drop count is not known. With no other drops a dash is
    // shown; otherwise the third argument is added, so 3 and 2 give 5, and -1 and 4 give 4. A
    // missing rate is a dash as well.
    EXPECT_EQ(FormatLiveStatus(0, -1, 0, std::nullopt), QStringLiteral("[フレーム 0  ドロップ -  -]"));
    EXPECT_EQ(FormatLiveStatus(1234567, 0, 0, 999), QStringLiteral("[フレーム 1,234,567  ドロップ 0  999 bps]"));
    EXPECT_EQ(FormatLiveStatus(10, 3, 2, 1'500'000), QStringLiteral("[フレーム 10  ドロップ 5  1.50 Mbps]"));
    // From 1000 upwards the rate is scaled and rounded to two decimals: 12'345 becomes 12.35 kbps,
    // while 999 above stays a whole number of bps.
    EXPECT_EQ(FormatLiveStatus(10, -1, 4, 12'345), QStringLiteral("[フレーム 10  ドロップ 4  12.35 kbps]"));
    EXPECT_EQ(FormatLiveStatus(1, 0, 0, 10'000'000'000LL), QStringLiteral("[フレーム 1  ドロップ 0  10.00 Gbps]"));
}

TEST(CaptureFailureTextTest, ReasonBelowTheTextAndThePermissionStep) {
    const QString fixed = QStringLiteral("キャプチャーに失敗しました。");
    // Without a reason the text is the fixed line alone, with no line break left at its end.
    EXPECT_EQ(CaptureFailureText(""), fixed);
    EXPECT_EQ(CaptureFailureText("eth9: No such device exists (SIOCGIFHWADDR: No such device)"),
              fixed + QStringLiteral("\neth9: No such device exists (SIOCGIFHWADDR: No such device)"));
    // Two wordings of a refused permission. Both have to add a third line with advice, which the
    // missing device above does not get.
    for (const char* reason : {"eth0: You don't have permission to perform this capture on that device "
                               "(socket: Operation not permitted)",
                               "eth0: socket: Operation not permitted"}) {
        SCOPED_TRACE(reason);
        const QStringList lines = CaptureFailureText(reason).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], fixed);
        EXPECT_EQ(lines[1], QString::fromUtf8(reason));
        EXPECT_TRUE(lines[2].contains(QStringLiteral("Live capture permissions")));
        EXPECT_TRUE(lines[2].contains(QStringLiteral("pelzwick グループ")));
        EXPECT_FALSE(lines[2].contains(QStringLiteral("setcap")));
    }
}

TEST(CommandLineTest, ArgumentsOfTheDesktopProgram) {
    using Action = CommandLine::Action;
    // The lists begin with the first real argument, without the program's name that InitInstance()
    // expects. After "--" an argument is a file even if it looks like an option, and -h wins over
    // a file given before it. Filter and RTP options are accepted only together with --load, and
    // at most one of the two RTP sides may be chosen.
    const struct {
        QStringList arguments;
        Action action;
        QString openFile;
        QString loadFile;
        QString filter;
        int rtpSelector;  // 0 none, 1 source, 2 destination
        const char* error;  // part of the error text
    } cases[] = {
        {{}, Action::Run, {}, {}, {}, 0, nullptr},
        {{"x.pcap"}, Action::Run, "x.pcap", {}, {}, 0, nullptr},
        {{"--", "--load"}, Action::Run, "--load", {}, {}, 0, nullptr},
        {{"--help"}, Action::Help, {}, {}, {}, 0, nullptr},
        {{"x.pcap", "-h"}, Action::Help, {}, {}, {}, 0, nullptr},
        {{"--version"}, Action::Version, {}, {}, {}, 0, nullptr},
        {{"--load", "x.pcap"}, Action::Run, {}, "x.pcap", {}, 0, nullptr},
        {{"--load=x.pcap", "--filter", "udp port 5004", "--rtp-dst", "10.0.0.2:5004"}, Action::Run, {}, "x.pcap",
         "udp port 5004", 2, nullptr},
        {{"--rtp-src=[2001:db8::1]:40000", "--load", "x.pcap"}, Action::Run, {}, "x.pcap", {}, 1, nullptr},
        {{"--load"}, Action::Error, {}, {}, {}, 0, "needs a value"},
        {{"--load", "x", "--load", "y"}, Action::Error, {}, {}, {}, 0, "twice"},
        {{"--frobnicate"}, Action::Error, {}, {}, {}, 0, "unknown option"},
        {{"a.pcap", "b.pcap"}, Action::Error, {}, {}, {}, 0, "one file"},
        {{"--filter", "udp"}, Action::Error, {}, {}, {}, 0, "belong to --load"},
        {{"--load", "x", "y"}, Action::Error, {}, {}, {}, 0, "exclude"},
        {{"--load", "x", "--rtp-src", "10.0.0.1:1", "--rtp-dst", "10.0.0.2:2"}, Action::Error, {}, {}, {}, 0,
         "exclude"},
        {{"--load", "x", "--rtp-dst", "10.0.0.2"}, Action::Error, {}, {}, {}, 0, "送信先アドレスとポート番号"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action) << line.error.toStdString();
        // For an error, part of the message is enough to tell which rule was broken. The remaining
        // fields are not compared in that case.
        if (c.error != nullptr) {
            EXPECT_TRUE(line.error.contains(QString::fromUtf8(c.error))) << line.error.toStdString();
            continue;
        }
        EXPECT_EQ(line.openFile, c.openFile);
        EXPECT_EQ(line.loadFile, c.loadFile);
        EXPECT_EQ(line.filter, c.filter);
        if (!c.loadFile.isEmpty()) {
            EXPECT_TRUE(line.selection.checkChecksum);  // --load verifies checksums
            EXPECT_EQ(line.selection.rtpCheck, c.rtpSelector != 0);
            EXPECT_EQ(line.selection.srcPort != 0, c.rtpSelector == 1);
            EXPECT_EQ(line.selection.dstPort != 0, c.rtpSelector == 2);
        }
    }
}

TEST_F(ShellTest, RecentFileListKeepsFourNewestAcrossRuns) {
    {
        CPelzwickApp app;
        ASSERT_TRUE(app.InitInstance({QStringLiteral("pelzwick")}));
        QSettings().remove(QStringLiteral("Recent File List"));
        for (const char* name : {"/a", "/b", "/c", "/b", "/d", "/e"}) {
            app.AddToRecentFileList(QString::fromLatin1(name));
        }
        // After /a, /b and /c the list is c, b, a. The second /b moves to the front instead of
        // being entered twice, /d gives d, b, c, a, and /e pushes out /a.
        EXPECT_EQ(app.GetRecentFiles(), (QStringList{"/e", "/d", "/b", "/c"}));
        app.ExitInstance(0);
    }
    CPelzwickApp next;
    ASSERT_TRUE(next.InitInstance({QStringLiteral("pelzwick")}));
    // The first program object is gone by now, so the same four names can come only from the
    // stored settings.
    EXPECT_EQ(next.GetRecentFiles(), (QStringList{"/e", "/d", "/b", "/c"}));
    // The start directory is the current one, even though the list of recent files is not empty.
    EXPECT_EQ(next.GetStartDirectory(), QDir::currentPath());
    next.ExitInstance(0);
}

// Settings kept by 1.1 and earlier under the old settings key are moved, once,
// to ~/.config/pelzwick/pelzwick.conf; a settings file already there wins.
TEST_F(ShellTest, SettingsOfEarlierVersionsMoveToTheDesktopsPlace) {
    // A home of its own: the other tests' settings (run at the same time)
    // stay out of it.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    // Puts HOME back on any way out of the test, including a failed ASSERT. It is declared after
    // the temporary folder and so runs before that folder is deleted.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", realHome); });
    // Asked for after HOME has been changed, because the location is derived from it.
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    // A guard for what follows: if the location did not follow HOME, the test would delete and
    // write settings outside its temporary folder.
    ASSERT_TRUE(config.absolutePath().startsWith(home.path())) << config.absolutePath().toStdString();
    const QString now = config.filePath(QStringLiteral("pelzwick/pelzwick.conf"));
    const QString earlier =
        config.filePath(QStringLiteral("アプリケーション ウィザードで生成されたローカル アプリケーション/Pelzwick.conf"));
    // The QSettings object is local, so its destructor has written the file to disk by the time
    // the program is started.
    const auto writeEarlier = [&](const char* recent) {
        QDir().mkpath(QFileInfo(earlier).absolutePath());
        QSettings old(earlier, QSettings::IniFormat);
        old.setValue(QStringLiteral("Recent File List/File1"), QString::fromLatin1(recent));
    };
    // The move takes place only where no new settings file exists, so the first half has to start
    // without one.
    QFile::remove(now);
    writeEarlier("/earlier.pcap");
    {
        CPelzwickApp app;
        ASSERT_TRUE(app.InitInstance({QStringLiteral("pelzwick")}));
        EXPECT_EQ(app.GetRecentFiles(), QStringList{QStringLiteral("/earlier.pcap")});
        // The program's default settings must now point at the new file, so that later changes are
        // stored there as well.
        EXPECT_EQ(QSettings().fileName(), now);
        app.ExitInstance(0);
    }
    EXPECT_TRUE(QFileInfo::exists(now));
    EXPECT_FALSE(QFileInfo::exists(earlier));
    // The folder goes too once its file has been moved, so no empty folder is left in the user's
    // configuration.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(earlier).absolutePath()));

    // Now both files exist. The new one wins: its entry is still listed, and the old file is
    // neither read into the list nor removed.
    writeEarlier("/older-again.pcap");
    CPelzwickApp next;
    ASSERT_TRUE(next.InitInstance({QStringLiteral("pelzwick")}));
    EXPECT_EQ(next.GetRecentFiles(), QStringList{QStringLiteral("/earlier.pcap")});
    next.ExitInstance(0);
    EXPECT_TRUE(QFileInfo::exists(earlier));
}

}  // namespace
}  // namespace pelzwick

#include "shell_test.moc"
