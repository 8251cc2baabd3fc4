#include "ui/toolwindows/capture_data_dialog.h"

#include <QTest>
#include <QTableView>

#include <gtest/gtest.h>

#include "tools_fixture.h"

namespace pelzwick::test {
namespace {

class CaptureDataTest : public ::testing::Test {
protected:
    // Adds samples for the seconds from..to (oldest first, so the newest
    // ends at index 0), with bits = 100 * second offset.
    void AddSeconds(int from, int to) {
        for (int s = from; s <= to; ++s) {
            h.doc.AddSample(CTrafficRecord(kDay + s, 100 * s));
        }
    }
    QString Cell(int row, int column) const { return dialog.GetModel()->CellText(row, column); }
    QString Time(int second) const { return QString::fromStdString(FormatTime(kDay + second, kDateTimeFormat)); }

    ToolHarness h;
    CCaptureDataDialog dialog{h.Host()};
};

// The columns are the series' in the samples table's order.
TEST_F(CaptureDataTest, LeftAlignedColumnsWithTheirHeaders) {
    const QStringList expected = {"時刻", "ビットレート[bps]", "checksum エラー(IP)", "checksum エラー(ICMP)",
                                  "checksum エラー(UDP)", "checksum エラー(TCP)", "RTP パケットロス",
                                  "RTP パケット重複", "RTP パケット入替", "RTP ジッター[ms]",
                                  "RTP 最大間隔[ms]", "ドロップ数", "ピークレート[bps]"};
    ASSERT_EQ(dialog.GetModel()->columnCount(), expected.size());
    for (int c = 0; c < expected.size(); ++c) {
        EXPECT_EQ(dialog.GetModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), expected[c]);
    }
    EXPECT_EQ(dialog.windowTitle(), "キャプチャーデータ");
}

TEST_F(CaptureDataTest, NewSecondsGoOnTopAndListedOnesAreRewritten) {
    AddSeconds(0, 2);
    dialog.RefreshList(&h.doc);
    ASSERT_EQ(dialog.GetModel()->rowCount(), 3);
    EXPECT_EQ(dialog.GetListedCount(), 3u);
    EXPECT_EQ(Cell(0, 0), Time(2));
    EXPECT_EQ(Cell(2, 0), Time(0));

    // The three listed seconds keep filling, then two new ones arrive.
    const ChecksumErrors errors{1, 2, 3, 4};
    for (std::uint32_t i = 0; i < 3; ++i) {
        h.doc.AddToSample(i, 7, &errors);
    }
    AddSeconds(3, 4);
    dialog.RefreshList(&h.doc);

    ASSERT_EQ(dialog.GetModel()->rowCount(), 5);
    EXPECT_EQ(dialog.GetListedCount(), 5u);
    const int seconds[] = {4, 3, 2, 1, 0};
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const int s = seconds[row];
        EXPECT_EQ(Cell(row, 0), Time(s));
        const bool old = row >= 2;
        EXPECT_EQ(Cell(row, 1), QString::number(100 * s + (old ? 7 : 0)));
        EXPECT_EQ(Cell(row, 2), old ? "1" : "0");
        EXPECT_EQ(Cell(row, 5), old ? "4" : "0");
    }
}

TEST_F(CaptureDataTest, OnlyTheSixtyNewestListedRowsAreRewritten) {
    AddSeconds(0, 99);
    dialog.RefreshList(&h.doc);
    for (std::uint32_t i = 0; i < 100; ++i) {
        h.doc.AddToSample(i, 1, nullptr);
    }
    AddSeconds(100, 104);
    dialog.RefreshList(&h.doc);

    ASSERT_EQ(dialog.GetModel()->rowCount(), 105);
    // Rows 5..64 were rewritten from the document, rows 65..104 still show
    // what they were listed with.
    for (int row = 5; row < 105; ++row) {
        const int s = 104 - row;
        ASSERT_EQ(Cell(row, 1), QString::number(100 * s + (row < 65 ? 1 : 0))) << "row " << row;
    }
}

