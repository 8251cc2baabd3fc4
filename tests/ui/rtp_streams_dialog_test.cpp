// The RTP stream list: the tool window over the sample capture, a double
// click that loads the file again following the chosen stream, and the
// option dialog's "一覧から選ぶ…" filling the stream selector from a scan.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QFile>
#include <QItemSelectionModel>

#include <algorithm>

#include "store/document.h"
#include "store/sample_series.h"
#include "ui/dialogs/file_load_dialog.h"
#include "ui/dialogs/stream_selector.h"
#include "ui/dialogs_fixture.h"
#include "ui/shell/commands.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/pelzwick_view.h"
#include "ui/toolwindows/rtp_analysis_dialog.h"
#include "ui/toolwindows/rtp_streams_dialog.h"
#include "ui/widgets/ipv4_address_edit.h"

namespace pelzwick {
namespace {

using testing::DialogsApp;
using testing::ModalDriver;
using testing::RecordedBoxes;

// The path is put together by literal concatenation at compile time, so PELZWICK_SOURCE_DIR has to
// be defined as a string literal.
const QString kSample = QStringLiteral(PELZWICK_SOURCE_DIR "/samples/sample.pcap");

// The frame is a member, so each test gets a new one, built after the suite set-up has called
// DialogsApp(). That order matters: Qt cannot construct a widget before the application object
// exists.
class RtpStreamsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DialogsApp(); }
    void SetUp() override { frame.show(); }

    CMainFrame frame;
};

// visualRect() answers in viewport coordinates, so the point is only right for events sent to
// list->viewport(), not to the list itself.
QPoint CellCentre(QTableView* list, int row) {
    return list->visualRect(list->model()->index(row, 0)).center();
}

TEST_F(RtpStreamsTest, DoubleClickLoadsTheFileAgainFollowingTheStream) {
    RecordedBoxes boxes;
    RunSelection plain;
    plain.checkChecksum = true;
    ASSERT_TRUE(frame.GetView()->LoadFile(kSample, QString(), plain).ok);
    ASSERT_EQ(frame.GetDocument().GetRtpSelector(), kSelectNone);

    ASSERT_TRUE(frame.ExecuteCommand(kCmdShowRtpStreams));
    CRtpStreamsDialog* window = frame.rtpStreamsDialog;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("RTPストリーム一覧"));
    QTableView* list = window->GetList();
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->columnCount(), 16);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(list->model()->index(0, 6).data().toString(), QStringLiteral("5998"));
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), QStringLiteral("2001:db8:5::1"));
    EXPECT_EQ(list->model()->index(1, 10).data().toString(), QStringLiteral("0"));  // restarts
    EXPECT_EQ(list->model()->index(1, 13).data().toString(), QStringLiteral("20.015"));
    EXPECT_FALSE(window->GetAnalyseButton()->isEnabled());

    // The IPv6 stream: the same file again, following it by its source.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QPoint cell = CellCentre(list, 1);
    ASSERT_TRUE(list->viewport()->rect().contains(cell));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell);
    QCoreApplication::processEvents();
    CPelzwickDoc& doc = frame.GetDocument();
    EXPECT_EQ(doc.GetRtpSelector(), kSelectSource);
    EXPECT_EQ(doc.GetRtpFamily(), kFamilyIPv6);
    EXPECT_EQ(doc.GetRtpPort(), 41000);
    EXPECT_EQ(doc.GetRtpAddress(), window->GetModel()->GetStreams()[1].key.src);
    EXPECT_EQ(doc.GetRtpSsrc(), std::optional<std::uint32_t>(0x6abc8eff));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Pelzwick - %1").arg(kSample));
    // Its packets are the followed ones now, and the list shows the new run.
    std::size_t followed = 0;
    for (std::size_t i = 0; i < doc.GetPacketCount(); ++i) followed += doc.GetPacket(i).GetRtpSeq() >= 0;
    EXPECT_EQ(followed, 3000u);
    EXPECT_EQ(list->model()->rowCount(), 2);

    // The button does the same for the selected row.
    list->selectRow(0);
    ASSERT_TRUE(window->GetAnalyseButton()->isEnabled());
    window->GetAnalyseButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(doc.GetRtpFamily(), kFamilyIPv4);
    EXPECT_EQ(doc.GetRtpPort(), 40000);
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(RtpStreamsTest, WithoutALoadedFileTheStreamIsProposedForTheNextStart) {
    RtpStreamSummary stream;
    stream.key.family = kFamilyIPv4;
    stream.key.src = {192, 168, 7, 9};
    stream.key.srcPort = 30000;
    // With no file loaded there is nothing to load again. The view keeps the stream as a proposal
    // and leaves the document's selector alone.
    frame.GetView()->AnalyseStream(stream);
    ASSERT_TRUE(frame.GetView()->GetProposedStream());
    EXPECT_EQ(frame.GetView()->GetProposedStream()->key.srcPort, 30000);
    EXPECT_EQ(frame.GetDocument().GetRtpSelector(), kSelectNone);

    CStreamSelector selector;
    // SelectStream() fills the widgets and Check() reads them back into a selection, so the values
    // below have made the round trip through the controls.
    selector.SelectStream(stream);
    EXPECT_TRUE(selector.RtpBox()->isChecked());
    EXPECT_TRUE(selector.ChecksumBox()->isChecked());
    EXPECT_EQ(selector.GetSide(), StreamSide::Source);
    const StreamCheck check = selector.Check(Ipv6FailureText::SideMessage);
    // The streamed part is evaluated only when the assertion fails, which is when a refusal is
    // there to be dereferenced.
    ASSERT_TRUE(check.ok) << static_cast<int>(check.refusal->kind);
    EXPECT_EQ(check.selection.srcPort, 30000);
    EXPECT_EQ(check.selection.family, kFamilyIPv4);
    // An IPv4 address occupies the first four bytes, so only these are compared. The outer
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ((std::array<std::uint8_t, 4>{check.selection.srcAddress[0], check.selection.srcAddress[1], check.selection.srcAddress[2],
                                           check.selection.srcAddress[3]}),
              (std::array<std::uint8_t, 4>{192, 168, 7, 9}));
    EXPECT_EQ(check.selection.rtpClockRate, kDefaultRtpClockRate);
}

