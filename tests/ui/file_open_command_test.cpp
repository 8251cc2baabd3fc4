// The graph view's file-open command end to end: the load dialog, the run
// options, the progress window, the loaded samples and the window title.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <QLabel>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "frame_builder.h"
#include "store/document.h"
#include "ui/dialogs_fixture.h"
#include "ui/dialogs/file_load_dialog.h"
#include "ui/widgets/ipv4_address_edit.h"
#include "ui/shell/commands.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/pelzwick_view.h"
#include "ui/dialogs/stream_selector.h"
#include "ui/dialogs/wait_dialog.h"
#include "ui/toolwindows/capture_data_dialog.h"

namespace pelzwick {
namespace {

using testing::DialogsApp;
using testing::RecordedBoxes;

// Writes the least significant byte first whatever the host's byte order: 0xA1B2C3D4 goes out as
// D4 C3 B2 A1.
void PutLe32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// A libpcap file of RTP frames 10.0.0.1:40000 -> 10.0.0.2:5004, one per
// (second, sequence) pair.
QByteArray PcapHeader() {
    // The header is 24 bytes and ends with the four-byte link type; the raw IP test relies on that
    // place when it chops four bytes and appends another type.
    QByteArray out;
    PutLe32(out, 0xA1B2C3D4);
    // The length is passed because the literal holds zero bytes; without it the append would stop
    // after the first byte.
    out.append("\x02\x00\x04\x00", 4);  // version 2.4
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 65535);
    PutLe32(out, 1);  // Ethernet
    return out;
}

// With `withHeader` false only the records come back, so a caller can walk them from offset 0 and
// put them behind a header of its own.
QByteArray SmallCapture(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& frames, bool withHeader = true) {
    QByteArray out = withHeader ? PcapHeader() : QByteArray();
    for (const auto& [second, sequence] : frames) {
        using namespace framegen;
        const auto bytes = BuildFrame({.network = Ipv4{.src = Ip4(10, 0, 0, 1), .dst = Ip4(10, 0, 0, 2)},
                                       .transport = Udp{.rtp = Rtp{.sequence = sequence}, .payload = Bytes(40)}});
        // A record is 16 bytes of header and then the frame: the second, a zero fraction, the
        // captured length at offset 8 and the original length. The two lengths are equal, so no
        // frame looks cut by the capture itself.
        PutLe32(out, second);
        PutLe32(out, 0);
        PutLe32(out, static_cast<std::uint32_t>(bytes.size()));
        PutLe32(out, static_cast<std::uint32_t>(bytes.size()));
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    return out;
}

// Follows the progress windows that come and go, and what they last painted.
class WaitDialogWatcher : public QObject {
public:
    // A filter on the application object sees events before the objects they are meant for, so the
    // watcher needs no pointer to a window that the code under test creates and destroys by
    // itself.
    WaitDialogWatcher() { qApp->installEventFilter(this); }
    ~WaitDialogWatcher() override { qApp->removeEventFilter(this); }

    int shown = 0;
    // Falls on destruction, not on hiding: a progress window that is hidden but still exists keeps
    // this above zero.
    int alive = 0;
    QString lastPainted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<CWaitDialog*>(watched);
        if (dialog == nullptr) {
            return false;
        }
        if (event->type() == QEvent::Show) {
            ++shown;
            ++alive;
            // Each Show adds one connection along with its count, so a window shown twice adds two
            // and takes two away when destroyed. With the watcher as context, the connection ends
            // if the watcher goes first.
            connect(dialog, &QObject::destroyed, this, [this] { --alive; });
        } else if (event->type() == QEvent::Paint) {
            // Copied at paint time, because the tests read it after the window has been destroyed.
            // A text that was set but never painted does not count.
            lastPainted = dialog->GetText();
        }
        // False passes the event on; true would swallow the window's own show and paint.
        return false;
    }
};

// Clicks the progress window's cancel as soon as it shows, before the worker ran.
class CancelOnShow : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (auto* progress = qobject_cast<CWaitDialog*>(watched); progress && event->type() == QEvent::Show) {
            // The click is handled synchronously, inside the delivery of the Show event. The
            // object does not install itself: a test puts it on the application just for the load
            // it wants cancelled.
            progress->CancelButton()->click();
        }
        return false;
    }
};

