/*
 * Tests the two tool windows that list a document's packets a thousand to a page, one with
 * checksum verdicts and one with RTP sequence numbers. The usual path is to put synthetic packets
 * into the harness's document, have the dialog rebuild its pages, and read the result from its
 * selector, model and title. The rebuild between the first two matters, because the windows do not
 * follow the document by themselves. Other tests cover the text helpers, the refresh on show and
 * on activation, the layout, and the search for the next NG packet with its wrap-around.
 */
#include "ui/toolwindows/packet_page_dialog.h"

#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTableView>

#include <gtest/gtest.h>

#include "frame_builder.h"
#include "tools_fixture.h"

namespace pelzwick::test {
namespace {

using namespace pelzwick::framegen;

// A packet with only a time stamp (no frame): verdicts "-", no RTP number.
CPacketInfo StampOnly(std::uint32_t seconds, std::int32_t microseconds) {
    // Both lengths are zero to agree with the empty bytes and the size 0 passed along with the
    // header.
    CaptureHeader header{seconds, microseconds, 0, 0};
    return CPacketInfo(&header, {}, 0);
}

// Builds the frame's bytes and decodes them, so the verdicts come from real decoding. With a port
// given, the packet is also matched against an RTP stream by destination, after the decoding and
// before the frame is released. Without one the match is left out.
CPacketInfo Decoded(const Frame& frame, std::optional<std::uint16_t> rtpPort = std::nullopt) {
    const std::vector<std::uint8_t> bytes = BuildFrame(frame);
    const CaptureHeader header{static_cast<std::int32_t>(kDay), 0, static_cast<std::uint32_t>(bytes.size()),
                               static_cast<std::uint32_t>(bytes.size())};
    CPacketInfo packet(&header, bytes, static_cast<std::int32_t>(bytes.size()));
    packet.Decode();
    if (rtpPort) {
        // Must equal the destination that a default Ipv4{} carries: the callers set no address,
        // and a mismatch would leave their RTP packets without a sequence number.
        const auto dst = Ip4(192, 168, 0, 2);
        packet.MatchRtpStream(dst, *rtpPort, kSelectDestination, kFamilyIPv4);
    }
    packet.ReleaseFrame();
    return packet;
}

// Packet i is stamped i seconds after kDay and i microseconds, so a time text tells which packet a
// row shows. The count starts at 0 again in each call, so a second call repeats the stamps of the
// first.
void AddPackets(CPelzwickDoc& doc, int count) {
    for (int i = 0; i < count; ++i) {
        doc.AddPacket(StampOnly(static_cast<std::int32_t>(kDay + i), i));
    }
}

TEST(PacketPageTexts, LabelsTimesAndSequenceNumbers) {
    // The page index is 0-based and the packet numbers are 1-based: page 2 starts at 2 * 1000 + 1
    // = 2001.
    EXPECT_EQ(PacketPageLabel(0), "No. 1 - 1000");
    EXPECT_EQ(PacketPageLabel(2), "No. 2001 - 3000");
    EXPECT_EQ(PacketPageCount(0), 1u);
    EXPECT_EQ(PacketPageCount(999), 1u);
    // A full page is followed by an empty one: the count is packets / 1000 + 1, so 999 gives 1,
    // 1000 gives 2 and 2500 gives 3. An empty store still has one page.
    EXPECT_EQ(PacketPageCount(1000), 2u);
    EXPECT_EQ(PacketPageCount(2500), 3u);
    // TZ=Asia/Tokyo for the tests.
    EXPECT_EQ(PacketTimeText({0, 34}), "1970/01/01 09:00:00.000034");
    // The largest microsecond value stays within its second; nothing is rounded up.
    EXPECT_EQ(PacketTimeText({0, 999999}), "1970/01/01 09:00:00.999999");
    EXPECT_EQ(RtpSeqText(0), "0x0000");
    EXPECT_EQ(RtpSeqText(0x1a), "0x001a");
    EXPECT_EQ(RtpSeqText(65535), "0xffff");
    // A negative value means no sequence number. It has to stay distinct from 65535, which is a
    // valid one, so the number cannot be narrowed to 16 bits before this check.
    EXPECT_EQ(RtpSeqText(-1), "-");
}

class PacketPageTest : public ::testing::Test {
protected:
    // Declared before the dialogs because their initialisers call h.Host(). Members are destroyed
    // in reverse order, so the harness also outlives both windows.
    ToolHarness h;
    CCheckSumDialog checkSum{h.Host()};
    CRTPCheckDialog rtpCheck{h.Host()};
};

// The first two columns are common to both windows. From column 2 on they differ, which is why the
// tests below read verdicts from 2 to 5 and the sequence number from 2.
TEST_F(PacketPageTest, ColumnsAndTitles) {
    EXPECT_EQ(checkSum.windowTitle(), "CheckSum");
    EXPECT_EQ(rtpCheck.windowTitle(), "RTPチェック");
    const QStringList sum = {"No.", "時刻", "IP", "ICMP", "UDP", "TCP"};
    const QStringList rtp = {"No.", "時刻", "シーケンス番号"};
    ASSERT_EQ(checkSum.GetModel()->columnCount(), sum.size());
    ASSERT_EQ(rtpCheck.GetModel()->columnCount(), rtp.size());
    for (int c = 0; c < sum.size(); ++c) {
        EXPECT_EQ(checkSum.GetModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), sum[c]);
    }
    for (int c = 0; c < rtp.size(); ++c) {
        EXPECT_EQ(rtpCheck.GetModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), rtp[c]);
    }
}

