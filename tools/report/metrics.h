#pragma once

// pelzwick-report's Prometheus exporter: while a live capture runs, /metrics
// serves the run's totals in the Prometheus text format. The totals are
// taken from the document's per-second samples (what the CSV and the graph
// show) and from the capture's own statistics, once a second.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prometheus {
class Collectable;
class Exposer;
class Registry;
class Counter;
class Gauge;
}  // namespace prometheus

namespace pelzwick {
class CPelzwickDoc;
}

namespace pelzwick::report {

// The HTTP server of /metrics: its workers (one per open connection), and
// how long a connection may take to send a whole request, or stay idle
// between two, before it is closed.
inline constexpr int kMetricsWorkers = 96;
inline constexpr int kMetricsRequestTimeoutMs = 3000;

// Where /metrics is served: "PORT" (on 127.0.0.1) or "IPV4:PORT", the
// address numeric, the port 0-65535 (0: any free port).
struct MetricsAddress {
    std::string host;  // numeric IPv4
    std::uint16_t port = 0;

    std::string ToString() const;  // host:port
};
// Nothing and the reason in `error` when the text is none of the forms.
std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text, std::string& error);

// What the metrics export of one per-second series (SampleSeriesTable()).
struct SeriesReading {
    std::uint64_t total = 0;  // the sum of its seconds, for a series with a total; only ever grows
    std::int64_t lastSecond = 0;  // its value in the last complete second
};

// Totals of a run since it started. Each total only ever grows.
struct ProbeReading {
    ProbeReading();
    // One per series of the table, in its order.
    std::vector<SeriesReading> series;
    SeriesReading& Series(std::string_view name);
    const SeriesReading& Series(std::string_view name) const;

    std::uint64_t frames = 0;
    std::uint64_t kernelDrops = 0;                  // ps_drop
    std::uint64_t interfaceDrops = 0;               // ps_ifdrop
    std::uint64_t programDrops = 0;                 // taken from the kernel, but no room to process them
    bool capturing = false;                         // the interface is open and read
    // Of the followed RTP stream; only when a stream is followed.
    std::optional<std::uint32_t> rtpSsrc;  // the SSRC followed now; none before its first packet
    std::uint64_t rtpPackets = 0;
    // Packets the packet memory dropped before they were counted (then
    // rtpPackets is short by the stream's among them).
    std::uint64_t rtpPacketsMissed = 0;
    std::uint64_t rtpRestarts = 0;  // of the stream's sequence (RFC 3550 A.1)
    // Jitter (RFC 3550) after the newest second with a packet of the stream,
    // and the largest gap between two of its packets in that second.
    std::optional<double> rtpJitterSeconds;
    std::optional<double> rtpMaxDeltaSeconds;
};

// The followed stream as the metrics name it.
struct StreamLabels {
    std::string direction;  // "src" or "dst": which end of the stream is given
    std::string endpoint;   // "10.0.0.2:5004", "[2001:db8::2]:5004"
};
// The labels of the document's followed stream; nothing when none is followed.
std::optional<StreamLabels> FollowedStreamLabels(const CPelzwickDoc& doc);

// Folds the document's samples and stream packets into run totals, cheaply
// enough to run once a second for as long as a capture runs: each call reads
// the samples added since the last call and re-reads the newest 60 (a second
// fills while frames of it arrive, and its RTP counts are written seconds
// after it has passed; the capture data window refreshes as many). Values
// are counted per second once, growth of a second already counted adds the
// difference, so no total ever goes back.
class CRunTotals {
public:
    static constexpr std::size_t kRereadSamples = 60;

    void Update(CPelzwickDoc& doc, std::int64_t currentSecond);
    // The totals so far and the followed stream's SSRC and jitter; the
    // frame, drop and state fields stay 0 (they are the capture's own).
    const ProbeReading& Get() const { return totals; }

private:
    // The value of each series with a total, as last counted.
    using Counted = std::vector<std::int64_t>;

    ProbeReading totals;
    std::size_t samplesSeen = 0;
    std::size_t packetsSeen = 0;
    std::map<std::int64_t, Counted> counted;  // the seconds read last time
};

// Serves /metrics on one address for as long as it lives.
class CProbeMetrics {
public:
    ~CProbeMetrics();
    CProbeMetrics(const CProbeMetrics&) = delete;
    CProbeMetrics& operator=(const CProbeMetrics&) = delete;

    // Binds the address and starts serving (every value 0, pelzwick_up 0).
    // Nothing, with the reason in `error`, when the address cannot be bound
    // (in use, not of this machine).
    static std::unique_ptr<CProbeMetrics> Open(const MetricsAddress& address, const std::string& interfaceName,
                                               const std::optional<StreamLabels>& stream,
                                               std::int64_t startTime, std::string& error);

    // The port the server listens on (the chosen one for port 0).
    std::uint16_t GetPort() const { return port; }

    // Publishes a reading; a counter whose reading is lower than what was
    // published keeps its value. The stream's counters count over every
    // SSRC followed (a sender restart adds no series); the SSRC followed now
    // is a label of pelzwick_rtp_stream_info alone.
    void Publish(const ProbeReading& reading);

private:
    CProbeMetrics() = default;
    std::map<std::string, std::string> StreamInfoLabels(std::optional<std::uint32_t> ssrc) const;

    struct Counters;
    std::shared_ptr<prometheus::Registry> registry;
    std::shared_ptr<prometheus::Collectable> process;  // the process_* metrics
    std::unique_ptr<Counters> counters;
    std::unique_ptr<prometheus::Exposer> exposer;
    std::string interfaceName;
    std::uint16_t port = 0;
};

}  // namespace pelzwick::report