// Runs `fill` on the file load dialog once it is up (inside its exec()).
using LoadDialogDriver = testing::ModalDriver<CFileLoadDialog>;

// Gives each test a fresh main frame and a temporary directory. The frame is declared last, so it
// is destroyed first, while the files it loaded still exist.
class FileOpenCommandTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built; the frame member is a widget and cannot be
    // constructed without an application.
    static void SetUpTestSuite() { DialogsApp(); }

    void SetUp() override {
        // A fatal failure here keeps the test body from running without a directory to write to.
        ASSERT_TRUE(dir.isValid());
        frame.show();
    }

    // Returns the full path. The file is flushed and closed when `file` goes out of scope, so the
    // content is complete before a caller loads it. The check is not a fatal one because ASSERT
    // macros need a function returning void.
    QString Write(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    QTemporaryDir dir;
    CMainFrame frame;
};

TEST_F(FileOpenCommandTest, LoadsTheFileWithTheChosenStream) {
    RecordedBoxes boxes;
    // Three frames in two different seconds: three packets but two samples. Sequence number 3 is
    // left out between 2 and 4.
    const QString path = Write(QStringLiteral("small.pcap"), SmallCapture({{100, 1}, {100, 2}, {101, 4}}));
    WaitDialogWatcher watcher;
    // The driver has to exist before the command runs: the command blocks in the dialog, and the
    // driver's timer fires inside that modal loop.
    LoadDialogDriver driver([&](CFileLoadDialog& dialog) {
        QTest::keyClicks(dialog.FileEdit(), path);
        CStreamSelector& s = *dialog.Selector();
        s.RtpBox()->click();
        s.SideRadio(StreamSide::Destination)->click();
        s.Ipv4Edit(StreamSide::Destination)->SetFields({10, 0, 0, 2});
        QTest::keyClicks(s.PortEdit(StreamSide::Destination), QStringLiteral("5004"));
        dialog.OkButton()->click();
    });

    // Returns after both the dialog and the load are over, so the checks below need no waiting.
    frame.GetView()->OnFileOpen();

    EXPECT_TRUE(driver.seen);
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - ") + path);
    CPelzwickDoc& doc = frame.GetDocument();
    EXPECT_EQ(doc.GetPacketCount(), 3u);
    // Fatal, since sample 0 is read next. Samples run from the newest second, so index 0 is second
    // 101 and not 100.
    ASSERT_EQ(doc.GetSampleCount(), 2u);
    EXPECT_EQ(doc.GetSample(0).GetTime(), 101);
    EXPECT_EQ(doc.GetCheckChecksum(), 1);
    EXPECT_EQ(doc.GetRtpSelector(), 2);
    EXPECT_EQ(doc.GetRtpPort(), 5004);
    EXPECT_EQ(doc.GetRtpFamily(), 2);
    // One window was shown and it has been destroyed, not just hidden. The override cursor must be
    // gone as well, or the application would be left with a busy pointer.
    EXPECT_EQ(watcher.shown, 1);
    EXPECT_EQ(watcher.alive, 0);
    EXPECT_EQ(watcher.lastPainted, QStringLiteral("100.00%ロードしました。"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A load refused before its first frame (a missing file, a file that is no
// capture) leaves the run on screen: its samples, its options, its title and
// the capture data window's rows.
TEST_F(FileOpenCommandTest, RefusedFileKeepsTheRunOnScreen) {
    const QString good = Write(QStringLiteral("small.pcap"), SmallCapture({{100, 1}, {100, 2}, {101, 4}}));
    const QString text = Write(QStringLiteral("notes.txt"), QByteArray("not a capture file at all\n"));
    // Each expected text is the reason, a line break and the path. It is compared as a prefix, so
    // whatever the box says after the path is left open.
    const struct {
        QString path;
        QString boxStart;
    } cases[] = {
        {text, QStringLiteral("ファイルのフォーマットが対応していません。\n") + text},
        {dir.filePath(QStringLiteral("missing.pcap")), QStringLiteral("ファイルを開けませんでした。\n") +
                                                          dir.filePath(QStringLiteral("missing.pcap"))},
    };
    // The same choice the first test makes by hand in the dialog, passed straight to the loader so
    // that no dialog is needed for the good file.
    RunSelection stream;
    stream.checkChecksum = true;
    stream.rtpCheck = true;
    stream.family = 2;
    stream.dstAddress = {10, 0, 0, 2};
    stream.dstPort = 5004;
    ASSERT_TRUE(frame.GetView()->LoadFile(good, QString(), stream).ok);
    frame.ExecuteCommand(kCmdShowCaptureData);
    QApplication::processEvents();
    // Counted after pending events have run; one row for each of the two seconds. The loop
    // compares against this number after each refusal.
    const int rows = frame.captureDataDialog->GetModel()->rowCount();
    ASSERT_EQ(rows, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Made anew for each case, so the counts start at zero, and the presenter that fails on
        // unexpected boxes is back in place between cases.
        RecordedBoxes boxes;
        WaitDialogWatcher watcher;
        LoadDialogDriver driver([&](CFileLoadDialog& dialog) {
            // Replaces the field's whole text; typed keys would be added to whatever the field
            // already holds.
            dialog.FileEdit()->setText(c.path);
            dialog.OkButton()->click();
        });

        frame.GetView()->OnFileOpen();
        QApplication::processEvents();

        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_TRUE(boxes.calls[0].text.startsWith(c.boxStart)) << boxes.calls[0].text.toStdString();
        EXPECT_EQ(boxes.calls[0].title, QStringLiteral("Pelzwick"));
        EXPECT_EQ(boxes.calls[0].owner.data(), &frame);
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - ") + good);
        CPelzwickDoc& doc = frame.GetDocument();
        EXPECT_EQ(doc.GetSampleCount(), 2u);
        EXPECT_EQ(doc.GetPacketCount(), 3u);
        EXPECT_EQ(doc.GetRtpSelector(), 2);
        EXPECT_EQ(doc.GetRtpPort(), 5004);
        EXPECT_EQ(frame.captureDataDialog->GetModel()->rowCount(), rows);
        EXPECT_EQ(watcher.alive, 0);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    frame.captureDataDialog->hide();
}

// A filter valid for Ethernet but refused by libpcap for the file's own link
// type (raw IP) loads nothing: the dialog opens again with libpcap's reason
// under the field, no box, and the run on screen stays as it was.
TEST_F(FileOpenCommandTest, AFilterRefusedForTheFilesLinkTypeKeepsTheDialogAndTheRun) {
    const QString good = Write(QStringLiteral("small.pcap"), SmallCapture({{100, 1}, {100, 2}, {101, 4}}));
    QByteArray raw = PcapHeader();
    // Drops the Ethernet link type, the header's last field, so that another can take its place.
    raw.chop(4);
    PutLe32(raw, 101);  // raw IP
    // Records without a file header, to be rewritten one by one below.
    const QByteArray frames = SmallCapture({{100, 1}, {101, 2}}, false);
    // Turns each Ethernet record into a raw IP one by cutting the 14-byte link header from the
    // frame and from both lengths. A 100-byte frame becomes an 86-byte record, and the next one is
    // read 116 bytes further on.
    for (qsizetype at = 0; at < frames.size();) {
        // Reads the low two bytes of the captured length, enough for frames under 65536 bytes. The
        // unsigned char casts matter: a byte of 0x80 could otherwise be sign-extended and spoil
        // the sum.
        const auto length = static_cast<std::uint32_t>(static_cast<unsigned char>(frames[at + 8])) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(frames[at + 9])) << 8;
        // The timestamp's eight bytes are kept as they are.
        raw.append(frames.mid(at, 8));
        PutLe32(raw, length - 14);
        PutLe32(raw, length - 14);
        // Skips the 16-byte record header and the 14-byte Ethernet header.
        raw.append(frames.mid(at + 16 + 14, length - 14));
        at += 16 + length;
    }
    const QString rawFile = Write(QStringLiteral("raw.pcap"), raw);
    RecordedBoxes boxes;
    // A control: with a filter that suits raw IP the file loads both frames, so the later refusal
    // comes from the filter and not from the rebuilt file.
    const LoadResult rawLoad = frame.GetView()->LoadFile(rawFile, QStringLiteral("udp"), {});
    EXPECT_TRUE(rawLoad.ok && rawLoad.frames == 2 && boxes.calls.empty()) << "a raw IP capture";
    // Loaded last, so this is the run that has to survive the refusal.
    ASSERT_TRUE(frame.GetView()->LoadFile(good, QString(), {}).ok);
    boxes.calls.clear();
    int shown = 0;
    bool handled = false;
    QString reason;
    QTimer timer;
    // ModalDriver stops after its first dialog, and here two appearances need different actions,
    // so a timer of the test's own keeps polling. `handled` limits it to one action per
    // appearance.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CFileLoadDialog*>(QApplication::activeModalWidget());
        // No load dialog is up, so the next one seen counts as a new appearance.
        if (dialog == nullptr || !dialog->isVisible()) {
            handled = false;
            return;
        }
        if (handled) {
            return;
        }
        // Set before acting, so that a tick arriving while the actions below run would not act a
        // second time.
        handled = true;
        if (++shown == 1) {
            dialog->FileEdit()->setText(rawFile);
            dialog->FilterEdit()->setText(QStringLiteral("ether host 00:11:22:33:44:55"));
            dialog->OkButton()->click();
            handled = false;  // closed now: the next one seen visible is the dialog shown again
        } else {
            EXPECT_EQ(dialog->FileEdit()->text(), rawFile);
            // Asks whether the label is shown within its dialog. If it is hidden, `reason` stays
            // empty and the prefix check at the end fails.
            if (dialog->FilterReasonLabel()->isVisibleTo(dialog)) {
                reason = dialog->FilterReasonLabel()->text();
            }
            // Ends the second round; without it the command would stay in the dialog's loop.
            dialog->CancelButton()->click();
        }
    });
    timer.start(10);
    frame.GetView()->OnFileOpen();
    QApplication::processEvents();

    EXPECT_EQ(shown, 2) << "the dialog opens again";
    // Just the start of libpcap's message is compared, behind the heading and the file's path.
    EXPECT_TRUE(reason.startsWith(QStringLiteral("フィルターの書き方が間違っています。\n") + rawFile +
                                  QStringLiteral(": ethernet addresses")))
        << reason.toStdString();
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - ") + good);
    EXPECT_EQ(frame.GetDocument().GetSampleCount(), 2u);
    EXPECT_EQ(frame.GetDocument().GetPacketCount(), 3u);
}

TEST_F(FileOpenCommandTest, CancelChangesNothing) {
    // One sample put in beforehand, so a document cleared by the cancelled command would show up
    // as a count of zero.
    frame.GetDocument().AddSample(CTrafficRecord(5, 8, nullptr));
    WaitDialogWatcher watcher;
    LoadDialogDriver driver([](CFileLoadDialog& dialog) { dialog.CancelButton()->click(); });

    frame.GetView()->OnFileOpen();

    EXPECT_TRUE(driver.seen);
    EXPECT_EQ(frame.GetDocument().GetSampleCount(), 1u);
    EXPECT_EQ(watcher.shown, 0);
    // The bare name, as no file has been loaded into this frame.
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick"));
}

TEST_F(FileOpenCommandTest, BackgroundLoadKeepsTheEventLoopRunningWithCommandsDisabled) {
    RecordedBoxes boxes;
    // Opening a named pipe for reading waits for a writer, so the load
    // cannot end before the UI thread's timer below has run and opened it.
    const QString path = dir.filePath(QStringLiteral("pipe.pcap"));
    // mkfifo and open take the path as bytes in the file system's encoding.
    const std::string fifo = QFile::encodeName(path).toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int ticks = 0;
    int disabledTicks = 0;
    QTimer timer;
    // Runs on the UI thread while LoadFile is still waiting, so it ticks only if the load keeps
    // the event loop turning.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        // Adds 1 when all four conditions hold: loading, both actions disabled, and the command
        // refused even when executed directly. The total of 5 checked later means that no tick
        // missed one.
        disabledTicks += frame.IsLoading() && !frame.GetAction(kCmdFileOpen)->isEnabled() &&
                         !frame.GetAction(kCmdShowXAxis)->isEnabled() && !frame.ExecuteCommand(kCmdShowXAxis);
        if (ticks == 5) {
            timer.stop();
            // Opening a pipe for writing without blocking fails if nobody has it open for reading,
            // so a valid descriptor also shows that the loader is already waiting there. A
            // blocking open could freeze the UI thread.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            EXPECT_GE(fd, 0);
            ::close(fd);  // an empty file
        }
    });
    timer.start(2);

    const LoadResult result = frame.GetView()->LoadFile(path, QString(), {});

    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(disabledTicks, 5);
    EXPECT_FALSE(result.ok);  // nothing in it
    EXPECT_EQ(boxes.calls.size(), 1u);
    EXPECT_FALSE(frame.IsLoading());
    // Brings the actions' enabled state up to date before it is read.
    frame.UpdateCommandEnabling();
    EXPECT_TRUE(frame.GetAction(kCmdFileOpen)->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(FileOpenCommandTest, CancelStopsTheLoadAndKeepsWhatWasRead) {
    RecordedBoxes boxes;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> frames;
    // 5000 frames, 100 to a second, so 50 seconds from 1000 to 1049. A load stopped after n frames
    // therefore covers n / 100 seconds rounded up: 250 frames give 3 samples.
    for (int i = 0; i < 5000; ++i) {
        frames.emplace_back(1000 + i / 100, static_cast<std::uint16_t>(i));
    }
    const QString path = Write(QStringLiteral("long.pcap"), SmallCapture(frames));
    // Cancelled as soon as the progress window shows, before the worker ran.
    CancelOnShow canceller;
    qApp->installEventFilter(&canceller);
    // Qt calls the filter installed last first, so the watcher has counted the window before the
    // canceller clicks.
    WaitDialogWatcher watcher;

    const LoadResult result = frame.GetView()->LoadFile(path, QString(), {});
    qApp->removeEventFilter(&canceller);

    // A cancelled load still counts as successful; `cancelled` alone tells it from a complete one.
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.cancelled);
    const std::uint64_t packets = frame.GetDocument().GetPacketCount();
    EXPECT_EQ(packets, result.frames);
    EXPECT_GT(packets, 0u);
    EXPECT_LT(packets, 1000u);  // the loader looks at the cancel every few hundred frames
    // The seconds read so far are closed into samples, as at the end of a short file.
    EXPECT_EQ(frame.GetDocument().GetSampleCount(), (packets + 99) / 100);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - %1 (途中まで)").arg(path));
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(watcher.alive, 0);
}

TEST_F(FileOpenCommandTest, CutShortFileIsLoadedAndSaidInAWarningAfterTheLoad) {
    RecordedBoxes boxes;
    QByteArray bytes = SmallCapture({{100, 1}, {100, 2}, {101, 3}});
    bytes.chop(5);  // the third record ends early
    const QString path = Write(QStringLiteral("cut.pcap"), bytes);
    WaitDialogWatcher watcher;

    const LoadResult result = frame.GetView()->LoadFile(path, QString(), {});

    EXPECT_TRUE(result.ok);
    // The reason is libpcap's own wording, carried in the result and repeated in the box below.
    EXPECT_NE(result.cutShort.find("truncated dump file"), std::string::npos) << result.cutShort;
    // The incomplete third frame is not counted, though its record header is whole.
    EXPECT_EQ(frame.GetDocument().GetPacketCount(), 2u);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - %1 (途中まで)").arg(path));
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].title, QStringLiteral("Pelzwick Error"));
    EXPECT_EQ(boxes.calls[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes.calls[0].text.contains(QStringLiteral("2 フレーム")));
    EXPECT_TRUE(boxes.calls[0].text.contains(QString::fromStdString(result.cutShort)));
    EXPECT_EQ(watcher.alive, 0) << "the box comes after the progress window has gone";
}

}  // namespace
}  // namespace pelzwick