TEST_F(CaptureDataTest, RtpCellsShowCountsOrDashOnlyWithAStreamSelected) {
    AddSeconds(0, 1);
    h.doc.StoreRtpCounts(static_cast<std::int32_t>(kDay), -1, 2, 0);
    dialog.RefreshList(&h.doc);
    for (int c = 6; c <= 8; ++c) {
        EXPECT_EQ(Cell(0, c), "");
        EXPECT_EQ(Cell(1, c), "");
    }

    h.doc.SetRtpSelector(kSelectSource);
    dialog.RefreshList(&h.doc);  // rewrites both rows, now with RTP texts
    EXPECT_EQ(Cell(0, 6), "-");  // no RTP block yet
    EXPECT_EQ(Cell(0, 7), "-");
    EXPECT_EQ(Cell(0, 8), "-");
    EXPECT_EQ(Cell(1, 6), "-");  // lost -1: the range was empty
    EXPECT_EQ(Cell(1, 7), "2");
    EXPECT_EQ(Cell(1, 8), "0");
}

// An Ethernet / IPv4 / UDP / RTP frame to port 4 of 0.0.0.0 at `micros`
// into second kDay + second, fed to the document's stream register as a
// packet of the followed stream.
void FeedFollowed(CPelzwickDoc& doc, int second, std::int32_t micros, std::uint32_t timestamp) {
    std::vector<std::uint8_t> f(14 + 20 + 8 + 12, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[17] = static_cast<std::uint8_t>(f.size() - 14);
    f[23] = 17;
    f[37] = 4;   // destination port 4
    f[39] = 20;  // UDP length
    f[42] = 0x80;
    for (int i = 0; i < 4; ++i) f[46 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
    const CaptureHeader header{static_cast<std::uint32_t>(kDay + second), micros, static_cast<std::uint32_t>(f.size()),
                               static_cast<std::uint32_t>(f.size())};
    CPacketInfo info(&header, f, static_cast<std::int32_t>(f.size()));
    info.Decode();
    const std::array<std::uint8_t, 4> address{};
    info.MatchRtpStream(address, 4, kSelectDestination, kFamilyIPv4);
    ASSERT_GE(info.GetRtpSeq(), 0);
    doc.GetRtpStreams().FeedFrame(info, f);
}

TEST_F(CaptureDataTest, JitterColumnsShowTheFollowedStreamOfJudgedSeconds) {
    AddSeconds(0, 2);
    h.doc.SetRtpSelector(kSelectDestination);
    // Second 0: two packets 20 ms apart; second 1: one 45 ms later for 20 ms
    // of timestamps; second 2 holds a packet but is not judged yet.
    FeedFollowed(h.doc, 0, 950'000, 0);
    FeedFollowed(h.doc, 0, 970'000, 160);
    FeedFollowed(h.doc, 1, 15'000, 320);
    FeedFollowed(h.doc, 2, 35'000, 480);
    h.doc.StoreRtpCounts(static_cast<std::int32_t>(kDay), 0, 0, 0);
    h.doc.StoreRtpCounts(static_cast<std::int32_t>(kDay + 1), 0, 0, 0);
    dialog.RefreshList(&h.doc);
    const int jitter = CaptureDataModel::kJitterColumn;
    const int delta = CaptureDataModel::kMaxDeltaColumn;
    EXPECT_EQ(Cell(2, jitter), "0.000");
    EXPECT_EQ(Cell(2, delta), "20.000");
    EXPECT_EQ(Cell(1, jitter), "1.562");  // 25 / 16
    EXPECT_EQ(Cell(1, delta), "45.000");
    EXPECT_EQ(Cell(0, jitter), "-");  // not judged yet
    EXPECT_EQ(Cell(0, delta), "-");

    // Once judged, the rewrite shows it (a second after the packet before).
    h.doc.StoreRtpCounts(static_cast<std::int32_t>(kDay + 2), 0, 0, 0);
    dialog.RefreshList(&h.doc);
    EXPECT_EQ(Cell(0, delta), "1020.000");

    // Without a followed stream the cells stay empty.
    CCaptureDataDialog plain{h.Host()};
    h.doc.SetRtpSelector(kSelectNone);
    plain.RefreshList(&h.doc);
    EXPECT_EQ(plain.GetModel()->CellText(1, jitter), "");
}

TEST_F(CaptureDataTest, TitleSaysWhichLinkTypeWasNotDecoded) {
    dialog.RefreshList(&h.doc);
    EXPECT_EQ(dialog.windowTitle(), "キャプチャーデータ");
    RunNotes notes;
    notes.undecodedLinkType = 105;
    h.doc.SetRunNotes(notes);
    dialog.RefreshList(&h.doc);
    EXPECT_EQ(dialog.windowTitle(), "キャプチャーデータ - リンクタイプ 105 のフレームはデコードしていません");
}

TEST_F(CaptureDataTest, BitsPastThirtyTwoBitsAreShownExactly) {
    h.doc.AddSample(CTrafficRecord(kDay, 2147483647));
    h.doc.AddSample(CTrafficRecord(kDay + 1, 10'000'000'008LL));  // a full 10 Gbit/s second
    dialog.RefreshList(&h.doc);
    EXPECT_EQ(Cell(0, 1), "10000000008");
    EXPECT_EQ(Cell(1, 1), "2147483647");
}

TEST_F(CaptureDataTest, AShorterRunThanListedIsListedAfresh) {
    // The next run's first tick can come before its run-start clear.
    AddSeconds(0, 9);
    dialog.RefreshList(&h.doc);
    h.doc.ResetRun();
    AddSeconds(50, 52);
    dialog.RefreshList(&h.doc);
    ASSERT_EQ(dialog.GetModel()->rowCount(), 3);
    EXPECT_EQ(Cell(0, 0), Time(52));
    EXPECT_EQ(Cell(2, 0), Time(50));
}

TEST_F(CaptureDataTest, ActivationHidesColumnsTheRunDoesNotFillAndLists) {
    AddSeconds(0, 4);
    QTableView* list = dialog.GetList();
    h.doc.SetCheckChecksum(0);
    dialog.ShowFromCommand();
    EXPECT_EQ(dialog.GetModel()->rowCount(), 5);
    // The time and the two rates are always there.
    for (int c = 0; c < CaptureDataModel::kColumnCount; ++c) {
        EXPECT_EQ(list->isColumnHidden(c), c >= 2 && c != CaptureDataModel::ColumnOf("peak")) << "column " << c;
    }
    h.doc.SetCheckChecksum(1);
    h.doc.SetRtpSelector(kSelectDestination);
    h.doc.SetLiveRun(true);
    dialog.ShowFromCommand();
    for (int c = 0; c < CaptureDataModel::kColumnCount; ++c) {
        EXPECT_FALSE(list->isColumnHidden(c)) << "column " << c;
        EXPECT_GT(list->columnWidth(c), 0);
    }
    dialog.hide();
}

TEST_F(CaptureDataTest, LiveRunsListTheDropsOfEachSecond) {
    QTableView* list = dialog.GetList();
    h.doc.SetLiveRun(true);
    // A live second counts its drops from the start; a file's seconds do not.
    for (int s = 0; s < 3; ++s) {
        CTrafficRecord sample(kDay + s, 800);
        sample.CountDrops();
        h.doc.AddSample(sample);
    }
    h.doc.AddCaptureDrops(static_cast<std::int32_t>(kDay + 1), 40, 2);
    dialog.RefreshList(&h.doc);
    EXPECT_FALSE(list->isColumnHidden(CaptureDataModel::kDropsColumn));
    EXPECT_EQ(Cell(0, CaptureDataModel::kDropsColumn), "0");
    EXPECT_EQ(Cell(1, CaptureDataModel::kDropsColumn), "42");
    // Counted a second later, when the worker reads the counters: the row
    // already listed is rewritten.
    // The program's own drops count as well.
    h.doc.AddCaptureDrops(static_cast<std::int32_t>(kDay + 2), 7, 0, 3);
    dialog.RefreshList(&h.doc);
    EXPECT_EQ(Cell(0, CaptureDataModel::kDropsColumn), "10");

    h.doc.ResetRun();
    AddSeconds(0, 1);
    dialog.RefreshList(&h.doc);
    EXPECT_TRUE(list->isColumnHidden(CaptureDataModel::kDropsColumn));
    EXPECT_EQ(Cell(0, CaptureDataModel::kDropsColumn), "");
}

TEST_F(CaptureDataTest, RedrawCommandRefreshesAndClearListEmpties) {
    AddSeconds(0, 2);
    SendCommand(&dialog, kCmdRedraw, 0);
    EXPECT_EQ(dialog.GetModel()->rowCount(), 3);
    dialog.ClearList();
    EXPECT_EQ(dialog.GetModel()->rowCount(), 0);
    EXPECT_EQ(dialog.GetListedCount(), 0u);
    SendCommand(&dialog, kCmdRedraw, 0);
    EXPECT_EQ(dialog.GetModel()->rowCount(), 3);
}

class CaptureDataMarkTest : public CaptureDataTest {
protected:
    void SetUp() override {
        AddSeconds(0, 9);
        dialog.ShowFromCommand();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        h.Posted();
        h.view.commands.clear();
    }
    void TearDown() override { dialog.hide(); }

    QPoint RowPoint(int row) const {
        QTableView* list = dialog.GetList();
        return list->visualRect(dialog.GetModel()->index(row, 0)).center();
    }
    void Click(Qt::MouseButton button, int row) {
        QTest::mouseClick(dialog.GetList()->viewport(), button, {}, RowPoint(row));
    }
    void Key(Qt::Key key) { QTest::keyClick(dialog.GetList(), key); }
    std::size_t Redraws() {
        const auto& posted = h.Posted();
        return static_cast<std::size_t>(std::count(posted.begin(), posted.end(), kCmdRedraw));
    }
};

TEST_F(CaptureDataMarkTest, ClickMarksTheRowsSecondAndRightClickClears) {
    Click(Qt::LeftButton, 3);
    EXPECT_EQ(h.state.GetMarkedSample(), 7);  // the graph marks index 10 - 7 = 3
    EXPECT_EQ(Redraws(), 1u);

    Click(Qt::LeftButton, 3);  // same mark: no redraw
    EXPECT_EQ(Redraws(), 1u);

    Click(Qt::RightButton, 3);
    EXPECT_EQ(h.state.GetMarkedSample(), 0);
    EXPECT_EQ(Redraws(), 2u);
}

TEST_F(CaptureDataMarkTest, ArrowKeysMarkTheRowTheyMoveTo) {
    Key(Qt::Key_Down);  // nothing selected: row 0
    EXPECT_EQ(h.state.GetMarkedSample(), 10);
    Click(Qt::LeftButton, 3);
    Key(Qt::Key_Down);
    EXPECT_EQ(h.state.GetMarkedSample(), 6);  // row 4
    Key(Qt::Key_Up);
    EXPECT_EQ(h.state.GetMarkedSample(), 7);  // back to row 3

    Click(Qt::LeftButton, 0);
    Key(Qt::Key_Up);  // stays on row 0
    EXPECT_EQ(h.state.GetMarkedSample(), 10);

    Click(Qt::LeftButton, 9);
    Key(Qt::Key_Down);  // stays on the last row
    EXPECT_EQ(h.state.GetMarkedSample(), 1);
}

TEST_F(CaptureDataMarkTest, ResizeKeepsTheListEightPixelsInside) {
    dialog.resize(500, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.GetList()->geometry(), QRect(8, 8, 484, 284));
}

}  // namespace
}  // namespace pelzwick::test