TEST_F(RtpStreamsTest, LoadDialogPicksAStreamFromAScanOfItsFile) {
    RecordedBoxes boxes;
    bool picked = false;
    // Both drivers are set up before OpenFileDialog(), which blocks until its dialog closes. The
    // pick dialog opens while the load dialog is still being filled.
    ModalDriver<CRtpStreamPickDialog> pick([&](CRtpStreamPickDialog& dialog) {
        ASSERT_EQ(dialog.GetList()->model()->rowCount(), 2);
        dialog.ChooseRow(1);
        picked = true;
    });
    ModalDriver<CFileLoadDialog> fill([&](CFileLoadDialog& dialog) {
        dialog.FileEdit()->setText(kSample);
        dialog.Selector()->ClockRateEdit()->setText(QStringLiteral("16000"));
        ASSERT_TRUE(dialog.Selector()->PickButton()->isVisible());
        // The edits are checked straight after this call, so the pick dialog must have opened,
        // been answered and closed by the time click() returns.
        dialog.Selector()->PickButton()->click();
        // Scan only: the document still holds no run.
        EXPECT_EQ(frame.GetDocument().GetPacketCount(), 0u);
        EXPECT_EQ(dialog.Selector()->Ipv6Edit(StreamSide::Source)->text(), QStringLiteral("2001:db8:5::1"));
        EXPECT_EQ(dialog.Selector()->PortEdit(StreamSide::Source)->text(), QStringLiteral("41000"));
        EXPECT_EQ(dialog.Selector()->SsrcEdit()->text(), QStringLiteral("0x6abc8eff"));
        dialog.accept();
    });
    frame.GetView()->OpenFileDialog(QString());
    // A failed ASSERT inside a driver's lambda leaves only the lambda. These flags show that the
    // drivers ran; picked is set last, after the row was chosen.
    EXPECT_TRUE(fill.seen);
    EXPECT_TRUE(picked);

    // A clock rate out of range is refused at OK.
    CStreamSelector selector;
    selector.ClockRateEdit()->setText(QStringLiteral("0"));
    EXPECT_FALSE(selector.Check(Ipv6FailureText::SideMessage).ok);
    selector.ClockRateEdit()->setText(QStringLiteral("90000"));
    EXPECT_EQ(selector.Check(Ipv6FailureText::SideMessage).selection.rtpClockRate, 90000u);
}

}  // namespace
}  // namespace pelzwick

