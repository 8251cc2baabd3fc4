// The graph view's start and stop commands and the redraw timer, with a real
// capture on lo, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/live_test_support.h"
#include "graph/qpainter_canvas.h"
#include "store/document.h"
#include "ui/dialogs/capture_start_dialog.h"
#include "ui/shell/commands.h"
#include "ui/widgets/ipv4_address_edit.h"
#include "ui/shell/main_frame.h"
#include "ui/widgets/message_box.h"
#include "ui/shell/pelzwick_view.h"
#include "ui/dialogs/stream_selector.h"

namespace pelzwick {
namespace {

using namespace std::chrono_literals;

QApplication& App() {
    static int argc = 1;
    static char name[] = "live_view_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: see the shell tests.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Processes events until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void Pump(std::chrono::milliseconds period) {
    PumpUntil([] { return false; }, period);
}

// Counts the redraw commands a window receives.
class RedrawCounter : public QObject {
public:
    explicit RedrawCounter(QObject* target) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (const CommandEvent* command = AsCommand(event); command && command->Command() == kCmdRedraw) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

struct StartInput {
    QString device;
    QString filter;
    QString saveFile;
    bool checksum;
    // Not 0: follow the RTP stream sent to 127.0.0.1 at this port.
    std::uint16_t rtpDestinationPort = 0;
};

StartInput OnLoopback(const QString& filter, const QString& saveFile = {}, bool checksum = false) {
    return StartInput{QStringLiteral("lo"), filter, saveFile, checksum};
}

class LiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousPresenter = SetMessageBoxPresenter([this](const MessageBoxCall& call) { boxes.push_back(call); });
    }
    void TearDown() override {
        view->StopCaptureIfRunning();
        SetMessageBoxPresenter(previousPresenter);
    }

    // Runs the start command; returns whether the dialog came up (and was
    // filled in and confirmed).
    bool RunStartCommand(const StartInput& input) {
        bool shown = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<CCaptureStartDialog*>(QApplication::activeModalWidget())) {
                timer.stop();
                shown = true;
                dialog->LogicalInterfaceEdit()->setText(input.device);
                dialog->FilterEdit()->setText(input.filter);
                dialog->SaveFileEdit()->setText(input.saveFile);
                CStreamSelector* selector = dialog->Selector();
                selector->ChecksumBox()->setChecked(input.checksum);
                if (input.rtpDestinationPort != 0) {
                    selector->RtpBox()->setChecked(true);
                    selector->SideRadio(StreamSide::Destination)->setChecked(true);
                    selector->Ipv4Edit(StreamSide::Destination)->SetFields({127, 0, 0, 1});
                    selector->PortEdit(StreamSide::Destination)->setText(QString::number(input.rtpDestinationPort));
                }
                dialog->accept();
                if (dialog->isVisible()) {
                    dialog->reject();
                }
            }
        });
        timer.start(10);
        view->OnCaptureStart();
        return shown;
    }

    QApplication& app = App();
    CMainFrame frame;
    CPelzwickView* view = frame.GetView();
    CPelzwickDoc& doc = frame.GetDocument();
    std::vector<MessageBoxCall> boxes;
    MessageBoxPresenter previousPresenter;
};

