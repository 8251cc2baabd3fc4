// RTP analysis benchmark: one hour of a 1,000 packets/s stream (3.6 million
// packets, 3,600 judged seconds) through the analysis, against the hour of
// real time it covers and against a bare loop over the same entries, all
// measured in this run.
//
//   bench_rtp [--runs R]
//
// Also runs the analysis thread over the document itself (a lock per entry
// and per stored second) for six minutes of packets, which have no stream
// numbers: that measures what the document's locking adds.
//
// Prints the median of R runs: the factor faster than real time (target: at
// least 1,000 on one core), the cost of counting a packet and of judging a
// second, and the allocations made while counting packets (target: none).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "analysis/rtp_analysis.h"
#include "store/document.h"
#include "store/traffic_record.h"


namespace {

using namespace pelzwick;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kFirstSecond = 1'700'000'000;
constexpr int kSeconds = 3600;
constexpr int kPerSecond = 1000;

// One hour at 1,000 packets a second with the occasional loss, duplicate and
// swap, so that every judged second has work and a loss line now and then.
std::vector<RtpEntry> MakeHour() {
    std::vector<RtpEntry> entries;
    entries.reserve(static_cast<std::size_t>(kSeconds) * kPerSecond + kSeconds);
    std::uint16_t seq = 12345;
    for (int s = 0; s < kSeconds; ++s) {
        for (int i = 0; i < kPerSecond; ++i) {
            const int n = s * kPerSecond + i;
            const std::uint16_t number = seq++;
            if (n % 997 == 500) {
                continue;
            }
            entries.push_back({kFirstSecond + s, number});
            if (n % 1499 == 7) {
                entries.push_back({kFirstSecond + s, number});
            }
            if (n % 773 == 11 && i > 0) {
                std::swap(entries[entries.size() - 1], entries[entries.size() - 2]);
            }
        }
    }
    return entries;
}

// The simplest store: entries in memory, triples by second.
class InMemoryTarget final : public IRtpAnalysisTarget {
public:
    explicit InMemoryTarget(const std::vector<RtpEntry>& e) : entries(e), counts(kSeconds + 2) {}
    std::size_t GetPacketCount() override { return entries.size(); }
    RtpEntry GetRtpEntry(std::size_t index) override { return entries[index]; }
    bool IsInputActive() const override { return false; }
    void SetInputActive(std::int32_t) override {}
    void WaitForInput(std::chrono::milliseconds) override {}
    void StoreRtpCounts(std::int64_t second, std::int16_t lost, std::int16_t duplicated,
                        std::int16_t reordered) override {
        const std::int64_t i = static_cast<std::int64_t>(second) - kFirstSecond;
        if (i >= 0 && i < static_cast<std::int64_t>(counts.size())) {
            counts[static_cast<std::size_t>(i)] = {lost, duplicated, reordered};
        }
    }
    std::string FormatSecond(std::int64_t second) const override { return FormatTime(second, kDateTimeFormat); }

    const std::vector<RtpEntry>& entries;
    std::vector<std::array<std::int16_t, 3>> counts;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }

    const std::vector<RtpEntry> hour = MakeHour();
    // The same packets all in one second: counting without any judging.
    std::vector<RtpEntry> oneSecond = hour;
    for (RtpEntry& e : oneSecond) {
        e.second = kFirstSecond;
    }

    std::uint64_t reportLines = 0;
    const ReportSink countLines = [&reportLines](std::string_view) { ++reportLines; };

    std::vector<double> bare, thread, counting;
    std::uint64_t countingAllocations = 0;
    std::int64_t checksum = 0;
    for (int r = 0; r < runs; ++r) {
        // (a) the least any reader of the entries does.
        auto start = Clock::now();
        std::int64_t sum = 0;
        for (const RtpEntry& e : hour) {
            sum += e.second ^ e.seq;
        }
        bare.push_back(Seconds(Clock::now() - start));
        checksum += sum;

        // (b) the analysis thread's loop over a store, in this thread.
        InMemoryTarget target(hour);
        reportLines = 0;
        start = Clock::now();
        RtpAnalysisThread(target, countLines);
        thread.push_back(Seconds(Clock::now() - start));
        checksum += target.counts[100][0];

        // (c) counting only, with the allocations it makes.
        InMemoryTarget quiet(oneSecond);
        CRtpAnalyzer analyzer(quiet, ReportSink{});
        const std::uint64_t before = bench::AllocationCount();
        start = Clock::now();
        for (const RtpEntry& e : oneSecond) {
            analyzer.Feed(e);
        }
        const double elapsed = Seconds(Clock::now() - start);
        countingAllocations += bench::AllocationCount() - before;
        counting.push_back(elapsed);
        analyzer.Flush();
    }

    // (d) six minutes of packets in the document, read under its lock.
    constexpr int kDocSeconds = kSeconds / 10;
    CPelzwickDoc doc;
    for (int s = 0; s < kDocSeconds; ++s) {
        doc.AddSample(CTrafficRecord(kFirstSecond + s, 0));
        for (int i = 0; i < kPerSecond; ++i) {
            const CaptureHeader header{static_cast<std::uint32_t>(kFirstSecond + s), i * 1000, 0, 0};
            doc.AddPacket(CPacketInfo(&header, {}, 0));
        }
    }
    std::vector<double> document;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        RtpAnalysisThread(doc, countLines);
        document.push_back(Seconds(Clock::now() - start));
    }

    const double packets = static_cast<double>(hour.size());
    const double t = Median(thread);
    const double c = Median(counting);
    const double perPacketNs = c / packets * 1e9;
    const double perSecondUs = std::max(0.0, t - c) / kSeconds * 1e6;
    const double factor = kSeconds / t;
    std::printf("stream: %zu packets over %d seconds (1,000 packets/s), %llu report lines\n", hour.size(),
                kSeconds, static_cast<unsigned long long>(reportLines));
    std::printf("bare loop over the entries:   %8.4f s\n", Median(bare));
    std::printf("analysis of the hour:         %8.4f s  (%.1fx the bare loop)\n", t, t / Median(bare));
    std::printf("counting a packet:            %8.2f ns\n", perPacketNs);
    std::printf("judging a second:             %8.2f us\n", perSecondUs);
    std::printf("through the document:         %8.2f ns a packet (%.0fx real time)\n",
                Median(document) / (kDocSeconds * kPerSecond) * 1e9, kDocSeconds / Median(document));
    std::printf("allocations while counting:   %llu over %d x %zu packets\n",
                static_cast<unsigned long long>(countingAllocations), runs, oneSecond.size());
    std::printf("faster than real time:        %8.0fx  (target: at least 1000x)  %s\n", factor,
                factor >= 1000 && countingAllocations == 0 ? "OK" : "MISSED");
    if (checksum == 42) {
        std::puts("");  // keeps the bare loop from being optimised away
    }
    return factor >= 1000 && countingAllocations == 0 ? 0 : 1;
}