namespace pelzwick {
namespace {

// The RTP stream analysis window over the sample's followed stream (4 lost,
// 2 duplicated, 2 reordered, the numbers wrapping past 65535): one row a
// packet, F3 from problem to problem, the table as CSV, opened from the
// stream list and by a double click in the RTP graph.
TEST_F(RtpStreamsTest, AnalysisWindowListsTheFollowedStreamsPackets) {
    RecordedBoxes boxes;
    RunSelection follow;
    follow.checkChecksum = true;
    follow.rtpCheck = true;
    follow.dstAddress = {10, 0, 0, 2};
    follow.dstPort = 5004;
    ASSERT_TRUE(frame.GetView()->LoadFile(kSample, QString(), follow).ok);

    ASSERT_TRUE(frame.ExecuteCommand(kCmdShowRtpStreams));
    frame.rtpStreamsDialog->GetPacketsButton()->click();
    CRtpAnalysisDialog* window = frame.rtpAnalysisDialog;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("RTPストリーム解析 SSRC 0x"))) << window->windowTitle().toStdString();
    const auto& rows = window->GetModel()->GetRows();
    ASSERT_EQ(rows.size(), 5998u);  // the stream's packets, as the stream list counts them
    // The rows carry what the run's sequence analysis counted in its seconds.
    const RtpPacketTotals totals = SumRtpProblems(rows);
    RtpPacketTotals perSecond;
    CPelzwickDoc& doc = frame.GetDocument();
    for (std::size_t i = 0; i < doc.GetSampleCount(); ++i) {
        const auto counts = doc.GetSample(i).GetRtpCounts();
        if (!counts) {
            continue;
        }
        if ((*counts)[0] < 0) {
            ++perSecond.silentSeconds;
            continue;
        }
        perSecond.lost += static_cast<std::uint64_t>((*counts)[0]);
        perSecond.duplicated += static_cast<std::uint64_t>((*counts)[1]);
        perSecond.reordered += static_cast<std::uint64_t>((*counts)[2]);
    }
    perSecond.restarts = doc.GetRtpRestarts();
    perSecond.ssrcChanges = doc.GetRunNotes().followedSsrcs.size() - 1;
    perSecond.jumps = totals.jumps;
    EXPECT_EQ(totals, perSecond);
    EXPECT_EQ(totals.lost, 4u);
    EXPECT_EQ(totals.duplicated, 2u);
    EXPECT_EQ(totals.reordered, 2u);
    EXPECT_TRUE(window->GetNote()->text().contains(QStringLiteral("ロス 4、重複 2、入替 2、リスタート 0、無音 0 秒")))
        << window->GetNote()->text().toStdString();

    // The jitter column is J as of each packet (RFC 3550), known for every
    // row: its largest and its mean after the first packet are tshark's
    // "Max Jitter" 4.847 and "Mean Jitter" 0.160 ms for the stream
    // (tshark -z rtp,streams), which J at the ends of the seconds is not.
    double largest = 0.0, sum = 0.0;
    std::set<double> values;
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const std::optional<double> jitter = window->GetModel()->JitterOf(row);
        ASSERT_TRUE(jitter) << row;
        largest = std::max(largest, *jitter);
        sum += row > 0 ? *jitter : 0.0;
        values.insert(*jitter);
        EXPECT_EQ(window->GetModel()->Text(row, CRtpPacketModel::kJitter), QString::number(*jitter, 'f', 3));
    }
    EXPECT_NEAR(largest, 4.847, 0.0005);
    EXPECT_NEAR(sum / static_cast<double>(rows.size() - 1), 0.160, 0.0005);
    EXPECT_GT(values.size(), 1000u);  // not one value a second (120 seconds)

    // F3 walks the problems in order and wraps.
    std::vector<int> visited;
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(window, Qt::Key_F3);
        const QModelIndexList selected = window->GetList()->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        visited.push_back(selected[0].row());
    }
    EXPECT_TRUE(std::is_sorted(visited.begin(), visited.begin() + 8));
    EXPECT_EQ(visited[8], visited[0]);
    for (int row : visited) {
        EXPECT_NE(rows[static_cast<std::size_t>(row)].problems, 0);
        EXPECT_FALSE(window->GetModel()->Text(row, CRtpPacketModel::kStatus).isEmpty());
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("rtp.csv");
    QString error;
    ASSERT_TRUE(window->WriteCsv(path, &error)) << error.toStdString();
    QFile csv(path);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5999);
    EXPECT_EQ(lines[0], "packet,arrival,seq,delta_ms,jitter_ms,status");
    EXPECT_EQ(lines.filter("duplicate").size(), 2);
    EXPECT_EQ(lines.filter("reordered").size(), 2);
    EXPECT_FALSE(window->WriteCsv(dir.filePath("missing/rtp.csv"), &error));
    EXPECT_FALSE(error.isEmpty());
    window->hide();

    // A double click in the RTP graph opens it at that second.
    CPelzwickView* view = frame.GetView();
    PostCommand(view, kCmdModeChange, kModeRtp);
    QCoreApplication::sendPostedEvents();
    const QPoint column(view->GetLayout().right - 60, 200);
    QTest::mouseDClick(view, Qt::LeftButton, {}, column);
    EXPECT_TRUE(window->isVisible());
    const QModelIndexList selected = window->GetList()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    const std::int64_t second = frame.GetDocument().GetSample(60).GetTime();
    EXPECT_EQ(rows[static_cast<std::size_t>(selected[0].row())].arrival.seconds, second);
    window->hide();
}

}  // namespace
}  // namespace pelzwick