TEST_F(LiveViewTest, StartCapturesWithTimerAndTitleUntilStop) {
    if (const auto why = test::LoopbackCaptureUnavailable()) {
        PELZWICK_SKIP_LIVE(*why);
    }
    test::LoopbackPort port;
    QTemporaryDir dir;
    const QString saveFile = dir.filePath(QStringLiteral("run.pcap"));
    const QString filter = QStringLiteral("udp and port %1").arg(port.Port());
    doc.AddSample(CTrafficRecord(1000, 8));  // left from an earlier run

    ASSERT_TRUE(RunStartCommand(OnLoopback(filter, saveFile, true)));
    ASSERT_TRUE(view->IsCapturing());
    EXPECT_FALSE(doc.IsIdle());
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - ") + filter);
    EXPECT_EQ(doc.GetCheckChecksum(), 1);
    EXPECT_EQ(doc.GetSaveFileName(), saveFile.toStdString());
    EXPECT_FALSE(RunStartCommand(OnLoopback({}))) << "a second start while capturing";

    RedrawCounter viewRedraws(view);
    RedrawCounter frameRedraws(&frame);
    // The worker opens the interface in its own time: send until it counts.
    test::DatagramSender sender;
    const std::vector<std::uint8_t> payload(50, 0x5A);
    EXPECT_TRUE(PumpUntil(
        [&] {
            sender.Send(port.Port(), payload);
            return doc.GetPacketCount() >= 3;
        },
        5s));
    Pump(1200ms);
    EXPECT_GE(viewRedraws.count, 1);
    EXPECT_GE(frameRedraws.count, 1);

    view->OnCaptureStop();
    EXPECT_FALSE(view->IsCapturing());
    EXPECT_TRUE(doc.IsIdle());
    EXPECT_TRUE(frame.GetAction(kCmdCaptureStart)->isEnabled());
    EXPECT_TRUE(frame.GetAction(kCmdFileOpen)->isEnabled());
    EXPECT_FALSE(frame.GetAction(kCmdCaptureStop)->isEnabled());
    EXPECT_TRUE(boxes.empty());

    // The run's data stays; the earlier run's is gone.
    std::int64_t bits = 0;
    for (std::size_t i = 0; i < doc.GetSampleCount(); ++i) {
        EXPECT_NE(doc.GetSample(i).GetTime(), 1000);
        bits += doc.GetSample(i).GetBits();
    }
    const std::size_t packets = doc.GetPacketCount();
    EXPECT_EQ(bits, static_cast<std::int64_t>(packets * test::LoopbackUdpFrameLength(payload.size()) * 8));
    EXPECT_EQ(test::ReadSaveFile(saveFile.toStdString()).frames.size(), packets);

    // No more redraws once stopped.
    Pump(50ms);
    const int afterStop = viewRedraws.count;
    Pump(1200ms);
    EXPECT_EQ(viewRedraws.count, afterStop);
}

// The RTP analysis judges a stream's last second only when the stop command
// ends it; the graph shown after the stop must carry that judgement, not the
// grey column of the last tick.
TEST_F(LiveViewTest, StopShowsTheRunsFinalRtpCounts) {
    if (const auto why = test::LoopbackCaptureUnavailable()) {
        PELZWICK_SKIP_LIVE(*why);
    }
    test::LoopbackPort port;
    StartInput input = OnLoopback(QStringLiteral("udp and port %1").arg(port.Port()));
    input.rtpDestinationPort = port.Port();
    ASSERT_TRUE(RunStartCommand(input));
    ASSERT_TRUE(view->IsCapturing());
    ASSERT_NE(doc.GetRtpSelector(), 0);
    frame.show();  // a view of its real size, wide enough for the plot field
    PostCommand(view, kCmdModeChange, 2);

    // RTP version 2, payload type 0, sequence numbers counting up from 1000.
    test::DatagramSender sender;
    std::uint16_t seq = 1000;
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::vector<std::uint8_t> rtp(32, 0);
            rtp[0] = 0x80;
            rtp[2] = static_cast<std::uint8_t>(seq >> 8);
            rtp[3] = static_cast<std::uint8_t>(seq & 0xFF);
            ++seq;
            sender.Send(port.Port(), rtp);
            return doc.GetPacketCount() >= 5;
        },
        5s));
    Pump(1200ms);  // at least one tick draws the unjudged second
    const QImage beforeStop = view->GetImage();

    view->OnCaptureStop();
    Pump(100ms);

    bool judged = false;
    for (std::size_t i = 0; i < doc.GetSampleCount(); ++i) {
        const auto counts = doc.GetSample(i).GetRtpCounts();
        judged = judged || (counts && (*counts)[0] >= 0);
    }
    ASSERT_TRUE(judged) << "the stop flushed the analysis";
    const QImage afterFlush = RenderGraph(doc, view->GetViewState(), 2, view->size());
    ASSERT_FALSE(beforeStop == afterFlush) << "the flush changed the picture";
    EXPECT_TRUE(view->GetImage() == afterFlush) << "the view still shows the last tick";
}

