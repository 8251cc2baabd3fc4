// The followed stream's jitter packet by packet, as the RTP stream analysis
// window shows it beside the packets the store keeps; the RTP facts of a
// batch of frames.
#include "store/rtp_stream_register.h"

#include "store/document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "frame_builder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace pelzwick {
namespace {

struct FollowedPacket {
    std::uint32_t second;
    std::int32_t micros;
    std::uint32_t timestamp;
    std::uint16_t seq;
    std::uint32_t ssrc;
};

// An IPv4 UDP frame to port 4 with an RTP header (payload type 0, 8000 Hz),
// decoded and matched as the followed stream's packet.
void Feed(CRtpStreamRegister& streams, const FollowedPacket& p, CPelzwickDoc* doc = nullptr) {
    std::vector<std::uint8_t> f(14 + 20 + 8 + 12, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[17] = static_cast<std::uint8_t>(f.size() - 14);
    f[23] = 17;
    f[14 + 20 + 3] = 4;
    f[14 + 20 + 5] = 20;
    f[42] = 0x80;
    f[44] = static_cast<std::uint8_t>(p.seq >> 8);
    f[45] = static_cast<std::uint8_t>(p.seq);
    for (int i = 0; i < 4; ++i) {
        f[46 + i] = static_cast<std::uint8_t>(p.timestamp >> (24 - 8 * i));
        f[50 + i] = static_cast<std::uint8_t>(p.ssrc >> (24 - 8 * i));
    }
    const CaptureHeader header{p.second, p.micros, static_cast<std::uint32_t>(f.size()),
                               static_cast<std::uint32_t>(f.size())};
    CPacketInfo info(&header, f, static_cast<std::int32_t>(f.size()));
    info.Decode();
    const std::array<std::uint8_t, 4> address{};
    info.MatchRtpStream(address, 4, kSelectDestination, kFamilyIPv4);
    ASSERT_EQ(info.GetRtpSeq(), p.seq);
    streams.FeedFrame(info, f);
    if (doc != nullptr) {
        doc->AddPacket(info);
    }
}

RtpPacketInput Input(const FollowedPacket& p) {
    return RtpPacketInput{0, TimeStamp{p.second, p.micros}, p.seq, false};
}

TEST(RtpPacketJitter, EachPacketGetsTheJitterAsOfItself) {
    // 20 ms of timestamps each; arrivals 20, 25 and 15 ms apart, all in one
    // second (which has one jitter value at its end), then another SSRC.
    const std::vector<FollowedPacket> packets{
        {100, 0, 0, 10, 1},         {100, 20'000, 160, 11, 1}, {100, 45'000, 320, 12, 1},
        {100, 60'000, 480, 13, 1},  {100, 80'000, 9000, 500, 2},
    };
    CRtpStreamRegister streams;
    for (const FollowedPacket& p : packets) {
        Feed(streams, p);
    }
    std::vector<RtpPacketInput> inputs;
    for (const FollowedPacket& p : packets) {
        inputs.push_back(Input(p));
    }
    // J += (|D| - J) / 16: D = 0, then 5 ms, then -5 ms; the new SSRC starts at 0.
    const double third = 5.0 / 16;
    const double fourth = third + (5.0 - third) / 16;
    EXPECT_EQ(streams.GetFollowedPacketJitter(inputs), (std::vector<double>{0, 0, third, fourth, 0}));

    // The store dropped its oldest packets: the rest keep their own values.
    EXPECT_EQ(streams.GetFollowedPacketJitter(std::span(inputs).subspan(2)), (std::vector<double>{third, fourth, 0}));
    // A packet the register has not been fed yet (a live capture's store a
    // step ahead) and one it never saw are not told.
    std::vector<RtpPacketInput> ahead(inputs.begin() + 3, inputs.end());
    ahead.push_back(RtpPacketInput{0, TimeStamp{100, 99'000}, 501, false});
    EXPECT_EQ(streams.GetFollowedPacketJitter(ahead), (std::vector<double>{fourth, 0, -1}));
    const std::vector<RtpPacketInput> stranger{RtpPacketInput{0, TimeStamp{100, 20'000}, 99, false}};
    EXPECT_EQ(streams.GetFollowedPacketJitter(stranger), (std::vector<double>{-1}));
    EXPECT_TRUE(streams.GetFollowedPacketJitter({}).empty());

    streams.Reset(kDefaultRtpClockRate);
    EXPECT_EQ(streams.GetFollowedPacketJitter(inputs), (std::vector<double>(5, -1)));

    // A program without a packet table keeps the seconds only.
    streams.SetPacketJitterKept(false);
    for (const FollowedPacket& p : packets) {
        Feed(streams, p);
    }
    EXPECT_EQ(streams.GetFollowedPacketJitter(inputs), (std::vector<double>(5, -1)));
    ASSERT_TRUE(streams.GetFollowedJitter(100));
    EXPECT_DOUBLE_EQ(streams.GetFollowedJitter(100)->jitterMs, 0.0);  // the new SSRC's first packet
}

// The packet of a long 50-packets-a-second run whose arrivals are 0..3 ms
// late, all of them of the followed stream.
FollowedPacket LongRunPacket(std::size_t i) {
    const std::int64_t arrival = static_cast<std::int64_t>(i) * 20'000 + static_cast<std::int64_t>(i % 7) * 500;
    return FollowedPacket{static_cast<std::uint32_t>(1000 + arrival / 1'000'000),
                          static_cast<std::int32_t>(arrival % 1'000'000), static_cast<std::uint32_t>(i * 160),
                          static_cast<std::uint16_t>(i), 7};
}

std::vector<RtpPacketInput> ReadFollowed(const CPelzwickDoc& doc) {
    std::vector<RtpPacketInput> kept;
    doc.ReadPackets(0, SIZE_MAX, [&kept](std::size_t index, const CStoredPacket& packet) {
        kept.push_back(RtpPacketInput{index, packet.GetTimeStamp(), static_cast<std::uint16_t>(packet.GetRtpSeq()),
                                      packet.GetRtpStreamStart()});
    });
    return kept;
}

// A long live run into a store of two blocks: the register keeps the J of
// about the packets the store keeps, not of every packet of the run, and
// every kept packet still has its own value.
TEST(RtpPacketJitter, OnlyThePacketsTheStoreKeepsKeepTheirJitter) {
    constexpr std::size_t kBlock = CPacketStore::kBlockPackets;
    CPelzwickDoc doc;
    doc.SetPacketMemory(1);  // two blocks
    CRtpStreamRegister& streams = doc.GetRtpStreams();
    CRtpStreamRegister everything;  // the same packets without a store
    const std::size_t total = 12 * kBlock + 123;
    std::size_t most = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const FollowedPacket p = LongRunPacket(i);
        Feed(streams, p, &doc);
        Feed(everything, p);
        most = std::max(most, streams.GetKeptPacketJitterCount());
    }
    EXPECT_GT(doc.GetDroppedPacketCount(), 9 * kBlock);
    EXPECT_LE(most, 4 * kBlock);  // the store's blocks and the one being filled, not 12
    EXPECT_EQ(everything.GetKeptPacketJitterCount(), total);

    const std::vector<RtpPacketInput> kept = ReadFollowed(doc);
    ASSERT_EQ(kept.size(), total - doc.GetDroppedPacketCount());
    const std::vector<double> jitter = streams.GetFollowedPacketJitter(kept);
    EXPECT_EQ(jitter, everything.GetFollowedPacketJitter(kept));
    EXPECT_EQ(std::count(jitter.begin(), jitter.end(), -1.0), 0);
    EXPECT_GT(*std::max_element(jitter.begin(), jitter.end()), 0.0);

    // Rows read before the store drops another block: those it dropped are
    // not told any more, the rest keep their values.
    for (std::size_t i = total; i < total + kBlock; ++i) {
        Feed(streams, LongRunPacket(i), &doc);
        Feed(everything, LongRunPacket(i));
    }
    const std::size_t dropped = doc.GetDroppedPacketCount();
    ASSERT_GT(dropped, kept.front().packet);
    const std::vector<double> later = streams.GetFollowedPacketJitter(kept);
    const auto gone = static_cast<std::ptrdiff_t>(dropped - kept.front().packet);
    EXPECT_EQ(std::vector<double>(later.begin(), later.begin() + gone), std::vector<double>(gone, -1.0));
    EXPECT_EQ(std::vector<double>(later.begin() + gone, later.end()),
              std::vector<double>(jitter.begin() + gone, jitter.end()));

    // A new run starts from nothing.
    doc.ResetRun();
    EXPECT_EQ(streams.GetKeptPacketJitterCount(), 0u);
}

// The analysis window reads the rows and then their J while the capture
// goes on and the store drops blocks: a row the register has forgotten in
// between (the store has dropped it by then) is not told, every later row
// has its own value.
TEST(RtpPacketJitter, RowsReadDuringALiveRunKeepTheirJitter) {
    constexpr std::size_t kBlock = CPacketStore::kBlockPackets;
    const std::size_t total = 10 * kBlock;
    std::vector<RtpPacketInput> all;
    CRtpStreamRegister everything;
    for (std::size_t i = 0; i < total; ++i) {
        Feed(everything, LongRunPacket(i));
        all.push_back(Input(LongRunPacket(i)));
    }
    const std::vector<double> expected = everything.GetFollowedPacketJitter(all);

    CPelzwickDoc doc;
    doc.SetPacketMemory(1);
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (std::size_t i = 0; i < total; ++i) {
            Feed(doc.GetRtpStreams(), LongRunPacket(i), &doc);
        }
        done.store(true);
    });
    std::size_t reads = 0;
    std::size_t faults = 0;
    for (bool last = false; !last;) {
        last = done.load();
        const std::vector<RtpPacketInput> rows = ReadFollowed(doc);
        const std::vector<double> jitter = doc.GetRtpStreams().GetFollowedPacketJitter(rows);
        const std::size_t dropped = doc.GetDroppedPacketCount();  // read after the J
        std::size_t i = 0;
        while (i < rows.size() && jitter[i] < 0) {
            faults += rows[i].packet < dropped ? 0 : 1;  // only a dropped packet's J is forgotten
            ++i;
        }
        for (; i < rows.size(); ++i) {
            faults += jitter[i] == expected[rows[i].packet] ? 0 : 1;
        }
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the window refreshes now and then
        if (last) {
            EXPECT_EQ(jitter, std::vector<double>(expected.end() - static_cast<std::ptrdiff_t>(rows.size()),
                                                  expected.end()));
        }
    }
    capture.join();
    EXPECT_EQ(faults, 0u) << "in " << reads << " reads";
    EXPECT_LE(doc.GetRtpStreams().GetKeptPacketJitterCount(), 4 * kBlock);
}

// --- The RTP facts of a batch -----------------------------------------------

// A stream of the frames below: IPv4 10.0.0.HOST to 10.0.0.200, or IPv6
// a00:HOST:: to a00:c8:: (the same first four bytes), to port 5004.
struct BatchStream {
    bool ipv6;
    std::uint8_t host;
    std::uint16_t srcPort;
    std::uint32_t ssrc;
};

RtpStreamKey KeyOf(const BatchStream& s) {
    RtpStreamKey key;
    key.family = s.ipv6 ? kFamilyIPv6 : kFamilyIPv4;
    key.src = {0x0a, 0, 0, s.host};
    key.dst = {0x0a, 0, 0, 200};
    key.srcPort = s.srcPort;
    key.dstPort = 5004;
    key.ssrc = s.ssrc;
    return key;
}

// A frame of a batch: of streams[stream], with that payload type, and
// whether it matched the followed endpoint.
struct BatchFrame {
    std::size_t stream;
    std::uint8_t payloadType = 0;
    bool match = false;
};

struct DecodedFrame {
    CaptureHeader header;
    std::vector<std::uint8_t> bytes;
    CPacketInfo info;
};

// Kept where it is made: the decoded packet points into the frame.
void Decode(DecodedFrame& frame, const BatchStream& s, const BatchFrame& f, std::uint16_t seq) {
    using namespace framegen;
    const Udp udp{.srcPort = s.srcPort,
                  .dstPort = 5004,
                  .rtp = Rtp{.sequence = seq, .timestamp = 160u * seq, .ssrc = s.ssrc, .payloadType = f.payloadType},
                  .payload = Bytes(20)};
    char source6[16];
    std::snprintf(source6, sizeof source6, "a00:%x::", s.host);
    frame.bytes = s.ipv6 ? BuildFrame({.network = Ipv6{.src = Ip6(source6), .dst = Ip6("a00:c8::")}, .transport = udp})
                         : BuildFrame({.network = Ipv4{.src = Ip4(10, 0, 0, s.host), .dst = Ip4(10, 0, 0, 200)},
                                       .transport = udp});
    const auto size = static_cast<std::uint32_t>(frame.bytes.size());
    frame.header = CaptureHeader{1000 + seq / 50u, static_cast<std::int32_t>(seq % 50u * 20'000), size, size};
    frame.info = CPacketInfo(&frame.header, frame.bytes, static_cast<std::int32_t>(size));
    frame.info.Decode();
}

TEST(RtpBatchFacts, EachFactKeepsItsFramesFieldsAndStreamKey) {
    const auto many = [](std::size_t n) {
        std::vector<BatchStream> streams;
        for (std::size_t i = 0; i < n; ++i) {
            streams.push_back({i % 2 == 1, static_cast<std::uint8_t>(i + 1), static_cast<std::uint16_t>(40000 + i % 3),
                               static_cast<std::uint32_t>(7 + i % 5)});
        }
        return streams;
    };
    const auto roundRobin = [](std::size_t streams, std::size_t rounds) {
        std::vector<BatchFrame> frames;
        for (std::size_t r = 0; r < rounds; ++r) {
            for (std::size_t i = 0; i < streams; ++i) {
                frames.push_back({i});
            }
        }
        return frames;
    };
    std::vector<BatchFrame> fortyThenFirst = roundRobin(40, 2);
    fortyThenFirst.push_back({0});
    struct Case {
        std::string name;
        std::vector<BatchStream> streams;
        std::vector<BatchFrame> frames;
    };
    const std::vector<Case> cases{
        {"one stream", many(1), roundRobin(1, 5)},
        {"two streams, two packets to one", many(2), {{0}, {0}, {1}, {0}, {0}, {1}, {0}, {1}, {1}}},
        {"keys that differ in the SSRC, the port or the family alone",
         {{false, 1, 40000, 7}, {false, 1, 40000, 8}, {false, 1, 40001, 7}, {true, 1, 40000, 7}},
         {{0}, {1}, {2}, {3}, {3}, {2}, {1}, {0}, {3}, {0}}},
        {"eight streams, found by a walk", many(8), roundRobin(8, 3)},
        {"nine streams: a table takes them over", many(9), roundRobin(9, 3)},
        {"forty streams: the table grows", many(40), fortyThenFirst},
        {"RTCP's type only with a match, a type above it", many(2),
         {{0, 72, false}, {0, 72, true}, {1, 76, false}, {1, 77, false}, {0, 0, true}, {1, 127, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DecodedFrame> frames(c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            Decode(frames[i], c.streams[c.frames[i].stream], c.frames[i], static_cast<std::uint16_t>(i));
        }
        // Every fact against its frame, and each key once.
        const auto check = [&](const CRtpBatchFacts& batch, const std::vector<std::size_t>& order,
                               std::uint32_t indexStep) {
            std::size_t at = 0;
            std::set<std::size_t> streams;
            for (std::size_t n = 0; n < order.size(); ++n) {
                const BatchFrame& f = c.frames[order[n]];
                const bool candidate = f.payloadType < 72 || f.payloadType > 76;
                if (!candidate && !f.match) {
                    continue;
                }
                ASSERT_LT(at, batch.size());
                const CRtpBatchFacts::Fact& fact = batch.Facts()[at++];
                EXPECT_EQ(fact.index, n * indexStep);
                EXPECT_EQ(fact.sequence, order[n]);
                EXPECT_EQ(fact.timestamp, 160u * order[n]);
                EXPECT_EQ(fact.payloadType, f.payloadType);
                EXPECT_EQ(fact.time.seconds, frames[order[n]].header.seconds);
                EXPECT_EQ(fact.time.microseconds, frames[order[n]].header.microseconds);
                EXPECT_EQ(fact.flags, (candidate ? CRtpBatchFacts::kCandidate : 0) |
                                          (f.match ? CRtpBatchFacts::kFollowed : 0));
                EXPECT_TRUE(batch.KeyOf(fact) == KeyOf(c.streams[f.stream])) << "frame " << order[n];
                streams.insert(f.stream);
            }
            EXPECT_EQ(at, batch.size());
            EXPECT_EQ(batch.KeyCount(), streams.size());
        };
        std::vector<std::size_t> order(frames.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        CRtpBatchFacts batch;
        for (std::size_t i : order) {
            batch.Add(static_cast<std::uint32_t>(i), frames[i].info, frames[i].bytes, c.frames[i].match);
        }
        check(batch, order, 1);
        // Facts taken into a batch of another order (a file set's merge).
        CRtpBatchFacts merged;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            merged.AddFrom(batch, i, 2 * batch.Facts()[i].index);
        }
        check(merged, order, 2);
        // The SSRC follower leaves the matches out one by one (each twice):
        // only that fact loses its mark, the batch has followed facts until
        // the last is left.
        std::size_t matches = 0;
        for (const BatchFrame& f : c.frames) {
            matches += f.match ? 1 : 0;
        }
        EXPECT_EQ(batch.AnyFollowed(), matches != 0);
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            if (!c.frames[i].match) {
                continue;
            }
            for (int twice = 0; twice < 2; ++twice) {
                batch.Leave(static_cast<std::uint32_t>(i));
            }
            --matches;
            EXPECT_EQ(batch.AnyFollowed(), matches != 0) << "frame " << i;
            for (const CRtpBatchFacts::Fact& fact : batch.Facts()) {
                const bool followed = fact.index > i && c.frames[fact.index].match;
                EXPECT_EQ((fact.flags & CRtpBatchFacts::kFollowed) != 0, followed) << "frame " << fact.index;
            }
        }
        // The merged batch without its last frames: its marks go with them.
        merged.KeepBefore(0);
        EXPECT_TRUE(merged.empty());
        EXPECT_FALSE(merged.AnyFollowed());
        // The same batch again after clear(), the frames the other way round.
        batch.clear();
        std::reverse(order.begin(), order.end());
        for (std::size_t n = 0; n < order.size(); ++n) {
            const std::size_t i = order[n];
            batch.Add(static_cast<std::uint32_t>(n), frames[i].info, frames[i].bytes, c.frames[i].match);
        }
        check(batch, order, 1);
    }
}

}  // namespace
}  // namespace pelzwick