TEST_F(PacketPageTest, PagesAndRowsForStoreSizes) {
    struct Case {
        int packets;
        QStringList labels;
        std::vector<int> rowsPerPage;
    };
    const Case cases[] = {
        {0, {"No. 1 - 1000"}, {0}},
        {1000, {"No. 1 - 1000", "No. 1001 - 2000"}, {1000, 0}},
        {2500, {"No. 1 - 1000", "No. 1001 - 2000", "No. 2001 - 3000"}, {1000, 1000, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packets);
        // Empties the store between cases; otherwise the third case would count the 1000 packets
        // of the second on top of its own 2500.
        h.doc.ResetRun();
        AddPackets(h.doc, c.packets);
        checkSum.RebuildPages();
        QComboBox* pages = checkSum.GetPageSelector();
        ASSERT_EQ(pages->count(), c.labels.size());
        for (int p = 0; p < pages->count(); ++p) {
            EXPECT_EQ(pages->itemText(p), c.labels[p]);
        }
        EXPECT_EQ(pages->currentIndex(), 0);
        for (int p = 0; p < pages->count(); ++p) {
            // Page 0 is already current after the rebuild, so this changes nothing for p = 0 and
            // the rows checked there are the ones RebuildPages listed.
            pages->setCurrentIndex(p);  // as the user picks it
            const PacketPageModel* model = checkSum.GetModel();
            ASSERT_EQ(model->rowCount(), c.rowsPerPage[static_cast<std::size_t>(p)]) << "page " << p;
            if (model->rowCount() > 0) {
                // For 2500 packets and p = 2 there are 500 rows, so first is 2001 and last is
                // 2500. Packet 2500 has index 2499, hence last - 1 in its time stamp.
                const int first = 1000 * p + 1;
                const int last = first + model->rowCount() - 1;
                EXPECT_EQ(model->CellText(0, 0), QString::number(first));
                EXPECT_EQ(model->CellText(model->rowCount() - 1, 0), QString::number(last));
                EXPECT_EQ(model->CellText(model->rowCount() - 1, 1),
                          PacketTimeText({static_cast<std::uint32_t>(kDay + last - 1), last - 1}));
            }
        }
    }
}

// Packets dropped to stay within the packet memory: their pages are left
// out, the page of the first kept packet lists from it on, and the title
// says how many are not kept.
TEST_F(PacketPageTest, DroppedPacketsAreSaidAndTheirPagesLeftOut) {
    h.doc.SetPacketMemory(1);  // two blocks of 4096 are kept
    // That makes 12298 packets, of which 8193 to 12298 are kept.
    AddPackets(h.doc, 3 * 4096 + 10);  // four blocks: the first two are dropped
    checkSum.RebuildPages();
    EXPECT_EQ(checkSum.windowTitle(), "CheckSum (先頭の 8192 パケットはメモリの上限のため保持していません)");
    QComboBox* pages = checkSum.GetPageSelector();
    // The first kept index, 8192, lies on page 8192 / 1000 = 8, and the last page is 12298 / 1000
    // = 12, which leaves pages 8 to 12. A selector index is therefore not a page number here:
    // entry 0 stands for page 8.
    ASSERT_EQ(pages->count(), 5);  // No. 8001 - 9000 to No. 12001 - 13000
    EXPECT_EQ(pages->itemText(0), "No. 8001 - 9000");
    EXPECT_EQ(pages->itemText(4), "No. 12001 - 13000");
    const PacketPageModel* model = checkSum.GetModel();
    // The first page is cut at its start, not shifted: it lists 8193 to 9000, 808 rows. The next
    // page is full again.
    ASSERT_EQ(model->rowCount(), 9000 - 8192);
    EXPECT_EQ(model->CellText(0, 0), "8193");
    EXPECT_EQ(model->CellText(0, 1), PacketTimeText({static_cast<std::int32_t>(kDay + 8192), 8192}));
    pages->setCurrentIndex(1);
    EXPECT_EQ(model->rowCount(), 1000);
    EXPECT_EQ(model->CellText(0, 0), "9001");

    h.doc.ResetRun();
    AddPackets(h.doc, 3);
    // The title is brought up to date by the rebuild as well, so the note on dropped packets goes
    // once nothing is missing.
    checkSum.RebuildPages();
    EXPECT_EQ(checkSum.windowTitle(), "CheckSum");
}

TEST_F(PacketPageTest, VerdictTexts) {
    h.doc.AddPacket(Decoded({.network = Ipv4{}, .transport = Tcp{}}));
    h.doc.AddPacket(Decoded({.network = Ipv4{}, .transport = Udp{.checksum = Checksum::Corrupt()}}));
    // A UDP checksum covers the whole datagram, so a first fragment alone cannot be judged and
    // gets a text of its own instead of OK or NG.
    h.doc.AddPacket(Decoded({.network = Ipv4{.moreFragments = true}, .transport = Udp{}}));
    // A bad IP header checksum does not keep the layer above from being judged: ICMP still reads
    // OK.
    h.doc.AddPacket(Decoded({.network = Ipv4{.checksum = Checksum::Corrupt()}, .transport = IcmpEcho{}}));
    checkSum.RebuildPages();
    const PacketPageModel* model = checkSum.GetModel();
    ASSERT_EQ(model->rowCount(), 4);
    const QStringList expected[] = {
        {"OK", "-", "-", "OK"},
        {"OK", "-", "NG", "-"},
        {"OK", "-", "Fragment", "-"},
        {"NG", "OK", "-", "-"},
    };
    for (int row = 0; row < 4; ++row) {
        for (int layer = 0; layer < 4; ++layer) {
            // Skips the number and time columns; layers 0 to 3 are IP, ICMP, UDP and TCP.
            EXPECT_EQ(model->CellText(row, 2 + layer), expected[row][layer]) << "row " << row << " layer " << layer;
        }
    }
}

// The title names the SSRCs the run followed once the pages are rebuilt.
TEST_F(PacketPageTest, RtpCheckTitleNamesTheFollowedSsrcs) {
    RunNotes notes;
    notes.followedSsrcs = {0x89025cc1};
    h.doc.SetRunNotes(notes);
    rtpCheck.RebuildPages();
    EXPECT_EQ(rtpCheck.windowTitle(), "RTPチェック - SSRC 0x89025cc1");
    notes.followedSsrcs.push_back(0x0000000a);  // a sender restart
    h.doc.SetRunNotes(notes);
    rtpCheck.RebuildPages();
    // The SSRCs appear in the order of the list, padded to eight hex digits, so 10 reads
    // 0x0000000a.
    EXPECT_EQ(rtpCheck.windowTitle(), "RTPチェック - SSRC 0x89025cc1, 0x0000000a");
    // Resetting the run drops its notes too, and the title falls back to the plain name.
    h.doc.ResetRun();
    rtpCheck.RebuildPages();
    EXPECT_EQ(rtpCheck.windowTitle(), "RTPチェック");
    checkSum.RebuildPages();
    EXPECT_EQ(checkSum.windowTitle(), "CheckSum");
}

TEST_F(PacketPageTest, SequenceNumbersOfTheSelectedStream) {
    h.doc.AddPacket(Decoded({.network = Ipv4{}, .transport = Udp{.dstPort = 5004, .rtp = Rtp{.sequence = 0}}}, 5004));
    h.doc.AddPacket(
        Decoded({.network = Ipv4{}, .transport = Udp{.dstPort = 5004, .rtp = Rtp{.sequence = 65535}}}, 5004));
    // Carries RTP with sequence 9 but goes to port 6000 while the stream asked for is on 5004, so
    // its row shows "-".
    h.doc.AddPacket(Decoded({.network = Ipv4{}, .transport = Udp{.dstPort = 6000, .rtp = Rtp{.sequence = 9}}}, 5004));
    rtpCheck.RebuildPages();
    const PacketPageModel* model = rtpCheck.GetModel();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->CellText(0, 2), "0x0000");
    EXPECT_EQ(model->CellText(1, 2), "0xffff");
    EXPECT_EQ(model->CellText(2, 2), "-");
}

