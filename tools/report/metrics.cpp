#include "metrics.h"

#include <arpa/inet.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "analysis/rtp_analysis.h"
#include "store/document.h"

namespace pelzwick::report {

namespace {

bool ParsePort(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::string AddressText(const std::array<std::uint8_t, 16>& address, std::int32_t family) {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == kFamilyIPv6) {
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
        return std::string("[") + text + "]";
    }
    inet_ntop(AF_INET, address.data(), text, sizeof text);
    return text;
}

using Labels = std::map<std::string, std::string>;

prometheus::Counter& AddCounter(prometheus::Registry& registry, const std::string& name, const std::string& help,
                                const Labels& labels) {
    return prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add(labels);
}

prometheus::Gauge& AddGauge(prometheus::Registry& registry, const std::string& name, const std::string& help,
                            const Labels& labels) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add(labels);
}

// A counter fed with totals: it grows by the difference to what it has
// published, so a lower total never takes it back.
class TotalCounter {
public:
    explicit TotalCounter(prometheus::Counter& target) : counter(&target) {}
    void Publish(std::uint64_t total) {
        if (total > published) {
            counter->Increment(static_cast<double>(total - published));
            published = total;
        }
    }

private:
    prometheus::Counter* counter;
    std::uint64_t published = 0;
};

}  // namespace

std::string MetricsAddress::ToString() const { return host + ":" + std::to_string(port); }

std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text, std::string& error) {
    MetricsAddress address;
    std::string portText = text;
    if (!text.empty() && text.front() == '[') {
        // Debian's civetweb, which serves the metrics, is built without IPv6.
        error = "'" + text + "': IPv6 addresses cannot be served, give an IPv4 address (0.0.0.0 for all)";
        return std::nullopt;
    }
    if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    } else {
        address.host = "127.0.0.1";
    }
    in_addr bytes{};
    if (inet_pton(AF_INET, address.host.c_str(), &bytes) != 1) {
        error = "'" + address.host + "' is not a numeric IPv4 address (expected PORT or IPV4:PORT)";
        return std::nullopt;
    }
    if (!ParsePort(portText, address.port)) {
        error = "the port must be a whole number from 0 to 65535 (0: any free port), not '" + portText + "'";
        return std::nullopt;
    }
    return address;
}

std::optional<StreamLabels> FollowedStreamLabels(const CPelzwickDoc& doc) {
    const std::uint8_t selector = doc.GetRtpSelector();
    if (selector == kSelectNone) {
        return std::nullopt;
    }
    return StreamLabels{selector == kSelectSource ? "src" : "dst",
                        AddressText(doc.GetRtpAddress(), doc.GetRtpFamily()) + ":" +
                            std::to_string(doc.GetRtpPort())};
}

void CRunTotals::Update(CPelzwickDoc& doc, std::int64_t currentSecond) {
    const std::size_t count = doc.GetSampleCount();
    if (count < samplesSeen) {
        // Another run began in this document: its seconds are new ones.
        counted.clear();
        samplesSeen = 0;
        packetsSeen = 0;
    }
    // Only the front of the sequence changes: new seconds go in at index 0.
    const std::size_t reread = std::min(count, count - samplesSeen + kRereadSamples);
    samplesSeen = count;
    std::map<std::int64_t, Counted> now;
    totals.lastSecondBits = 0;
    for (std::size_t i = 0; i < reread; ++i) {
        const CTrafficRecord sample = doc.GetSample(i);
        Counted& was = counted[sample.GetTime()];
        Counted& is = now[sample.GetTime()];
        is = was;
        if (const std::int64_t bits = sample.GetBits(); bits > is.bits) {
            totals.bits += static_cast<std::uint64_t>(bits - is.bits);
            is.bits = bits;
        }
        for (std::size_t k = 0; k < is.errors.size(); ++k) {
            if (const std::int32_t errors = sample.GetChecksumErrors()[k]; errors > is.errors[k]) {
                totals.checksumErrors[k] += static_cast<std::uint64_t>(errors - is.errors[k]);
                is.errors[k] = errors;
            }
        }
        if (const auto& rtp = sample.GetRtpCounts()) {
            // -1 marks a second whose range was empty: nothing counted.
            for (std::size_t k = 0; k < is.rtp.size(); ++k) {
                if (const std::int32_t value = (*rtp)[k]; value > is.rtp[k]) {
                    totals.rtpCounts[k] += static_cast<std::uint64_t>(value - is.rtp[k]);
                    is.rtp[k] = value;
                }
            }
        }
        if (sample.GetTime() == currentSecond - 1) {
            totals.lastSecondBits = sample.GetBits();
        }
    }
    counted.swap(now);

    // The stream's packets are those the RTP analysis reads: the store's
    // entries with a sequence number.
    if (doc.GetRtpSelector() != kSelectNone) {
        std::array<RtpEntry, kRtpReadBatch> entries;
        for (std::size_t stored = doc.GetPacketCount(); packetsSeen < stored;) {
            const std::size_t batch = std::min(entries.size(), stored - packetsSeen);
            doc.GetRtpEntries(packetsSeen, std::span(entries.data(), batch));
            totals.rtpPackets += static_cast<std::uint64_t>(
                std::count_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(batch),
                              [](const RtpEntry& entry) { return entry.seq >= 0; }));
            packetsSeen += batch;
        }
    }
}

