// The main frame's tool windows: created once, the redraw relay and the
// run-start clear, the Y-axis command.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>

#include <gtest/gtest.h>

#include "tools_fixture.h"
#include "ui/toolwindows/capture_data_dialog.h"
#include "ui/shell/main_frame.h"
#include "ui/toolwindows/packet_page_dialog.h"
#include "ui/shell/pelzwick_view.h"
#include "ui/toolwindows/x_axis_dialog.h"
#include "ui/dialogs/y_axis_dialog.h"

namespace pelzwick::test {
namespace {

// Counts the command events that reach an object, ahead of its handler.
class CommandSpy final : public QObject {
public:
    // The target is not owned, only watched. Qt drops an event filter when the filter object is
    // destroyed, so a spy local to a test can go out of scope while the frame's window lives on.
    explicit CommandSpy(QObject* target) { target->installEventFilter(this); }
    int Count(int command) const { return static_cast<int>(std::count(seen.begin(), seen.end(), command)); }
    std::vector<int> seen;

protected:
    // Events that are no commands are skipped. Returning false passes the event on to the target,
    // so a test can check both that a command arrived and that the window acted on it; true would
    // swallow it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (const CommandEvent* command = AsCommand(event)) {
            seen.push_back(command->Command());
        }
        return false;
    }
};

// The passes are repeated so that a command posted by the handler of another one is delivered too
// before the test looks at the result. Timers and user input are not run here, just the posted
// events.
void Drain() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
    }
}

// The document gets five samples and seven packets. As the counts differ, a row count tells which
// list a window was filled from: 5 for the capture data, 7 for the checksum and RTP windows.
class MainFrameToolsTest : public ::testing::Test {
protected:
    MainFrameToolsTest() {
        doc.SetCheckChecksum(1);
        doc.SetRtpSelector(kSelectSource);
        // Seconds kDay to kDay + 4, without a gap. The newest sample has index 4, which is the
        // maximum the X-axis slider is expected to take.
        for (int s = 0; s < 5; ++s) {
            doc.AddSample(CTrafficRecord(kDay + s, 1000));
        }
        for (int i = 0; i < 7; ++i) {
            CaptureHeader header{static_cast<std::int32_t>(kDay), i, 0, 0};
            doc.AddPacket(CPacketInfo(&header, {}, 0));
        }
    }
    // The body runs before the members are destroyed, so the frame and its window pointers are
    // still valid while the windows are hidden.
    ~MainFrameToolsTest() override {
        for (QWidget* window : {static_cast<QWidget*>(frame.captureDataDialog), static_cast<QWidget*>(frame.checkSumDialog),
                                static_cast<QWidget*>(frame.rtpCheckDialog), static_cast<QWidget*>(frame.xAxisDialog)}) {
            window->hide();
        }
    }

    // The declaration order matters: App() has to run before the frame, a widget, is constructed,
    // and doc is bound to the frame's own document, so it has to follow the frame.
    QApplication& app = App();
    CMainFrame frame;
    CPelzwickDoc& doc = frame.GetDocument();
};

TEST_F(MainFrameToolsTest, FourHiddenWindowsCreatedOnce) {
    ASSERT_NE(frame.captureDataDialog, nullptr);
    ASSERT_NE(frame.checkSumDialog, nullptr);
    ASSERT_NE(frame.rtpCheckDialog, nullptr);
    ASSERT_NE(frame.xAxisDialog, nullptr);
    EXPECT_FALSE(frame.captureDataDialog->isVisible());
    EXPECT_FALSE(frame.xAxisDialog->isVisible());
    EXPECT_EQ(frame.captureDataDialog->parent(), &frame);

    // The pointer is kept to show that a second command reuses the window. The findChildren count
    // would also reveal an extra window that was made but not stored in the member.
    CCaptureDataDialog* first = frame.captureDataDialog;
    frame.OnShowCaptureData();
    frame.OnShowCaptureData();
    EXPECT_EQ(frame.captureDataDialog, first);
    EXPECT_EQ(frame.findChildren<CCaptureDataDialog*>().size(), 1);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->GetModel()->rowCount(), 5);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the busy cursor is restored

    frame.OnShowCheckSum();
    frame.OnShowRtpCheck();
    frame.OnShowXAxis();
    EXPECT_EQ(frame.checkSumDialog->GetModel()->rowCount(), 7);
    EXPECT_EQ(frame.rtpCheckDialog->GetModel()->rowCount(), 7);
    EXPECT_EQ(frame.xAxisDialog->GetSlider()->maximum(), 4);
}