namespace pelzwick {
namespace {

// The file field takes one name as typed, or several in double quotes as the
// file dialog writes them.
TEST(FileLoadDialogNames, OneNameAsTypedOrSeveralQuoted) {
    // A space splits nothing in an unquoted name. Blanks before a quoted name are skipped, a
    // missing closing quote ends the name at the end of the text, and blanks alone give an empty
    // list.
    const struct {
        QString text;
        QStringList names;
    } cases[] = {
        {QStringLiteral("/tmp/a b.pcap"), {QStringLiteral("/tmp/a b.pcap")}},
        {QStringLiteral("\"/tmp/a b.pcap\" \"/tmp/c.pcap\""), {QStringLiteral("/tmp/a b.pcap"), QStringLiteral("/tmp/c.pcap")}},
        {QStringLiteral(" \"x.pcap\""), {QStringLiteral("x.pcap")}},
        {QStringLiteral("\"x.pcap\" \"y"), {QStringLiteral("x.pcap"), QStringLiteral("y")}},
        {QStringLiteral("   "), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitFileNames(c.text), c.names) << c.text.toStdString();
    }
    const QStringList two{QStringLiteral("/tmp/a b.pcap"), QStringLiteral("/tmp/c.pcap")};
    EXPECT_EQ(SplitFileNames(JoinFileNames(two)), two);
    // A single name is joined without quotes even when it holds a space, which matches how the
    // first case above is read back.
    EXPECT_EQ(JoinFileNames({QStringLiteral("/tmp/a b.pcap")}), QStringLiteral("/tmp/a b.pcap"));
}

// Several files chosen in the load dialog are one run; ファイルセットを開く fills the
// dialog with the ring of the chosen file; the progress window counts over
// the whole set and Cancel keeps what was read.
TEST_F(FileOpenCommandTest, ASetOfFilesLoadsAsOneRun) {
    RecordedBoxes boxes;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> all;
    QStringList ring;
    // Three files of 300 frames, three seconds each: 1000 to 1002, 1003 to 1005 and 1006 to 1008.
    // Sequence numbers run on from 0 to 899 across the files, so the set and the single file hold
    // the same stream.
    for (int file = 0; file < 3; ++file) {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> frames;
        for (int i = 0; i < 300; ++i) {
            frames.emplace_back(1000 + file * 3 + i / 100, static_cast<std::uint16_t>(file * 300 + i));
        }
        all.insert(all.end(), frames.begin(), frames.end());
        // The counter is padded to five digits, 00001 to 00003.
        ring.append(Write(QStringLiteral("ring_%1_20231114221320.pcap").arg(file + 1, 5, 10, QLatin1Char('0')),
                          SmallCapture(frames)));
    }
    const QString one = Write(QStringLiteral("one.pcap"), SmallCapture(all));
    RunSelection stream;
    stream.checkChecksum = true;
    stream.rtpCheck = true;
    stream.family = 2;
    stream.dstAddress = {10, 0, 0, 2};
    stream.dstPort = 5004;
    ASSERT_TRUE(frame.GetView()->LoadFile(one, QString(), stream).ok);
    // The bits of each second from the single file are the reference for the set loaded next.
    std::vector<std::int64_t> expected;
    for (std::size_t i = 0; i < frame.GetDocument().GetSampleCount(); ++i) {
        expected.push_back(frame.GetDocument().GetSample(i).GetBits());
    }

    // The menu command: a member chosen, the dialog shows the whole ring, oldest first.
    ASSERT_NE(frame.GetAction(kCmdFileOpenSet), nullptr);
    // Stands in for the file chooser, so none opens. It returns the middle member, which shows
    // that the ring is gathered in both directions from the chosen file.
    frame.GetView()->SetFileSetChooser([&](QWidget*) { return ring[1]; });
    WaitDialogWatcher watcher;
    LoadDialogDriver driver([&](CFileLoadDialog& dialog) {
        EXPECT_EQ(SplitFileNames(dialog.FileEdit()->text()), ring);
        CStreamSelector& s = *dialog.Selector();
        s.RtpBox()->click();
        s.SideRadio(StreamSide::Destination)->click();
        s.Ipv4Edit(StreamSide::Destination)->SetFields({10, 0, 0, 2});
        QTest::keyClicks(s.PortEdit(StreamSide::Destination), QStringLiteral("5004"));
        dialog.OkButton()->click();
    });
    EXPECT_TRUE(frame.ExecuteCommand(kCmdFileOpenSet));
    EXPECT_TRUE(driver.seen);
    EXPECT_TRUE(boxes.calls.empty());
    // The title names the first file of the ring, not the chosen one, and counts the other two.
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - %1 ほか 2 ファイル").arg(ring[0]));
    EXPECT_EQ(frame.GetDocument().GetPacketCount(), 900u);
    std::vector<std::int64_t> got;
    for (std::size_t i = 0; i < frame.GetDocument().GetSampleCount(); ++i) {
        got.push_back(frame.GetDocument().GetSample(i).GetBits());
    }
    // Compared second by second: neither a lost nor a doubled frame where one file ends and the
    // next begins would pass.
    EXPECT_EQ(got, expected);
    // One progress window for all three files, not one for each.
    EXPECT_EQ(watcher.shown, 1);
    EXPECT_EQ(watcher.lastPainted, QStringLiteral("100.00%ロードしました。"));

    // A file of no ring is said, and nothing is loaded.
    frame.GetView()->SetFileSetChooser([&](QWidget*) { return one; });
    // The command reports that it ran although nothing is loaded. The driver has already stopped
    // its timer, so a load dialog opened here would find nobody to answer it.
    EXPECT_TRUE(frame.ExecuteCommand(kCmdFileOpenSet));
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(frame.GetDocument().GetPacketCount(), 900u);

    // Cancelled as soon as the progress window shows: what was read stays.
    CancelOnShow canceller;
    qApp->installEventFilter(&canceller);
    const LoadResult cancelled = frame.GetView()->LoadFiles(ring, QString(), {});
    qApp->removeEventFilter(&canceller);
    EXPECT_TRUE(cancelled.ok);
    EXPECT_TRUE(cancelled.cancelled);
    // Fewer than the set's 900 frames, so the cancel took effect before the last file was
    // finished.
    EXPECT_LT(cancelled.frames, 900u);
    EXPECT_EQ(frame.GetDocument().GetPacketCount(), cancelled.frames);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - %1 ほか 2 ファイル (途中まで)").arg(ring[0]));
}

}  // namespace
}  // namespace pelzwick
