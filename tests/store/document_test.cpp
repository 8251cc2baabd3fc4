/*
 * Exercises the in-memory document of a run through its public calls: traffic samples, stored
 * packets, run settings, the followed RTP stream and the wait for more input. Each test, or each
 * case of a table, builds its own document, so no state passes between them. Samples are indexed
 * newest first and packets in order of arrival, which decides the index each check uses. All but
 * the last test run on one thread; that one ends the input from a second thread to wake a waiting
 * reader.
 */
#include "store/document.h"

#include <gtest/gtest.h>

#include <vector>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

namespace pelzwick {
namespace {

using Address = std::array<std::uint8_t, 16>;

// Gives 16 consecutive byte values, so a copy that is too short, too long or shifted shows in a
// comparison. Filled(0xA0) is A0, A1 up to AF; the cast would wrap past 255.
Address Filled(std::uint8_t first) {
    Address a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::uint8_t>(first + i);
    }
    return a;
}

TEST(Document, StartsWithTheDescribedDefaults) {
    CPelzwickDoc doc;
    EXPECT_TRUE(doc.IsIdle());
    EXPECT_FALSE(doc.IsInputActive());
    EXPECT_EQ(doc.GetCheckChecksum(), 0);
    EXPECT_EQ(doc.GetRtpSelector(), 0);
    EXPECT_EQ(doc.GetRtpAddress(), Address{});
    EXPECT_EQ(doc.GetRtpPort(), 0);
    EXPECT_EQ(doc.GetSaveFileName(), "");
    EXPECT_EQ(doc.GetSeriesPens(),
              (std::array<Rgb, 4>{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{255, 0, 255}, Rgb{0, 255, 255}}));
}

// A newer sample pushes the older ones to higher indexes: second 11, added last, is read at index
// 0 and second 10 at index 1.
TEST(Document, SamplesGoInAtTheFront) {
    CPelzwickDoc doc;
    doc.AddSample(CTrafficRecord(10, 1));
    doc.AddSample(CTrafficRecord(11, 2));
    ASSERT_EQ(doc.GetSampleCount(), 2u);
    EXPECT_EQ(doc.GetSample(0).GetTime(), 11);
    EXPECT_EQ(doc.GetSample(1).GetTime(), 10);
    EXPECT_EQ(doc.GetSample(2).GetTime(), 0);  // out of range: an empty record, no access
    EXPECT_EQ(doc.GetNewestSampleSecond(), 11);
}

TEST(Document, PacketsAreStoredAndReturnedAsCopies) {
    CPelzwickDoc doc;
    const CaptureHeader first{5, 1, 0, 0};
    CPacketInfo packet(&first, {}, 0);
    doc.AddPacket(packet);
    const CaptureHeader second{9, 2, 0, 0};
    packet = CPacketInfo(&second, {}, 0);  // the caller's record changes, the stored one does not
    doc.AddPacket(packet);
    ASSERT_EQ(doc.GetPacketCount(), 2u);
    EXPECT_EQ(doc.GetPacket(0).GetTimeStamp().seconds, 5);
    EXPECT_EQ(doc.GetPacket(1).GetTimeStamp().seconds, 9);
    EXPECT_EQ(doc.GetPacket(2).GetTimeStamp().seconds, 0);  // out of range: an empty record
    // The packet was built without frame data and never matched to a stream, so its entry carries
    // its second but the sequence -1. An index past the end also reads as -1, so the sequence
    // alone does not tell the two apart.
    const RtpEntry entry = doc.GetRtpEntry(1);
    EXPECT_EQ(entry.second, 9);
    EXPECT_EQ(entry.seq, -1);
    EXPECT_EQ(doc.GetRtpEntry(7).seq, -1);
}

// The flag has to stop both ways in, the single packet and the batch. It acts when packets arrive:
// the four offered while it was off do not appear later, so the count is 3 and not 7.
TEST(Document, PacketsAreNotStoredWhenTheRunKeepsNone) {
    CPelzwickDoc doc;
    doc.SetKeepPackets(false);
    const CaptureHeader header{5, 1, 0, 0};
    const CPacketInfo packet(&header, {}, 0);
    doc.AddPacket(packet);
    const std::vector<CPacketInfo> batch(3, packet);
    doc.AddPackets(batch);
    EXPECT_EQ(doc.GetPacketCount(), 0u);
    doc.SetKeepPackets(true);
    doc.AddPackets(batch);
    EXPECT_EQ(doc.GetPacketCount(), 3u);
}

// Bits and the four error counters are added to the sample at an index, and each stops at its
// type's maximum instead of wrapping. In the last case 10000 + 30000 would be 40000, so the
// counter stays at 32767.
TEST(Document, AddToSampleAddsAndSaturates) {
    const ChecksumErrors one{1, 0, 1, 0};
    const ChecksumErrors many{30000, 0, 0, 0};
    struct Case {
        const char* name;
        std::int64_t startBits;
        ChecksumErrors startErrors;
        std::uint32_t index;
        std::int64_t bits;
        const ChecksumErrors* errors;
        std::int64_t expectedBits;
        ChecksumErrors expectedErrors;
    } cases[] = {
        {"adds bits and errors", 12000, {0, 0, 0, 2}, 0, 8, &one, 12008, {1, 0, 1, 2}},
        {"no errors given", 0, {5, 0, 0, 0}, 0, 12000, nullptr, 12000, {5, 0, 0, 0}},
        {"index equal to the count changes nothing", 7, {}, 1, 100, &one, 7, {}},
        {"bits pass 32 bits", 2'147'483'000, {}, 0, 1'000, nullptr, 2'147'484'000, {}},
        {"bits saturate at 64 bits", std::numeric_limits<std::int64_t>::max() - 10, {}, 0, 1'000, nullptr,
         std::numeric_limits<std::int64_t>::max(), {}},
        {"error counters saturate", 0, {10000, 0, 0, 0}, 0, 0, &many, 0, {32767, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPelzwickDoc doc;
        doc.AddSample(CTrafficRecord(10, c.startBits, &c.startErrors));
        doc.AddToSample(c.index, c.bits, c.errors);
        const CTrafficRecord r = doc.GetSample(0);
        EXPECT_EQ(r.GetBits(), c.expectedBits);
        EXPECT_EQ(r.GetChecksumErrors(), c.expectedErrors);
    }
}

// Every setting is first moved off its default, so that a value still standing after the reset was
// kept and not merely never changed.
TEST(Document, ResetRunClearsTheRunAndTheStreamOnly) {
    CPelzwickDoc doc;
    doc.AddSample(CTrafficRecord(10, 1));
    doc.AddPacket(CPacketInfo{});
    doc.SetSaveFileName("/tmp/run.pcap");
    doc.SetCheckChecksum(1);
    doc.SetRtpSelector(kSelectSource);
    const Address address = Filled(1);
    doc.SetRtpAddress(address.data(), kFamilyIPv6);
    doc.SetRtpPort(5004);
    doc.SetRtpFamily(kFamilyIPv6);
    doc.SetIdle(0);
    doc.SetInputActive(1);

    doc.ResetRun();

    EXPECT_EQ(doc.GetPacketCount(), 0u);
    EXPECT_EQ(doc.GetSampleCount(), 0u);
    // With no samples left the newest second reads as -1, which differs from second 0.
    EXPECT_EQ(doc.GetNewestSampleSecond(), -1);
    EXPECT_FALSE(doc.IsInputActive());
    EXPECT_EQ(doc.GetRtpSelector(), 0);
    EXPECT_EQ(doc.GetRtpAddress(), Address{});
    EXPECT_EQ(doc.GetRtpPort(), 0);
    // Kept for the next run.
    EXPECT_EQ(doc.GetSaveFileName(), "/tmp/run.pcap");
    EXPECT_EQ(doc.GetCheckChecksum(), 1);
    EXPECT_EQ(doc.GetRtpFamily(), kFamilyIPv6);
    EXPECT_FALSE(doc.IsIdle());
}

TEST(Document, SetRtpAddressByFamily) {
    const Address old = Filled(0x10);
    const Address given = Filled(0xA0);
    Address ipv4Over = old;
    // The expected IPv4 result is A0 A1 A2 A3 followed by the old bytes 14 to 1F.
    std::copy_n(given.begin(), 4, ipv4Over.begin());
    struct Case {
        const char* name;
        const std::uint8_t* address;
        std::int32_t family;
        Address expected;
    } cases[] = {
        {"IPv4 copies 4 bytes and keeps the other 12", given.data(), kFamilyIPv4, ipv4Over},
        {"IPv6 copies all 16", given.data(), kFamilyIPv6, given},
        {"no address clears all 16", nullptr, kFamilyIPv4, Address{}},
        {"unknown family changes nothing", given.data(), 10, old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPelzwickDoc doc;
        // Fills all 16 bytes first, so that bytes the second call leaves alone can be told from
        // bytes it clears.
        doc.SetRtpAddress(old.data(), kFamilyIPv6);
        doc.SetRtpAddress(c.address, c.family);
        EXPECT_EQ(doc.GetRtpAddress(), c.expected);
    }
}

// The selection becomes document settings after the previous run is cleared. A port other than 0
// marks an end of the stream as chosen, and the source is taken before the destination.
TEST(Document, ApplyRunSelectionFillsTheOptions) {
    const Address src = Filled(1);
    const Address dst = Filled(0x40);
    struct Case {
        const char* name;
        RunSelection selection;
        std::uint8_t selector;
        Address address;
        std::uint16_t port;
        std::int32_t family;
    } cases[] = {
        {"no RTP check", {.checkChecksum = true, .rtpCheck = false, .family = kFamilyIPv4, .srcAddress = src,
                          .srcPort = 5004},
         0, Address{}, 0, -7},
        {"both ports 0: no stream although the family is set",
         {.rtpCheck = true, .family = kFamilyIPv6, .srcAddress = src, .dstAddress = dst}, 0, Address{}, 0,
         kFamilyIPv6},
        {"both ports: the source wins",
         {.rtpCheck = true, .family = kFamilyIPv6, .srcAddress = src, .srcPort = 5004, .dstAddress = dst,
          .dstPort = 6000},
         kSelectSource, src, 5004, kFamilyIPv6},
        {"destination only, IPv4",
         {.rtpCheck = true, .family = kFamilyIPv4, .srcAddress = src, .dstAddress = dst, .dstPort = 6000},
         kSelectDestination, Address{0x40, 0x41, 0x42, 0x43}, 6000, kFamilyIPv4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPelzwickDoc doc;
        // -7 is no address family, so finding it afterwards proves that the family was not
        // written. That is expected only when the RTP check is off.
        doc.SetRtpFamily(-7);
        doc.SetRtpSelector(kSelectSource);  // a previous run's stream
        doc.SetRtpPort(1);
        doc.AddSample(CTrafficRecord(10, 1));
        ApplyRunSelection(doc, c.selection, nullptr);
        // The sample added above is gone, so applying a selection also resets the run. The same
        // reset explains the IPv4 case, where the 12 bytes after the copied four are zero.
        EXPECT_EQ(doc.GetSampleCount(), 0u);
        EXPECT_EQ(doc.GetCheckChecksum(), c.selection.checkChecksum ? 1 : 0);
        EXPECT_EQ(doc.GetRtpSelector(), c.selector);
        EXPECT_EQ(doc.GetRtpAddress(), c.address);
        EXPECT_EQ(doc.GetRtpPort(), c.port);
        EXPECT_EQ(doc.GetRtpFamily(), c.family);
    }
}

// A null name means keep the present one, while a given name replaces it. The name survives the
// reset inside ApplyRunSelection.
TEST(Document, SaveFileNameOnlyFromALiveStart) {
    CPelzwickDoc doc;
    const std::string live = "/tmp/a.pcap";
    ApplyRunSelection(doc, RunSelection{}, &live);
    EXPECT_EQ(doc.GetSaveFileName(), live);
    ApplyRunSelection(doc, RunSelection{}, nullptr);  // a file load keeps it
    EXPECT_EQ(doc.GetSaveFileName(), live);
    const std::string next = "/tmp/b.pcap";
    ApplyRunSelection(doc, RunSelection{}, &next);
    EXPECT_EQ(doc.GetSaveFileName(), next);
}

// The sample is looked up by its second, not by index. A second without a sample neither creates
// one nor changes a neighbour, and a later triple for the same second overwrites the earlier one.
TEST(Document, StoreRtpCountsFindsTheSampleOrDropsTheTriple) {
    CPelzwickDoc doc;
    doc.AddSample(CTrafficRecord(10, 0));
    doc.AddSample(CTrafficRecord(12, 0));
    doc.StoreRtpCounts(10, 1, 2, 3);
    doc.StoreRtpCounts(11, 4, 5, 6);  // no sample: dropped
    doc.StoreRtpCounts(12, -1, -1, -1);
    doc.StoreRtpCounts(12, 0, 0, 1);  // replaced
    EXPECT_EQ(doc.GetSample(1).GetRtpCounts(), (RtpCounts{1, 2, 3}));
    EXPECT_EQ(doc.GetSample(0).GetRtpCounts(), (RtpCounts{0, 0, 1}));
    EXPECT_EQ(doc.GetSampleCount(), 2u);
    EXPECT_EQ(doc.FormatSecond(0), "1970/01/01 09:00:00");  // TZ=Asia/Tokyo from ctest
}

TEST(Document, WaitForInputEndsWhenTheInputEnds) {
    CPelzwickDoc doc;
    using Clock = std::chrono::steady_clock;

    // Not active: no wait at all.
    auto start = Clock::now();
    doc.WaitForInput(std::chrono::seconds(30));
    // The limit lies far below the 30 seconds asked for, so a slow machine still passes while a
    // wait that runs its full period fails.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

    // Active and nothing happens: the whole period.
    doc.SetInputActive(1);
    start = Clock::now();
    doc.WaitForInput(std::chrono::milliseconds(50));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

    // The end of input wakes a long wait early.
    std::thread worker([&doc] {
        // The pause makes it likely that the main thread is already waiting when the input ends.
        // If the end comes first, the wait finds the input inactive and returns at once, so the
        // check holds either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        doc.SetInputActive(0);
    });
    start = Clock::now();
    doc.WaitForInput(std::chrono::seconds(30));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // The thread uses the document by reference, so it must finish before the document is
    // destroyed. Destroying a thread that was not joined would also terminate the program.
    worker.join();
}

}  // namespace
}  // namespace pelzwick
