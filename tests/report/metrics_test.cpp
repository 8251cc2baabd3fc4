// The Prometheus exporter: its address forms, the run totals it folds from
// the samples, and /metrics as an HTTP client scrapes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ctime>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "metrics.h"
#include "report/metrics_test_support.h"
#include "store/document.h"

namespace pelzwick::report {
namespace {

namespace fg = pelzwick::framegen;

using test::RunCommand;

TEST(MetricsAddress, FormsAndRefusals) {
    struct Row {
        const char* text;
        const char* expected;  // ToString, or nullptr for a refusal
    };
    // The rows sit on both sides of the port limit: 65535 is taken and 65536 refused. Port 0 is a
    // valid form too, and the exporter tests below depend on it.
    for (const Row& row : {
             Row{"9464", "127.0.0.1:9464"},
             Row{"0", "127.0.0.1:0"},
             Row{"0.0.0.0:9100", "0.0.0.0:9100"},
             Row{"192.0.2.7:65535", "192.0.2.7:65535"},
             Row{"[::1]:9464", nullptr},  // the HTTP server is built without IPv6
             Row{"65536", nullptr},
             Row{"9464x", nullptr},
             Row{"-1", nullptr},
             Row{"localhost:9464", nullptr},  // numeric addresses only
             Row{"127.0.0.1:", nullptr},
             Row{":9464", nullptr},
             Row{"::1:9464", nullptr},
             Row{"127.0.0.1:9464s", nullptr},  // civetweb's TLS suffix is no port
             Row{"", nullptr},
         }) {
        SCOPED_TRACE(row.text);
        // The text is fresh for each row, so a message left by an earlier refusal cannot satisfy
        // the check for a later one.
        std::string error;
        const auto address = ParseMetricsAddress(row.text, error);
        if (row.expected == nullptr) {
            EXPECT_FALSE(address);
            EXPECT_FALSE(error.empty());
        } else {
            // An empty address must not be dereferenced on the next line, so a wrong refusal ends
            // the whole test here and the remaining rows are not tried.
            ASSERT_TRUE(address) << error;
            EXPECT_EQ(address->ToString(), row.expected);
        }
    }
}

constexpr std::int32_t kSecond = 1'766'000'000;
constexpr fg::Ip4Addr kStreamDst = fg::Ip4(10, 0, 0, 2);
constexpr std::uint16_t kStreamPort = 5004;

// Builds one UDP frame with RTP in it and takes it through decoding and stream matching, as a
// packet ready to be stored. Only the destination port tells the two sorts apart: 5004 belongs to
// the stream that FollowStream selects, 5006 does not.
CPacketInfo StreamPacket(std::int32_t second, bool ofStream) {
    fg::Udp udp;
    udp.dstPort = ofStream ? kStreamPort : 5006;
    udp.rtp = fg::Rtp{};
    // All these packets carry the same sequence number, so a count of stream packets comes out
    // right only if repeats are counted like any other packet.
    udp.rtp->sequence = 7;
    udp.payload = fg::Bytes(20);
    fg::Ipv4 ipv4;
    ipv4.dst = kStreamDst;
    fg::Frame description;
    description.network = ipv4;
    description.transport = udp;
    const std::vector<std::uint8_t> frame = fg::BuildFrame(description);
    const auto length = static_cast<std::uint32_t>(frame.size());
    // The captured and the original length are equal, so the packet is a complete one.
    const CaptureHeader header{static_cast<std::uint32_t>(second), 0, length, length};
    CPacketInfo info(&header, frame, static_cast<std::int32_t>(length));
    info.Decode();
    // The address field has room for either family. An IPv4 address fills the front bytes and the
    // rest stay zero, the same layout that FollowStream gives the selection.
    std::array<std::uint8_t, 16> address{};
    std::copy(kStreamDst.begin(), kStreamDst.end(), address.begin());
    info.MatchRtpStream(address, kStreamPort, kSelectDestination, kFamilyIPv4);
    // The frame bytes are let go only after decoding and matching have run on the packet.
    info.ReleaseFrame();
    return info;
}

// The totals of the checksum layers and of the RTP counts.
std::array<std::uint64_t, 4> Layers(const ProbeReading& reading) {
    // The order ip, icmp, udp, tcp is that of the ChecksumErrors initialisers in the tests, so {1,
    // 0, 2, 3} added to a sample is expected back as the same four numbers.
    return {reading.Series("ip_errors").total, reading.Series("icmp_errors").total,
            reading.Series("udp_errors").total, reading.Series("tcp_errors").total};
}
std::array<std::uint64_t, 3> RtpCounts(const ProbeReading& reading) {
    return {reading.Series("rtp_lost").total, reading.Series("rtp_duplicated").total,
            reading.Series("rtp_reordered").total};
}
// Names and values are paired by position. The loop is bounded by the names alone, so a call must
// pass at least as many values as names.
void SetTotals(ProbeReading& reading, std::initializer_list<const char*> names,
               std::initializer_list<std::uint64_t> values) {
    auto value = values.begin();
    for (const char* name : names) {
        reading.Series(name).total = *value++;
    }
}

void FollowStream(CPelzwickDoc& doc) {
    RunSelection selection;
    selection.checkChecksum = true;
    selection.rtpCheck = true;
    std::copy(kStreamDst.begin(), kStreamDst.end(), selection.dstAddress.begin());
    selection.dstPort = kStreamPort;
    ApplyRunSelection(doc, selection, nullptr);
}

TEST(RunTotals, CountsEachSecondOnceAndItsLaterGrowth) {
    CPelzwickDoc doc;
    FollowStream(doc);
    const ChecksumErrors someErrors{1, 0, 2, 3};
    doc.AddSample(CTrafficRecord(kSecond, 1000, &someErrors));
    doc.AddSample(CTrafficRecord(kSecond + 1, 500));

    CRunTotals totals;
    totals.Update(doc, kSecond + 2);
    // The two samples add up, 1000 + 500 = 1500, and the errors come from the first one alone.
    EXPECT_EQ(totals.Get().Series("bits").total, 1500u);
    EXPECT_EQ(Layers(totals.Get()), (std::array<std::uint64_t, 4>{1, 0, 2, 3}));
    // The reading is taken at kSecond + 2, and the rate shown is that of the sample one second
    // earlier, not an average over the run.
    EXPECT_EQ(totals.Get().Series("bits").lastSecond, 500);

    // The newest second still fills; an older one gets its RTP counts.
    const ChecksumErrors oneUdp{0, 0, 1, 0};
    // Index 0 is the newest sample, so its 500 bits become 750. The total must grow by the
    // difference only, from 1500 to 1750, and the UDP errors from 2 to 3.
    doc.AddToSample(0, 250, &oneUdp);
    // The counts go to the older second, which the first update has already folded in, so this
    // proves that earlier samples are read again. The -1 must count as 0: added to an unsigned
    // total it would wrap round.
    doc.StoreRtpCounts(kSecond, 2, 1, -1);  // -1: nothing of that kind to judge
    totals.Update(doc, kSecond + 2);
    EXPECT_EQ(totals.Get().Series("bits").total, 1750u);
    EXPECT_EQ(Layers(totals.Get()), (std::array<std::uint64_t, 4>{1, 0, 3, 3}));
    EXPECT_EQ(RtpCounts(totals.Get()), (std::array<std::uint64_t, 3>{2, 1, 0}));
    EXPECT_EQ(totals.Get().Series("bits").lastSecond, 750);

    // Reading again without a change adds nothing.
    totals.Update(doc, kSecond + 2);
    EXPECT_EQ(totals.Get().Series("bits").total, 1750u);
    EXPECT_EQ(RtpCounts(totals.Get()), (std::array<std::uint64_t, 3>{2, 1, 0}));
}

TEST(RunTotals, ManySecondsBetweenTwoReadsAreAllCounted) {
    CPelzwickDoc doc;
    CRunTotals totals;
    doc.AddSample(CTrafficRecord(kSecond, 8));
    totals.Update(doc, kSecond);
    // Far more new seconds than the re-read window, then growth in the
    // oldest of them that is still inside it.
    for (std::int32_t k = 1; k <= 500; ++k) {
        doc.AddSample(CTrafficRecord(kSecond + k, 8));
    }
    totals.Update(doc, kSecond + 501);
    // The first sample and the 500 new ones make 501 seconds of 8 bits, 4008 in all. A total that
    // looked only at the re-read window would miss the seconds before it.
    EXPECT_EQ(totals.Get().Series("bits").total, 501u * 8);
    EXPECT_EQ(totals.Get().Series("bits").lastSecond, 8);
    // Indexes count back from the newest sample, so kRereadSamples - 1 is the last one inside the
    // window. Its 8 more bits bring the total to 502 * 8 = 4016.
    doc.AddToSample(CRunTotals::kRereadSamples - 1, 8, nullptr);
    totals.Update(doc, kSecond + 501);
    EXPECT_EQ(totals.Get().Series("bits").total, 502u * 8);
}

TEST(RunTotals, StreamPacketsAreTheStoredPacketsOfTheFollowedStream) {
    CPelzwickDoc doc;
    FollowStream(doc);
    doc.AddSample(CTrafficRecord(kSecond, 0));
    CRunTotals totals;
    for (int i = 0; i < 2500; ++i) {
        // Every fifth packet goes to the other port: 500 of the 2500 fall outside the stream and
        // 2000 are left to count.
        doc.AddPacket(StreamPacket(kSecond, i % 5 != 0));
    }
    totals.Update(doc, kSecond);
    EXPECT_EQ(totals.Get().rtpPackets, 2000u);
    // The SSRC is the one the SSRC rule took last, or the one asked for.
    EXPECT_FALSE(totals.Get().rtpSsrc);
    RunNotes notes;
    notes.followedSsrcs = {0x11223344, 0x55667788};
    doc.SetRunNotes(notes);
    totals.Update(doc, kSecond);
    EXPECT_EQ(totals.Get().rtpSsrc, 0x55667788u);
    // The notes are still in the document at this point, so the check below shows that an SSRC
    // asked for takes precedence over the last one followed.
    doc.SetRtpSsrc(0x0badcafe);
    totals.Update(doc, kSecond);
    EXPECT_EQ(totals.Get().rtpSsrc, 0x0badcafeu);
    // One packet more gives 2001: the 2000 counted before are neither lost nor counted again after
    // the SSRC changes and repeated updates.
    doc.AddPacket(StreamPacket(kSecond, true));
    totals.Update(doc, kSecond);
    EXPECT_EQ(totals.Get().rtpPackets, 2001u);
}

TEST(FollowedStreamLabels, NameTheGivenEndOfTheStream) {
    CPelzwickDoc doc;
    // A document without a selection has no stream to name, so the result is empty rather than a
    // pair of blank labels.
    EXPECT_FALSE(FollowedStreamLabels(doc));
    FollowStream(doc);
    const auto labels = FollowedStreamLabels(doc);
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->direction, "dst");
    EXPECT_EQ(labels->endpoint, "10.0.0.2:5004");