TEST_F(MainFrameToolsTest, RedrawReachesOnlyTheCaptureDataAndXAxisWindows) {
    CommandSpy capture(frame.captureDataDialog);
    CommandSpy checkSum(frame.checkSumDialog);
    CommandSpy rtp(frame.rtpCheckDialog);
    CommandSpy xAxis(frame.xAxisDialog);
    // The command is posted to the frame alone. Nothing moves until Drain, which delivers it and
    // whatever the frame passes on to its windows.
    PostCommand(&frame, kCmdRedraw, 1);
    Drain();
    EXPECT_EQ(capture.seen, std::vector<int>{kCmdRedraw});
    EXPECT_EQ(xAxis.seen, std::vector<int>{kCmdRedraw});
    EXPECT_TRUE(checkSum.seen.empty());
    EXPECT_TRUE(rtp.seen.empty());
    // and they acted on it
    EXPECT_EQ(frame.captureDataDialog->GetModel()->rowCount(), 5);
    EXPECT_EQ(frame.xAxisDialog->GetSlider()->maximum(), 4);
}

TEST_F(MainFrameToolsTest, RunStartShowsTheNewRunInOpenWindowsAndFollowsItsNewestSecond) {
    frame.OnShowCaptureData();
    frame.OnShowCheckSum();
    frame.OnShowRtpCheck();
    frame.rtpCheckDialog->hide();  // hidden: keeps the previous run until its command
    ASSERT_EQ(frame.rtpCheckDialog->GetModel()->rowCount(), 7);
    // Both values are moved away from 0, otherwise the checks for 0 after the run start would pass
    // without any reset.
    frame.GetView()->GetViewState().SetWindowStart(3);
    frame.GetView()->GetViewState().SetMarkedSample(2);

    // The next run: two seconds, one packet so far.
    doc.ResetRun();
    doc.SetCheckChecksum(1);
    doc.AddSample(CTrafficRecord(kDay + 100, 8));
    doc.AddSample(CTrafficRecord(kDay + 101, 8));
    CaptureHeader header{static_cast<std::int32_t>(kDay + 100), 0, 0, 0};
    doc.AddPacket(CPacketInfo(&header, {}, 0));
    // The checks follow without a Drain, so view and windows have to be up to date when
    // SendCommand returns.
    EXPECT_TRUE(SendCommand(&frame, kCmdRunStart, 0));

    EXPECT_EQ(frame.GetView()->GetViewState().GetWindowStart(), 0);
    EXPECT_EQ(frame.GetView()->GetViewState().GetMarkedSample(), 0);
    EXPECT_EQ(frame.captureDataDialog->GetModel()->rowCount(), 2);
    EXPECT_EQ(frame.captureDataDialog->GetListedCount(), 2u);
    EXPECT_EQ(frame.checkSumDialog->GetModel()->rowCount(), 1);
    EXPECT_EQ(frame.checkSumDialog->GetPageSelector()->count(), 1);
    EXPECT_EQ(frame.rtpCheckDialog->GetModel()->rowCount(), 7);

    // Hidden lists are emptied as before and fill on their command.
    frame.captureDataDialog->hide();
    frame.checkSumDialog->hide();
    EXPECT_TRUE(SendCommand(&frame, kCmdRunStart, 0));
    EXPECT_EQ(frame.captureDataDialog->GetModel()->rowCount(), 0);
    EXPECT_EQ(frame.checkSumDialog->GetModel()->rowCount(), 0);
}