// A filter libpcap refuses: the dialog stays open (the helper then cancels
// it) and nothing starts, the bad filter in no title.
TEST_F(LiveViewTest, ARefusedFilterStartsNothing) {
    frame.setWindowTitle(QStringLiteral("Pelzwick - earlier.pcap"));
    ASSERT_TRUE(RunStartCommand(OnLoopback(QStringLiteral("udp and port"))));
    Pump(100ms);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(view->IsCapturing());
    EXPECT_TRUE(doc.IsIdle());
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - earlier.pcap"));
}

// What is in the way of the save file, made after the dialog's own check
// has let the name pass (that check creates a file and removes it again),
// or which it cannot see.
enum class SaveTrouble {
    None,              // no save file
    FolderGone,        // its folder is removed
    DirectoryName,     // a directory of that name appears
    UnderAFile,        // its folder is replaced by a file
    FullDisk,          // a tmpfs without room: the dialog can still create the file
    ReadOnlyExisting,  // an existing file, replacing it confirmed, then the tmpfs made read-only
};

// A start that fails leaves the run on screen, its title, its options and
// its windows as they were, and the window idle: an interface that does not
// open (its box), a filter libpcap refuses for the interface's link type
// (valid for Ethernet, not for the cooked "any"), which keeps the dialog
// open with libpcap's reason beside the field, and a save file that cannot
// be created (its box with the file and the reason), which leaves no new
// file and an existing one as it was.
TEST_F(LiveViewTest, AStartThatFailsLeavesThePreviousRun) {
    struct Case {
        const char* device;
        const char* filter;
        SaveTrouble trouble;
        const char* box;     // the start of the box's text; null: no box
        const char* reason;  // the start of the reason beside the field; null: the dialog closed;
                             // with a save file: the system's reason after the file's name in the box
    };
    const char* const kSaveBox = "指定したファイルに保存することはできません。\n";
    const Case cases[] = {
        {"pzw-no-such0", "", SaveTrouble::None, "キャプチャーに失敗しました。\npzw-no-such0: ", nullptr},
        {"any", "ether host 00:11:22:33:44:55", SaveTrouble::None, nullptr,
         "フィルターの書き方が間違っています。\nany: ethernet addresses"},
        {"lo", "", SaveTrouble::FolderGone, kSaveBox, "No such file or directory"},
        {"lo", "", SaveTrouble::DirectoryName, kSaveBox, "Is a directory"},
        {"lo", "", SaveTrouble::UnderAFile, kSaveBox, "Not a directory"},
        {"lo", "", SaveTrouble::FullDisk, kSaveBox, "No space left on device"},
        {"lo", "", SaveTrouble::ReadOnlyExisting, kSaveBox, "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + (c.reason != nullptr ? c.reason : ""));
        if (c.reason != nullptr) {
            if (const auto why = test::LoopbackCaptureUnavailable()) {
                PELZWICK_SKIP_LIVE(*why);
            }
        }
        QTemporaryDir dir;
        const std::string folder = dir.filePath(QStringLiteral("run")).toStdString();
        QString saveFile;
        std::optional<test::SmallMount> disk;
        switch (c.trouble) {
        case SaveTrouble::None:
            break;
        case SaveTrouble::FolderGone:
        case SaveTrouble::UnderAFile:
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            saveFile = QString::fromStdString(folder + "/new.pcap");
            break;
        case SaveTrouble::DirectoryName:
            saveFile = dir.filePath(QStringLiteral("new.pcap"));
            break;
        case SaveTrouble::FullDisk:
        case SaveTrouble::ReadOnlyExisting:
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
            disk.emplace(folder);
            if (!disk->Failure().empty()) {
                PELZWICK_SKIP_LIVE(disk->Failure());
            }
            if (c.trouble == SaveTrouble::FullDisk) {
                ASSERT_TRUE(disk->Fill());
                saveFile = QString::fromStdString(folder + "/new.pcap");
            } else {
                saveFile = QString::fromStdString(folder + "/old.pcap");
                std::ofstream(saveFile.toStdString()) << "kept";
            }
            break;
        }
        // Once the dialog has let the name pass: what stands in its way.
        const auto obstruct = [&] {
            switch (c.trouble) {
            case SaveTrouble::FolderGone:
                ASSERT_TRUE(QDir(QString::fromStdString(folder)).removeRecursively());
                break;
            case SaveTrouble::DirectoryName:
                ASSERT_TRUE(QDir().mkdir(saveFile));
                break;
            case SaveTrouble::UnderAFile:
                ASSERT_TRUE(QDir(QString::fromStdString(folder)).removeRecursively());
                std::ofstream(folder) << "a file";
                break;
            case SaveTrouble::ReadOnlyExisting:
                ASSERT_TRUE(disk->MakeReadOnly());
                break;
            case SaveTrouble::None:
            case SaveTrouble::FullDisk:
                break;
            }
        };
        const auto filesThere = [&] { return QDir(QString::fromStdString(folder)).entryList(QDir::Files); };
        const QStringList filesBefore = filesThere();
        int asked = 0;
        const QuestionPresenter previousQuestion = SetQuestionPresenter([&asked](const MessageBoxCall&) {
            ++asked;
            return true;  // replace it
        });

        boxes.clear();
        doc.ResetRun();
        doc.AddSample(CTrafficRecord(1000, 8));  // the run on screen
        doc.SetSaveFileName("earlier-run.pcap");
        doc.SetCheckChecksum(1);
        frame.setWindowTitle(QStringLiteral("Pelzwick - earlier.pcap"));
        int stopped = 0;
        const auto counting = QObject::connect(view, &CPelzwickView::captureStopped, [&stopped] { ++stopped; });

        int shown = 0;
        QString reasonShown;
        QTimer timer;
        bool handled = false;  // the dialog as shown now
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<CCaptureStartDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) {
                handled = false;
                return;
            }
            if (handled) {
                return;
            }
            handled = true;
            ++shown;
            if (shown == 1) {
                dialog->LogicalInterfaceEdit()->setText(QString::fromUtf8(c.device));
                dialog->FilterEdit()->setText(QString::fromUtf8(c.filter));
                dialog->SaveFileEdit()->setText(saveFile);
                dialog->Selector()->ChecksumBox()->setChecked(false);
                dialog->accept();
                if (!dialog->isVisible()) {
                    obstruct();
                }
                handled = false;  // closed now: the next one seen visible is the dialog shown again
            } else {
                if (dialog->FilterReasonLabel()->isVisibleTo(dialog)) {
                    reasonShown = dialog->FilterReasonLabel()->text();
                }
                dialog->reject();
            }
        });
        timer.start(10);
        view->OnCaptureStart();
        PumpUntil([&] { return c.box == nullptr || !boxes.empty(); }, 3s);
        Pump(100ms);
        QObject::disconnect(counting);
        SetQuestionPresenter(previousQuestion);

        if (c.box != nullptr) {
            ASSERT_EQ(boxes.size(), 1u);
            QString expected = QString::fromUtf8(c.box);
            if (c.trouble != SaveTrouble::None) {
                expected += saveFile + QStringLiteral(": ") + QString::fromUtf8(c.reason);
                EXPECT_EQ(boxes[0].title, QStringLiteral("ファイル保存 NG"));
            }
            EXPECT_TRUE(boxes[0].text.startsWith(expected)) << boxes[0].text.toStdString();
            EXPECT_EQ(shown, 1);
            EXPECT_EQ(stopped, 1);
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(shown, 2) << "the dialog stays open";
            EXPECT_TRUE(reasonShown.startsWith(QString::fromUtf8(c.reason))) << reasonShown.toStdString();
        }
        EXPECT_EQ(asked, c.trouble == SaveTrouble::ReadOnlyExisting ? 1 : 0);
        if (c.trouble == SaveTrouble::ReadOnlyExisting) {
            std::ifstream kept(saveFile.toStdString());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
        }
        EXPECT_EQ(filesThere(), filesBefore) << "no file was made or removed";
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - earlier.pcap"));
        ASSERT_EQ(doc.GetSampleCount(), 1u);
        EXPECT_EQ(doc.GetSample(0).GetTime(), 1000);
        EXPECT_EQ(doc.GetSaveFileName(), "earlier-run.pcap");
        EXPECT_EQ(doc.GetCheckChecksum(), 1);
        EXPECT_FALSE(doc.IsLiveRun());
        EXPECT_FALSE(view->IsCapturing());
        EXPECT_TRUE(doc.IsIdle());
        frame.UpdateCommandEnabling();
        EXPECT_TRUE(frame.GetAction(kCmdCaptureStart)->isEnabled());
        EXPECT_TRUE(frame.GetAction(kCmdFileOpen)->isEnabled());
    }
}