    // The second selection replaces the first in the same document. It gives only the source end,
    // so the direction must turn to "src" and nothing of the old destination may remain.
    RunSelection selection;
    selection.checkChecksum = true;
    selection.rtpCheck = true;
    selection.family = kFamilyIPv6;
    selection.srcAddress = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    selection.srcPort = 40000;
    ApplyRunSelection(doc, selection, nullptr);
    const auto v6 = FollowedStreamLabels(doc);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->direction, "src");
    // The address is printed in its shortened form and in brackets, which keep its colons apart
    // from the one before the port.
    EXPECT_EQ(v6->endpoint, "[2001:db8::1]:40000");
}

// Port 0 lets the system choose a free port, so tests do not collide; GetPort then tells which one
// it was. The dereference relies on "0" being an accepted form, which the address test checks.
MetricsAddress AnyLoopbackPort() {
    std::string error;
    return *ParseMetricsAddress("0", error);
}

TEST(ProbeMetrics, ServesEveryMetricAndCountersNeverGoBack) {
    std::string error;
    const auto metrics = CProbeMetrics::Open(AnyLoopbackPort(), "eth7", StreamLabels{"dst", "10.0.0.2:5004"},
                                             1'766'000'123, error);
    ASSERT_TRUE(metrics) << error;
    ASSERT_NE(metrics->GetPort(), 0);

    ProbeReading reading;
    reading.frames = 1234;
    // Readings hold bits and the exporter serves bytes: 98'765'432'096 / 8 = 12'345'679'012. The
    // last-second values are converted in the same way, 1'000'000 bits to 125'000 bytes and the
    // peak's 8'000'000 to 1'000'000.
    reading.Series("bits").total = 98'765'432'096;
    // The values differ within the group, so two layers swapped on the way to their labels would
    // show up in the scrape.
    SetTotals(reading, {"ip_errors", "icmp_errors", "udp_errors", "tcp_errors"}, {1, 2, 3, 4});
    reading.Series("bits").lastSecond = 1'000'000;
    reading.Series("peak").lastSecond = 8'000'000;
    reading.kernelDrops = 17;
    reading.interfaceDrops = 5;
    reading.programDrops = 9;
    reading.capturing = true;
    reading.rtpSsrc = 0x11223344;
    reading.rtpPackets = 400;
    SetTotals(reading, {"rtp_lost", "rtp_duplicated", "rtp_reordered"}, {3, 2, 1});
    reading.rtpRestarts = 6;
    reading.rtpJitterSeconds = 0.0025;
    reading.rtpMaxDeltaSeconds = 0.04;
    metrics->Publish(reading);

    const std::string link = "{interface=\"eth7\"}";
    const std::string info = "pelzwick_rtp_stream_info{direction=\"dst\",endpoint=\"10.0.0.2:5004\",interface=\"eth7\",ssrc=";
    // The keys are the series as the scrape writes them, with labels in the served order and the
    // SSRC as 0x and hexadecimal digits. A change in label order or number format fails the
    // comparison even when the values are right.
    const std::map<std::string, double> expected{
        {"pelzwick_build_info{version=\"" PELZWICK_VERSION "\"}", 1},
        {"pelzwick_frames_total" + link, 1234},
        {"pelzwick_bytes_total" + link, 12'345'679'012.0},  // beyond 32 bits
        {"pelzwick_bytes_per_second" + link, 125'000},
        {"pelzwick_peak_bytes_per_second" + link, 1'000'000},
        {"pelzwick_checksum_errors_total{interface=\"eth7\",layer=\"ip\"}", 1},
        {"pelzwick_checksum_errors_total{interface=\"eth7\",layer=\"icmp\"}", 2},
        {"pelzwick_checksum_errors_total{interface=\"eth7\",layer=\"udp\"}", 3},
        {"pelzwick_checksum_errors_total{interface=\"eth7\",layer=\"tcp\"}", 4},
        {"pelzwick_capture_dropped_total" + link, 17},
        {"pelzwick_capture_if_dropped_total" + link, 5},
        {"pelzwick_capture_program_dropped_total" + link, 9},
        {"pelzwick_up" + link, 1},
        {"pelzwick_start_time_seconds" + link, 1'766'000'123},
        {info + "\"0x11223344\"}", 1},
        {"pelzwick_rtp_packets_total" + link, 400},
        {"pelzwick_rtp_lost_total" + link, 3},
        {"pelzwick_rtp_duplicated_total" + link, 2},
        {"pelzwick_rtp_reordered_total" + link, 1},
        {"pelzwick_rtp_restarts_total" + link, 6},
        {"pelzwick_rtp_jitter_seconds" + link, 0.0025},
        {"pelzwick_rtp_max_delta_seconds" + link, 0.04},
    };
    // Whole maps are compared, so an unexpected series fails the test just as a missing one does.
    EXPECT_EQ(test::ScrapeMetrics(metrics->GetPort()), expected);

    // A lower reading (a total that could not be read this time) changes no
    // counter; gauges follow the reading.
    ProbeReading lower = reading;
    lower.frames = 1000;
    SetTotals(lower, {"rtp_lost", "rtp_duplicated", "rtp_reordered"}, {0, 0, 0});
    // 160 bits are 20 bytes. The rate drops with the reading, while the frames counter keeps 1234
    // although the reading says 1000.
    lower.Series("bits").lastSecond = 160;
    lower.capturing = false;
    metrics->Publish(lower);
    auto after = test::ScrapeMetrics(metrics->GetPort());
    EXPECT_EQ(after.at("pelzwick_frames_total" + link), 1234);
    EXPECT_EQ(after.at("pelzwick_rtp_lost_total" + link), 3);
    EXPECT_EQ(after.at("pelzwick_bytes_per_second" + link), 20);
    EXPECT_EQ(after.at("pelzwick_up" + link), 0);

    // The sender restarts with another SSRC: the counters count on, and the
    // info metric names the new SSRC in place of the old one, so that the
    // scrape has exactly as many series as before.
    ProbeReading restarted = reading;
    // This reading is copied from the first one, not from the lower one, and only the SSRC and the
    // RTP numbers are changed.
    restarted.rtpSsrc = 0xcafe0001;
    restarted.rtpPackets = 450;
    SetTotals(restarted, {"rtp_lost", "rtp_duplicated", "rtp_reordered"}, {4, 2, 1});
    metrics->Publish(restarted);
    after = test::ScrapeMetrics(metrics->GetPort());
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_EQ(after.count(info + "\"0x11223344\"}"), 0u);
    EXPECT_EQ(after.at(info + "\"0xcafe0001\"}"), 1);
    // A published number is the total so far, not an increment: 400 followed by 450 is served as
    // 450, not 850.
    EXPECT_EQ(after.at("pelzwick_rtp_packets_total" + link), 450);
    EXPECT_EQ(after.at("pelzwick_rtp_lost_total" + link), 4);
    EXPECT_EQ(after.at("pelzwick_rtp_duplicated_total" + link), 2);
}

// promtool, Prometheus' own checker, accepts the scrape: base units, help
// texts, counter names, the process metrics of the client libraries.
TEST(ProbeMetrics, PromtoolAcceptsTheScrapeAndTheProcessMetricsAreThere) {
    std::string error;
    const auto metrics = CProbeMetrics::Open(AnyLoopbackPort(), "eth7", StreamLabels{"dst", "10.0.0.2:5004"},
                                             1'766'000'123, error);
    ASSERT_TRUE(metrics) << error;
    ProbeReading reading;
    reading.capturing = true;
    // The stream values are set so that their metrics are part of the scrape promtool judges;
    // without a jitter value, for one, that metric is not served.
    reading.rtpSsrc = 0x11223344;
    reading.rtpJitterSeconds = 0.001;
    reading.rtpMaxDeltaSeconds = 0.02;
    metrics->Publish(reading);
    const std::string url = "http://127.0.0.1:" + std::to_string(metrics->GetPort()) + "/metrics";
    // With -f curl prints no body for an HTTP error, so empty output means that the scrape failed.
    const std::string scrape = RunCommand("curl -sf --max-time 10 " + url);
    ASSERT_FALSE(scrape.empty());
    // Standard error is merged into the output and the whole text is compared, so a mere warning
    // from promtool fails the test as well. The status echoed is that of promtool, the last
    // command in the pipe.
    EXPECT_EQ(RunCommand("curl -sf --max-time 10 " + url + " | promtool check metrics 2>&1; echo status $?"),
              "status 0\n");

    std::map<std::string, double> process;
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);) {
        // Only lines that begin with the prefix are taken, which leaves out the HELP and TYPE
        // lines, as those begin with a hash sign. The name ends at the first space and the value
        // follows the last.
        if (line.rfind("process_", 0) == 0) {
            process[line.substr(0, line.find(' '))] = std::stod(line.substr(line.rfind(' ') + 1));
        }
    }
    // This test process: some megabytes, a start this side of a day ago,
    // open files (the test's and the server's sockets among them).
    EXPECT_GT(process["process_resident_memory_bytes"], 1 << 20);
    EXPECT_LT(process["process_resident_memory_bytes"], process["process_virtual_memory_bytes"]);
    EXPECT_GE(process["process_cpu_seconds_total"], 0);
    EXPECT_NEAR(process["process_start_time_seconds"], static_cast<double>(std::time(nullptr)), 86400);
    EXPECT_GE(process["process_open_fds"], 3);
    EXPECT_GE(process["process_max_fds"], process["process_open_fds"]);
}

TEST(ProbeMetrics, BeforeTheStreamsFirstPacketItsCountersAreZeroAndNoSsrcIsNamed) {
    std::string error;
    const auto metrics = CProbeMetrics::Open(AnyLoopbackPort(), "lo", StreamLabels{"src", "10.0.0.1:40000"}, 0, error);
    ASSERT_TRUE(metrics) << error;
    ProbeReading reading;
    reading.capturing = true;
    metrics->Publish(reading);
    std::map<std::string, double> rtp;
    for (const auto& [name, value] : test::ScrapeMetrics(metrics->GetPort())) {
        if (name.rfind("pelzwick_rtp_", 0) == 0) {
            rtp[name] = value;
        }
    }
    // No jitter is shown before there is one.
    const std::map<std::string, double> expected{
        {"pelzwick_rtp_stream_info{direction=\"src\",endpoint=\"10.0.0.1:40000\",interface=\"lo\",ssrc=\"\"}", 1},
        {"pelzwick_rtp_packets_total{interface=\"lo\"}", 0},
        {"pelzwick_rtp_lost_total{interface=\"lo\"}", 0},
        {"pelzwick_rtp_duplicated_total{interface=\"lo\"}", 0},
        {"pelzwick_rtp_reordered_total{interface=\"lo\"}", 0},
        {"pelzwick_rtp_restarts_total{interface=\"lo\"}", 0},
    };
    // The comparison covers all stream metrics at once. The counters are there from the start with
    // 0, the info metric has an empty ssrc label, and the jitter and maximum delta series must be
    // absent.
    EXPECT_EQ(rtp, expected);
}

TEST(ProbeMetrics, WithoutAStreamThereAreNoStreamMetrics) {
    std::string error;
    const auto metrics = CProbeMetrics::Open(AnyLoopbackPort(), "lo", std::nullopt, 0, error);
    ASSERT_TRUE(metrics) << error;
    const auto values = test::ScrapeMetrics(metrics->GetPort());
    // Nothing has been published yet, and the exporter already answers, with 0 for a capture that
    // is not running.
    EXPECT_EQ(values.at("pelzwick_up{interface=\"lo\"}"), 0);
    for (const auto& [name, value] : values) {
        EXPECT_THAT(name, ::testing::Not(::testing::StartsWith("pelzwick_rtp_")));
    }
    // Only /metrics is served.
    EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://127.0.0.1:" +
                  std::to_string(metrics->GetPort()) + "/"),
              "404");
}

TEST(ProbeMetrics, AnAddressInUseIsRefused) {
    std::string port;
    // The listening socket has to stay open until the end of the test, as it is what keeps the
    // port taken.
    const int holder = test::ListenOnLoopback(port);
    ASSERT_GE(holder, 0);

    std::string error;
    const auto busy = ParseMetricsAddress(port, error);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(CProbeMetrics::Open(*busy, "lo", std::nullopt, 0, error));
    EXPECT_EQ(error, "127.0.0.1:" + port +
                         ": cannot serve the metrics there (the address is in use or not one of this machine's)");
    // Not an address of this machine.
    const auto foreign = ParseMetricsAddress("192.0.2.1:9464", error);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(CProbeMetrics::Open(*foreign, "lo", std::nullopt, 0, error));
    close(holder);
}

// The names of the metrics a probe that follows a stream serves, once every
// series has a value.
std::set<std::string> ServedMetrics() {
    std::string error;
    const auto metrics =
        CProbeMetrics::Open(AnyLoopbackPort(), "eth0", StreamLabels{"dst", "10.0.0.2:5004"}, 0, error);
    EXPECT_TRUE(metrics) << error;
    std::set<std::string> served;
    // An ASSERT cannot be used in a function that returns a value, so the check above only records
    // the failure and this return avoids the null pointer. The caller then gets an empty set.
    if (!metrics) {
        return served;
    }
    ProbeReading reading;
    // Series without a value are left out of a scrape, so these are filled in to make their names
    // appear.
    reading.rtpSsrc = 1;
    reading.rtpJitterSeconds = 0.001;
    reading.rtpMaxDeltaSeconds = 0.02;
    metrics->Publish(reading);
    for (const auto& [sample, value] : test::ScrapeMetrics(metrics->GetPort())) {
        // The labels are cut off, which folds several series into one name. A sample without
        // labels has no brace, and substr then keeps it whole.
        served.insert(sample.substr(0, sample.find('{')));
    }
    return served;
}

// The alert rules in docs/monitoring: promtool accepts them, their unit
// tests (which fire every alert) pass, and they query only served metrics.
TEST(AlertRules, PromtoolAcceptsThemAndTheirTestsPass) {
    const std::string dir = PELZWICK_SOURCE_DIR "/docs/monitoring";
    // The exit status is appended to the output as text, so one string carries both the verdict
    // and promtool's report, which is printed if the match fails.
    EXPECT_THAT(RunCommand("promtool check rules " + dir + "/pelzwick-rules.yml 2>&1; echo status $?"),
                ::testing::EndsWith("status 0\n"));
    EXPECT_THAT(RunCommand("cd " + dir + " && promtool test rules pelzwick-rules-test.yml 2>&1; echo status $?"),
                ::testing::EndsWith("status 0\n"));
    QFile file(QString::fromStdString(dir + "/pelzwick-rules.yml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string rules = file.readAll().toStdString();
    const std::set<std::string> served = ServedMetrics();
    // The pattern runs over the whole text of the rules file, so a metric named in a comment or an
    // annotation has to be a served one too.
    const std::regex metricName("pelzwick_[a-z_]+");
    std::set<std::string> queried;
    for (auto it = std::sregex_iterator(rules.begin(), rules.end(), metricName); it != std::sregex_iterator(); ++it) {
        queried.insert(it->str());
        EXPECT_TRUE(served.count(it->str())) << it->str() << " is not served";
    }
    // The loop above would also pass for a file that names no metric at all; this list makes sure
    // that the important ones are mentioned.
    for (const char* alerted : {"pelzwick_up", "pelzwick_capture_dropped_total", "pelzwick_checksum_errors_total",
                                "pelzwick_rtp_lost_total", "pelzwick_rtp_packets_total"}) {
        EXPECT_TRUE(queried.count(alerted)) << alerted << " has no alert";
    }
}

// A TCP connection to 127.0.0.1:port that sends `prefix` and then nothing:
// an idle client (empty prefix) or a slow one (half a request).
int HoldConnection(std::uint16_t port, const std::string& prefix) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    // MSG_NOSIGNAL turns a send to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    if (!prefix.empty() && send(fd, prefix.data(), prefix.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ProbeMetrics, HeldConnectionsDoNotSilenceTheScrapesAndAreClosed) {
    std::string error;
    const auto metrics = CProbeMetrics::Open(AnyLoopbackPort(), "lo", std::nullopt, 0, error);
    ASSERT_TRUE(metrics) << error;
    std::vector<int> held;
    for (int i = 0; i < 50; ++i) {
        // Most send nothing; some begin a request and never end it.
        const int fd = HoldConnection(metrics->GetPort(), i % 5 == 0 ? "GET /metrics HTTP/1.1\r\nHost: x" : "");
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    // Every scrape is answered while all 50 are held.
    for (int scrape = 0; scrape < 3; ++scrape) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(test::ScrapeMetrics(metrics->GetPort()).count("pelzwick_up{interface=\"lo\"}"), 1U) << scrape;
        // The limit shows that a scrape does not wait behind the held connections until the server
        // gives them up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << scrape;
    }
    // Each held connection is closed by the server within seconds.
    for (const int fd : held) {
        // The receive timeout keeps the test from hanging if the server never closes. It is longer
        // than the 10 seconds allowed below, and when it expires recv fails with an error other
        // than ECONNRESET, which fails the first check.
        timeval limit{15, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 0;
        const auto started = std::chrono::steady_clock::now();
        ssize_t got = 0;
        // Bytes the server may send before closing are read and dropped. The loop ends at 0, an
        // orderly close, or at an error; a reset counts as closed too.
        while ((got = recv(fd, &byte, 1, 0)) > 0) {
        }
        EXPECT_TRUE(got == 0 || errno == ECONNRESET) << std::strerror(errno);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        close(fd);
    }
}

// The Grafana dashboard in docs/monitoring: valid JSON of the form Grafana
// imports, one repeated row per probe, and every query names a metric that
// the exporter serves.
TEST(GrafanaDashboard, ImportsAndQueriesOnlyServedMetrics) {
    QFile file(PELZWICK_SOURCE_DIR "/docs/monitoring/grafana-dashboard.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonParseError parseError{};
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << parseError.errorString().toStdString();
    const QJsonObject dashboard = json.object();
    EXPECT_FALSE(dashboard["title"].toString().isEmpty());
    EXPECT_GT(dashboard["schemaVersion"].toInt(), 30);
    EXPECT_EQ(dashboard["__inputs"].toArray().first().toObject()["pluginId"].toString(), "prometheus");

    const std::set<std::string> served = ServedMetrics();
    const QJsonArray panels = dashboard["panels"].toArray();
    ASSERT_FALSE(panels.isEmpty());
    EXPECT_EQ(panels.first().toObject()["type"].toString(), "row");
    EXPECT_EQ(panels.first().toObject()["repeat"].toString(), "instance");
    std::set<int> ids;
    std::set<std::string> queried;
    // Every query, as a recording rule, so that promtool parses the PromQL.
    std::string asRules = "groups:\n  - name: dashboard\n    rules:\n";
    const std::regex metricName("pelzwick_[a-z_]+");
    for (const QJsonValue& value : panels) {
        const QJsonObject panel = value.toObject();
        SCOPED_TRACE(panel["title"].toString().toStdString());
        // A repeated id fails the insertion. The size of the set also numbers the panels for the
        // rule names below, which works as long as the ids differ.
        EXPECT_TRUE(ids.insert(panel["id"].toInt()).second) << "panel ids must differ";
        const QJsonObject grid = panel["gridPos"].toObject();
        // Grafana's grid is 24 columns wide, so a panel's left edge plus its width must stay
        // within that.
        EXPECT_LE(grid["x"].toInt() + grid["w"].toInt(), 24);
        for (const QJsonValue& target : panel["targets"].toArray()) {
            const std::string expr = target.toObject()["expr"].toString().toStdString();
            // The row is repeated for each instance; a query without this matcher would show the
            // data of all probes in every copy.
            EXPECT_NE(expr.find("instance=\"$instance\""), std::string::npos) << expr;
            // The name joins the panel's number and the query's refId, as in query_2_A for query A
            // of the second panel. The dashboard variable is replaced by a sample instance, and
            // the expression stands in single quotes so that its double quotes need no escaping.
            asRules += "      - record: query_" + std::to_string(ids.size()) + "_" + target.toObject()["refId"].toString().toStdString() +
                       "\n        expr: '" + std::regex_replace(expr, std::regex("\\$instance"), "probe:9464") + "'\n";
            for (auto it = std::sregex_iterator(expr.begin(), expr.end(), metricName); it != std::sregex_iterator();
                 ++it) {
                queried.insert(it->str());
                EXPECT_TRUE(served.count(it->str())) << it->str() << " is not served";
            }
        }
    }
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's file.
    const std::string rulesFile = ::testing::TempDir() + "pelzwick-dashboard-" + std::to_string(getpid()) + ".yml";
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before promtool opens the file.
        std::ofstream(rulesFile) << asRules;
    }
    EXPECT_THAT(RunCommand("promtool check rules " + rulesFile + " 2>&1; echo status $?"),
                ::testing::EndsWith("status 0\n"));
    std::remove(rulesFile.c_str());
    // As with the alerts, the checks above say nothing about metrics the dashboard leaves out, so
    // the ones it must show are listed here.
    for (const char* shown : {"pelzwick_bytes_per_second", "pelzwick_checksum_errors_total",
                              "pelzwick_capture_dropped_total", "pelzwick_rtp_lost_total",
                              "pelzwick_rtp_jitter_seconds"}) {
        EXPECT_TRUE(queried.count(shown)) << shown << " has no panel";
    }
}

}  // namespace
}  // namespace pelzwick::report