TEST_F(PacketPageTest, ClearListKeepsThePageSelector) {
    AddPackets(h.doc, 1500);
    checkSum.RebuildPages();
    // Only the rows go; the 1500 packets keep their two entries in the selector.
    checkSum.ClearList();
    EXPECT_EQ(checkSum.GetModel()->rowCount(), 0);
    EXPECT_EQ(checkSum.GetPageSelector()->count(), 2);
}

TEST_F(PacketPageTest, ShowCommandRefreshesAndResetsToTheFirstPage) {
    AddPackets(h.doc, 1500);
    checkSum.ShowFromCommand();
    checkSum.GetPageSelector()->setCurrentIndex(1);
    EXPECT_EQ(checkSum.GetModel()->rowCount(), 500);
    AddPackets(h.doc, 600);  // the list does not follow by itself
    EXPECT_EQ(checkSum.GetPageSelector()->count(), 2);
    // Now 2100 packets are stored, which makes three pages. The second page was chosen before, so
    // index 0 shows that the command does not keep the user's page.
    checkSum.ShowFromCommand();
    EXPECT_EQ(checkSum.GetPageSelector()->count(), 3);
    EXPECT_EQ(checkSum.GetPageSelector()->currentIndex(), 0);
    EXPECT_EQ(checkSum.GetModel()->rowCount(), 1000);
    checkSum.hide();
}