struct CProbeMetrics::Counters {
    TotalCounter frames;
    TotalCounter bits;
    std::array<TotalCounter, 4> checksumErrors;
    TotalCounter kernelDrops;
    TotalCounter interfaceDrops;
    prometheus::Gauge& bitsPerSecond;
    prometheus::Gauge& up;
    std::optional<std::array<TotalCounter, 4>> rtp;  // packets, lost, duplicated, reordered
};

CProbeMetrics::~CProbeMetrics() = default;

std::unique_ptr<CProbeMetrics> CProbeMetrics::Open(const MetricsAddress& address, const std::string& interfaceName,
                                                   const std::optional<StreamLabels>& stream,
                                                   std::int64_t startTime, std::string& error) {
    std::unique_ptr<CProbeMetrics> metrics(new CProbeMetrics);
    metrics->registry = std::make_shared<prometheus::Registry>();
    prometheus::Registry& registry = *metrics->registry;
    const Labels link{{"interface", interfaceName}};
    const auto layer = [&](const char* name) {
        Labels labels = link;
        labels["layer"] = name;
        return TotalCounter(AddCounter(registry, "pelzwick_checksum_errors_total",
                                       "Frames with a wrong checksum of this layer", labels));
    };
    metrics->counters.reset(new Counters{
        TotalCounter(AddCounter(registry, "pelzwick_frames_total", "Frames captured", link)),
        TotalCounter(AddCounter(registry, "pelzwick_bits_total",
                                "Bits captured: eight times the frames' wire lengths", link)),
        {layer("ip"), layer("icmp"), layer("udp"), layer("tcp")},
        TotalCounter(AddCounter(registry, "pelzwick_capture_dropped_total",
                                "Frames the kernel dropped because the capture did not read them in time", link)),
        TotalCounter(AddCounter(registry, "pelzwick_capture_if_dropped_total",
                                "Frames the interface or its driver dropped", link)),
        AddGauge(registry, "pelzwick_bits_per_second", "Bit rate of the last complete second", link),
        AddGauge(registry, "pelzwick_up", "1 while the interface is open and captured", link),
        std::nullopt,
    });
    AddGauge(registry, "pelzwick_start_time_seconds", "Start of the capture, seconds since 1970", link)
        .Set(static_cast<double>(startTime));
    if (stream) {
        Labels labels = link;
        labels["direction"] = stream->direction;
        labels["endpoint"] = stream->endpoint;
        metrics->counters->rtp = std::array<TotalCounter, 4>{
            TotalCounter(AddCounter(registry, "pelzwick_rtp_packets_total", "Packets of the followed RTP stream",
                                    labels)),
            TotalCounter(AddCounter(registry, "pelzwick_rtp_lost_total",
                                    "Lost packets of the followed RTP stream", labels)),
            TotalCounter(AddCounter(registry, "pelzwick_rtp_duplicated_total",
                                    "Duplicated packets of the followed RTP stream", labels)),
            TotalCounter(AddCounter(registry, "pelzwick_rtp_reordered_total",
                                    "Reordered packets of the followed RTP stream", labels)),
        };
    }

    try {
        // Only /metrics is served: the server has no document root.
        metrics->exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", address.ToString(), "num_threads", "2"});
    } catch (const std::exception& e) {
        error = address.ToString() + ": cannot serve the metrics there (the address is in use or not one of this "
                "machine's)";
        return nullptr;
    }
    const std::vector<int> ports = metrics->exposer->GetListeningPorts();
    metrics->port = ports.empty() ? address.port : static_cast<std::uint16_t>(ports.front());
    metrics->exposer->RegisterCollectable(metrics->registry);
    return metrics;
}

void CProbeMetrics::Publish(const ProbeReading& reading) {
    Counters& c = *counters;
    c.frames.Publish(reading.frames);
    c.bits.Publish(reading.bits);
    for (std::size_t k = 0; k < c.checksumErrors.size(); ++k) {
        c.checksumErrors[k].Publish(reading.checksumErrors[k]);
    }
    c.kernelDrops.Publish(reading.kernelDrops);
    c.interfaceDrops.Publish(reading.interfaceDrops);
    c.bitsPerSecond.Set(static_cast<double>(reading.lastSecondBits));
    c.up.Set(reading.capturing ? 1 : 0);
    if (c.rtp) {
        (*c.rtp)[0].Publish(reading.rtpPackets);
        for (std::size_t k = 0; k < reading.rtpCounts.size(); ++k) {
            (*c.rtp)[k + 1].Publish(reading.rtpCounts[k]);
        }
    }
}

}  // namespace pelzwick::report