// A worker's box is posted once to the window its kind names.
TEST_F(LiveViewTest, WorkerMessagesArePostedOnceToTheirOwners) {
    CMessageBoxSink sink(&frame, view);
    std::thread worker([&sink] {
        sink.Report({RefusalKind::CaptureReadFailed, "lo", 0, "why"});
        sink.Report({RefusalKind::CaptureOpenFailed, "lo", 0, "why"});
    });
    worker.join();
    EXPECT_TRUE(boxes.empty());  // not shown on the worker's thread
    Pump(100ms);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("キャプチャーに失敗しました。\nlo: why")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].title, QStringLiteral("Pelzwick Error"));
    EXPECT_EQ(boxes[0].owner.data(), view);
    EXPECT_EQ(boxes[1].owner.data(), &frame);
}

// Not opened: the box once, and the window is idle again without a stop,
// Start and Open enabled, no live status in the title.
TEST_F(LiveViewTest, CaptureThatCannotOpenReturnsToIdle) {
    int stopped = 0;
    QObject::connect(view, &CPelzwickView::captureStopped, [&stopped] { ++stopped; });
    ASSERT_TRUE(RunStartCommand(StartInput{QStringLiteral("pzw-no-such0"), {}, {}, false}));
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty() && doc.IsIdle(); }, 3s));
    Pump(1200ms);
    ASSERT_EQ(boxes.size(), 1u);
    // The fixed text, then libpcap's reason naming the device.
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("キャプチャーに失敗しました。\npzw-no-such0: ")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].title, QStringLiteral("Pelzwick Error"));
    EXPECT_EQ(boxes[0].owner.data(), &frame);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick"));
    EXPECT_FALSE(view->IsCapturing());
    EXPECT_TRUE(doc.IsIdle());
    EXPECT_EQ(stopped, 1);
    frame.UpdateCommandEnabling();
    EXPECT_TRUE(frame.GetAction(kCmdCaptureStart)->isEnabled());
    EXPECT_TRUE(frame.GetAction(kCmdFileOpen)->isEnabled());
    EXPECT_FALSE(frame.GetAction(kCmdCaptureStop)->isEnabled());
    // A stop now changes nothing; the next start shows the dialog again.
    view->OnCaptureStop();
    EXPECT_TRUE(doc.IsIdle());
    EXPECT_TRUE(RunStartCommand(StartInput{QStringLiteral("pzw-no-such0"), {}, {}, false}));
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 2 && doc.IsIdle(); }, 3s));
}

TEST_F(LiveViewTest, ClosingTheMainWindowStopsTheCapture) {
    if (const auto why = test::LoopbackCaptureUnavailable()) {
        PELZWICK_SKIP_LIVE(*why);
    }
    test::LoopbackPort port;
    ASSERT_TRUE(RunStartCommand(OnLoopback(QStringLiteral("udp and port %1").arg(port.Port()))));
    ASSERT_TRUE(view->IsCapturing());
    frame.show();
    frame.close();
    EXPECT_FALSE(view->IsCapturing());
    EXPECT_TRUE(doc.IsIdle());
}

}  // namespace
}  // namespace pelzwick