// A window-system activation refreshes only when no click into the window
// follows it: a click that activates the window leaves the list as it was.
TEST_F(PacketPageTest, ActivationByClickDoesNotRefresh) {
    AddPackets(h.doc, 10);
    checkSum.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&checkSum));
    QTest::qWait(300);  // let the show's own activation settle
    checkSum.RebuildPages();
    // An empty list over ten stored packets makes a refresh visible: 0 rows means none has run, 10
    // means one has.
    checkSum.ClearList();

    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&checkSum, &activate);
    // sendEvent returns once the event is handled, so the press arrives before the event loop runs
    // again and a refresh put off by the activation can still be called off.
    QTest::mousePress(checkSum.GetList()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(checkSum.GetList()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    // Gives a pending refresh time to run; without the wait, the check for 0 rows would pass even
    // if the click had not stopped it.
    QTest::qWait(300);
    EXPECT_EQ(checkSum.GetModel()->rowCount(), 0);

    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&checkSum, &deactivate);
    // The same event object can be sent twice, as sendEvent does not take ownership of it.
    QCoreApplication::sendEvent(&checkSum, &activate);  // by the keyboard
    QTest::qWait(300);
    EXPECT_EQ(checkSum.GetModel()->rowCount(), 10);
    checkSum.hide();
}

TEST_F(PacketPageTest, ResizePlacesSelectorAndList) {
    checkSum.show();
    checkSum.resize(400, 300);
    // Lets the resize and the layout that follows it take effect before the geometry is read.
    QCoreApplication::processEvents();
    const QRect selector = checkSum.GetPageSelector()->geometry();
    EXPECT_EQ(selector.topLeft(), QPoint(8, 8));
    EXPECT_EQ(selector.width(), 200);
    const QRect list = checkSum.GetList()->geometry();
    EXPECT_EQ(list.left(), 8);
    EXPECT_GE(list.top(), 30);
    EXPECT_GT(list.top(), selector.bottom());
    // QRect's right and bottom are the last pixels inside, hence the - 1: with a margin of 8 the
    // list ends at 391. In the same way, a list bottom of status.top() - 1 means the two touch
    // without a gap.
    EXPECT_EQ(list.right(), 400 - 8 - 1);
    // Above the status bar, which runs along the bottom edge.
    const QRect status = checkSum.GetStatusBar()->geometry();
    EXPECT_EQ(status.bottom(), 300 - 1);
    EXPECT_EQ(status.width(), 400);
    EXPECT_EQ(list.bottom(), status.top() - 1);
    checkSum.hide();
}

}  // namespace
}  // namespace pelzwick::test