// Runs the Y-axis command; `operate` works the modal dialog once it is up.
void RunYAxisCommand(CMainFrame& frame, const std::function<void(CYAxisDialog&)>& operate) {
    // OnYAxisSettings blocks while the modal dialog is open, so the dialog has to be worked from
    // inside its own event loop. The timer looks for it every 10 ms and, being local, ends with
    // the function.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<CYAxisDialog*>(QApplication::activeModalWidget())) {
            // Stopped before the callback, so that an event loop run by the callback cannot enter
            // it a second time.
            timer.stop();
            operate(*dialog);
        }
    });
    timer.start(10);
    frame.OnYAxisSettings();
}

TEST_F(MainFrameToolsTest, YAxisCancelChangesNothingAndPostsNothing) {
    // The order is autoScale, maximum, minimum: a fixed range from 1000 to 5000, as the checks
    // below read it back.
    frame.GetView()->GetViewState().SetYAxis(YAxisSetting{0, 5000, 1000});
    // Clears commands still queued from the setup. The spy is installed afterwards, so it counts
    // just what the dialog run causes.
    Drain();
    CommandSpy view(frame.GetView());
    QString shownMax;
    RunYAxisCommand(frame, [&](CYAxisDialog& dialog) {
        shownMax = dialog.GetMaxEdit()->text();
        dialog.GetMaxEdit()->setText("7");
        dialog.reject();
    });
    Drain();
    EXPECT_EQ(shownMax, "5000");
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().autoScale, 0);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().maximum, 5000);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().minimum, 1000);
    EXPECT_EQ(view.Count(kCmdRedraw), 0);
}

TEST_F(MainFrameToolsTest, YAxisOkStoresTheRangeAndRedrawsTheView) {
    Drain();
    CommandSpy view(frame.GetView());
    RunYAxisCommand(frame, [](CYAxisDialog& dialog) {
        // A fresh view scales itself, so this one click switches the automatic range off and lets
        // the typed limits count.
        dialog.GetAutoBox()->click();
        dialog.GetMinEdit()->setText("10");
        dialog.GetMaxEdit()->setText("20");
        dialog.accept();
    });
    Drain();
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().autoScale, 0);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().maximum, 20);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().minimum, 10);
    EXPECT_EQ(view.Count(kCmdRedraw), 1);
}

}  // namespace
}  // namespace pelzwick::test

namespace pelzwick::test {
namespace {

TEST_F(MainFrameToolsTest, EachGraphModeKeepsItsOwnYRange) {
    // The click toggles the automatic box, so this helper fits a mode that still scales itself.
    // Used on a mode with a fixed range it would switch the automatic range back on.
    const auto setRange = [&](const char* minimum, const char* maximum) {
        RunYAxisCommand(frame, [&](CYAxisDialog& dialog) {
            dialog.GetAutoBox()->click();
            dialog.GetMinEdit()->setText(minimum);
            dialog.GetMaxEdit()->setText(maximum);
            dialog.accept();
        });
    };
    const auto switchTo = [&](int command) {
        // ASSERT_TRUE returns from the lambda, not from the test: a refused command skips the
        // Drain, is reported as a failure, and the test goes on.
        ASSERT_TRUE(frame.ExecuteCommand(command));
        Drain();
    };
    Drain();
    setRange("1000", "5000");  // bits per second, in the traffic graph
    switchTo(kCmdModeRtp);
    ASSERT_EQ(frame.GetView()->GetMode(), 2);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().autoScale, 1);  // never given one: it scales itself
    setRange("0", "5");                // packets per second

    switchTo(kCmdModeTraffic);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().autoScale, 0);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().minimum, 1000);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().maximum, 5000);
    // A third mode that was never given a range sits between the two that were, so a range shared
    // by the modes would show up here as autoScale 0.
    switchTo(kCmdModeChecksum);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().autoScale, 1);
    switchTo(kCmdModeRtp);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().autoScale, 0);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().minimum, 0);
    EXPECT_EQ(frame.GetView()->GetViewState().GetYAxis().maximum, 5);
}

}  // namespace
}  // namespace pelzwick::test