namespace pelzwick::test {
namespace {

// 2500 packets, NG (a corrupt UDP checksum) at 5 and at 2300.
void AddPacketsWithNgAt5And2300(CPelzwickDoc& doc) {
    // Built once and added many times, so the packets share one time stamp and only their place in
    // the store tells them apart.
    const CPacketInfo ok = Decoded({.network = Ipv4{}, .transport = Udp{}});
    const CPacketInfo ng = Decoded({.network = Ipv4{}, .transport = Udp{.checksum = Checksum::Corrupt()}});
    for (int i = 0; i < 2500; ++i) {
        doc.AddPacket(i == 5 || i == 2300 ? ng : ok);
    }
}

TEST_F(PacketPageTest, FindNextNgPacketAcrossTheStoreAndAround) {
    EXPECT_EQ(FindNextNgPacket(h.doc, 0), std::nullopt);
    AddPacketsWithNgAt5And2300(h.doc);
    EXPECT_EQ(FindNextNgPacket(h.doc, 0), 5u);
    // The start index is itself searched: from 5 the answer is 5, and only from 6 on is it 2300. A
    // start past the end of the store goes around to the beginning.
    EXPECT_EQ(FindNextNgPacket(h.doc, 5), 5u);
    EXPECT_EQ(FindNextNgPacket(h.doc, 6), 2300u);
    EXPECT_EQ(FindNextNgPacket(h.doc, 2301), 5u);  // around to the beginning
    EXPECT_EQ(FindNextNgPacket(h.doc, 99999), 5u);
}

TEST_F(PacketPageTest, NextNgButtonAndF3TurnThePagesToTheNgPackets) {
    AddPacketsWithNgAt5And2300(h.doc);
    checkSum.ShowFromCommand();  // F3 reaches the active window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&checkSum));
    checkSum.RebuildPages();
    // Reads the list's current row anew on each call, so it can be used after every find. The NG
    // packets at index 5 and 2300 read "6" and "2301".
    const auto selectedPacket = [&] {
        const QModelIndex current = checkSum.GetList()->currentIndex();
        return checkSum.GetModel()->CellText(current.row(), 0);  // its number, 1-based
    };
    ASSERT_NE(checkSum.GetNextNgButton(), nullptr);
    EXPECT_EQ(checkSum.GetNextNgButton()->text(), QStringLiteral("次のNG"));

    const QString wrapped = QStringLiteral("最後まで探したので、先頭のパケットから探しました。");
    QStatusBar* status = checkSum.GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    // The list ends above the status bar.
    EXPECT_LE(checkSum.GetList()->geometry().bottom(), status->geometry().top());
    checkSum.GetNextNgButton()->click();
    EXPECT_EQ(checkSum.GetPageSelector()->currentIndex(), 0);
    EXPECT_EQ(selectedPacket(), "6");
    // Column 4 is UDP, the layer whose checksum was corrupted.
    EXPECT_EQ(checkSum.GetModel()->CellText(checkSum.GetList()->currentIndex().row(), 4), "NG");
    EXPECT_TRUE(status->currentMessage().isEmpty());

    QTest::keyClick(checkSum.GetList(), Qt::Key_F3);
    // Index 2300 is on page 2300 / 1000 = 2, so the find has to turn the page before it can select
    // the row. That page holds the last 500 packets.
    EXPECT_EQ(checkSum.GetPageSelector()->currentIndex(), 2);
    EXPECT_EQ(selectedPacket(), "2301");
    EXPECT_EQ(checkSum.GetModel()->rowCount(), 500);
    EXPECT_TRUE(status->currentMessage().isEmpty());

    // Past the last NG packet: around to the first, and said.
    QTest::keyClick(checkSum.GetList(), Qt::Key_F3);
    // Nothing is NG after index 2300, so the search goes around to index 5, back on the first
    // page, and the status bar says so.
    EXPECT_EQ(checkSum.GetPageSelector()->currentIndex(), 0);
    EXPECT_EQ(selectedPacket(), "6");
    EXPECT_EQ(status->currentMessage(), wrapped);

    // The next find within the store clears it again.
    QTest::keyClick(checkSum.GetList(), Qt::Key_F3);
    EXPECT_EQ(selectedPacket(), "2301");
    EXPECT_TRUE(status->currentMessage().isEmpty());
    checkSum.hide();
}

}  // namespace
}  // namespace pelzwick::test
