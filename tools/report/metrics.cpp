/*
 * Serves the figures of a running capture to Prometheus over HTTP. CRunTotals::Update rereads the
 * newest samples and the new packets of the document and adds only what has grown since its last
 * call; CProbeMetrics::Publish does the same between a reading and the exported counters, so both
 * can be called over and over with overlapping data. CProbeMetrics::Open must come first: it
 * registers the metrics and starts the server. Series of a followed RTP stream appear only once
 * its SSRC is known, one set for each SSRC. ParseMetricsAddress and FollowedStreamLabels prepare
 * what Open takes.
 */
#include "metrics.h"

#include <arpa/inet.h>
#include <QCoreApplication>

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <span>
#include <vector>

#include "analysis/rtp_analysis.h"
#include "store/document.h"
#include "report_text.h"

namespace pelzwick::report {

namespace {

// Leaves port untouched when it returns false. Leading zeros pass as long as the text has at most
// five digits: "00080" gives 80, "000080" is refused.
bool ParsePort(const std::string& text, std::uint16_t& port) {
    // These checks have to precede std::stoul, which would throw on an empty text and accept a
    // sign or trailing letters. Five digits are at most 99999, so the conversion cannot overflow
    // and only the test against 65535 remains.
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

// An IPv6 address comes out in brackets, since the caller appends ":" and a port, which would
// otherwise run into the address's own colons. Every other family is read as IPv4, from the first
// four of the sixteen bytes.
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

// The registry owns the counter, so the returned reference is valid only as long as the registry
// lives. The same holds for AddGauge.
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
        // The test also keeps the unsigned subtraction from wrapping. Totals of 100, 80 and 130 in
        // turn raise the counter by 100, 0 and 30.
        if (total > published) {
            counter->Increment(static_cast<double>(total - published));
            published = total;
        }
    }

private:
    prometheus::Counter* counter;
    std::uint64_t published = 0;
};

// Padded to eight hex digits, so 0x1234 is always the label "0x00001234"; a second spelling would
// make a second series in Prometheus. Ten characters and the terminator fit the buffer.
std::string SsrcText(std::uint32_t ssrc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", ssrc);
    return text;
}

}  // namespace

std::string MetricsAddress::ToString() const { return host + ":" + std::to_string(port); }

std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text, std::string& error) {
    MetricsAddress address;
    std::string portText = text;
    if (!text.empty() && text.front() == '[') {
        // Debian's civetweb, which serves the metrics, is built without IPv6.
        error = Bytes(QCoreApplication::translate(
                          "pelzwick-report",
                          "'%1': IPv6 addresses cannot be served, give an IPv4 address (0.0.0.0 "
                          "for all)")
                          .arg(Arg(text)));
        return std::nullopt;
    }
    // Splits at the first colon. A further colon stays in the port text, where ParsePort refuses
    // it; ":9100" leaves an empty host, which inet_pton refuses.
    if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    } else {
        // A port alone listens on the loopback address, so reaching the metrics from another
        // machine takes an explicit address.
        address.host = "127.0.0.1";
    }
    in_addr bytes{};
    // Used as a check only, the converted bytes are not needed. Host names fail here too, because
    // inet_pton does no lookup.
    if (inet_pton(AF_INET, address.host.c_str(), &bytes) != 1) {
        error = Bytes(QCoreApplication::translate(
                          "pelzwick-report",
                          "'%1' is not a numeric IPv4 address (expected PORT or IPV4:PORT)")
                          .arg(Arg(address.host)));
        return std::nullopt;
    }
    if (!ParsePort(portText, address.port)) {
        error = Bytes(QCoreApplication::translate(
                          "pelzwick-report",
                          "the port must be a whole number from 0 to 65535 (0: any free port), "
                          "not '%1'")
                          .arg(Arg(portText)));
        return std::nullopt;
    }
    return address;
}

// Gives nothing when no RTP endpoint is selected, and Open then registers no RTP families. A
// selector that is neither none nor source is labelled "dst".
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
    // This has to come before the window is computed: with count below samplesSeen the unsigned
    // difference there would wrap. The totals are kept, so they go on growing across runs.
    if (count < samplesSeen) {
        // Another run began in this document: its seconds are new ones.
        counted.clear();
        samplesSeen = 0;
        packetsSeen = 0;
    }
    // Only the front of the sequence changes: new seconds go in at index 0.
    const std::size_t reread = std::min(count, count - samplesSeen + kRereadSamples);
    // The window is the new samples plus kRereadSamples older ones, whose values may still have
    // grown. With 100 samples seen and 102 now, it is 2 + kRereadSamples long, cut to count. Those
    // older ones were all in the previous window, so counted still knows what was added for them.
    samplesSeen = count;
    std::map<std::int64_t, Counted> now;
    // Stays 0 if the window has no sample for the last complete second, so an old rate is not
    // carried on.
    totals.lastSecondBits = 0;
    for (std::size_t i = 0; i < reread; ++i) {
        const CTrafficRecord sample = doc.GetSample(i);
        Counted& was = counted[sample.GetTime()];
        Counted& is = now[sample.GetTime()];
        is = was;
        // Only growth is added: a second read with 1000 bits and later with 1500 adds 1000 and
        // then 500. The checksum errors and RTP counts below follow the same rule.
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
        // currentSecond itself is still filling up; the one before it is the newest complete
        // second.
        if (sample.GetTime() == currentSecond - 1) {
            totals.lastSecondBits = sample.GetBits();
        }
    }
    // Keeps just the seconds of this window, so the map does not grow with the length of the run.
    counted.swap(now);

    if (doc.GetRtpSelector() == kSelectNone) {
        return;
    }
    // The SSRC followed now: the one asked for, else the latest the SSRC
    // rule took (none before the stream's first packet).
    totals.rtpSsrc = doc.GetRtpSsrc();
    if (const RunNotes notes = doc.GetRunNotes(); !totals.rtpSsrc && !notes.followedSsrcs.empty()) {
        // followedSsrcs is in the order the SSRCs were taken, so the last entry is the current
        // one.
        totals.rtpSsrc = notes.followedSsrcs.back();
    }
    const auto second = static_cast<std::int32_t>(currentSecond);
    const auto jitter =
        doc.GetRtpStreams().GetFollowedJitter(second - static_cast<std::int32_t>(kRereadSamples), second);
    // Without a jitter entry in the range the values of an earlier call stay in totals. The map is
    // ordered by second, so its last entry is the newest.
    if (!jitter.empty()) {
        const RtpJitterSecond& newest = jitter.rbegin()->second;
        totals.rtpJitterSeconds = newest.jitterMs / 1000.0;
        // A negative maxDeltaMs is no measurement and leaves the earlier gap in place; 20 ms is
        // stored as 0.02 s.
        if (newest.maxDeltaMs >= 0) {
            totals.rtpMaxDeltaSeconds = newest.maxDeltaMs / 1000.0;
        }
    }
    // The stream's packets are the store's packets with a sequence number,
    // read without taking part in the RTP analysis' reading (which lets the
    // packet memory drop what it has read). Packets dropped before this
    // read them are counted as missed.
    const std::size_t stored = doc.GetPacketCount();
    // The stored count was read once before the loop, so packets arriving meanwhile wait for the
    // next call and the loop ends.
    while (packetsSeen < stored) {
        const std::size_t batch = std::min<std::size_t>(kRtpReadBatch, stored - packetsSeen);
        std::size_t next = packetsSeen;
        // next is the index expected now, and a jump past it counts the packets skipped. In a
        // batch of 4 from index 0 where only 2 and 3 are visited, index 2 adds 2 missed and index
        // 3 adds none.
        doc.VisitPackets(packetsSeen, batch, [&](std::size_t index, const CStoredPacket& packet) {
            totals.rtpPacketsMissed += index - next;
            next = index + 1;
            totals.rtpPackets += packet.GetRtpSeq() >= 0 ? 1 : 0;
        });
        // Adds the packets missing at the end of the batch, or the whole batch if none was
        // visited, since next is then still packetsSeen.
        totals.rtpPacketsMissed += packetsSeen + batch - next;
        packetsSeen += batch;
    }
}


// The series of one followed SSRC.
struct CProbeMetrics::StreamSeries {
    // These pointers do not own anything; SeriesOf sets them all right after creating the entry,
    // and Publish relies on that.
    std::array<prometheus::Counter*, 4> counters{};  // packets, lost, duplicated, reordered
    prometheus::Gauge* jitter = nullptr;
    prometheus::Gauge* maxDelta = nullptr;
};

// Open fills this by position in one brace list, so a member added, removed or moved here needs
// the same change there.
struct CProbeMetrics::Counters {
    TotalCounter frames;
    TotalCounter bits;
    std::array<TotalCounter, 4> checksumErrors;
    TotalCounter kernelDrops;
    TotalCounter interfaceDrops;
    TotalCounter programDrops;
    prometheus::Gauge& bitsPerSecond;
    prometheus::Gauge& up;
    // The followed stream: its families, the totals published so far (over
    // every SSRC) and one series per SSRC.
    std::optional<StreamLabels> stream;
    // Null unless a stream is followed, so they may be used only after testing stream.
    std::array<prometheus::Family<prometheus::Counter>*, 4> rtpFamilies{};
    prometheus::Family<prometheus::Gauge>* jitterFamily = nullptr;
    prometheus::Family<prometheus::Gauge>* maxDeltaFamily = nullptr;
    std::array<std::uint64_t, 4> rtpPublished{};
    std::map<std::uint32_t, StreamSeries> series;
};

// Defaulted here because Counters is complete at this point, which deleting it requires.
CProbeMetrics::~CProbeMetrics() = default;

// Returns null with error set if the server cannot start. The metrics are registered before the
// server runs, and the registry is attached to it last.
std::unique_ptr<CProbeMetrics> CProbeMetrics::Open(const MetricsAddress& address, const std::string& interfaceName,
                                                   const std::optional<StreamLabels>& stream,
                                                   std::int64_t startTime, std::string& error) {
    std::unique_ptr<CProbeMetrics> metrics(new CProbeMetrics);
    metrics->registry = std::make_shared<prometheus::Registry>();
    prometheus::Registry& registry = *metrics->registry;
    metrics->interfaceName = interfaceName;
    const Labels link{{"interface", interfaceName}};
    // Adds the layer to the interface label. The calls below run ip, icmp, udp, tcp, which must
    // match the index order of the checksum errors in a reading, as Publish pairs them by index
    // alone.
    const auto layer = [&](const char* name) {
        Labels labels = link;
        labels["layer"] = name;
        return TotalCounter(AddCounter(registry, "pelzwick_checksum_errors_total",
                                       "Frames with a wrong checksum of this layer", labels));
    };
    metrics->counters.reset(new Counters{
        TotalCounter(AddCounter(registry, "pelzwick_frames_total",
                                "Frames the capture took from the kernel", link)),
        TotalCounter(AddCounter(registry, "pelzwick_bits_total",
                                "Bits of the frames counted in the samples: eight times their wire lengths", link)),
        {layer("ip"), layer("icmp"), layer("udp"), layer("tcp")},
        TotalCounter(AddCounter(registry, "pelzwick_capture_dropped_total",
                                "Frames the kernel dropped because the capture did not read them in time", link)),
        TotalCounter(AddCounter(registry, "pelzwick_capture_if_dropped_total",
                                "Frames the interface or its driver dropped", link)),
        TotalCounter(AddCounter(registry, "pelzwick_capture_program_dropped_total",
                                "Frames taken from the kernel that the program had no room to process", link)),
        AddGauge(registry, "pelzwick_bits_per_second", "Bit rate of the last complete second", link),
        AddGauge(registry, "pelzwick_up", "1 while the interface is open and captured", link),
        stream,
        {},
        nullptr,
        nullptr,
        {},
        {},
    });
    AddGauge(registry, "pelzwick_start_time_seconds", "Start of the capture, seconds since 1970", link)
        .Set(static_cast<double>(startTime));
    // Only families are registered here, without a series, because the SSRC label is not known
    // yet. The order of names has to match the array of totals in Publish.
    if (stream) {
        Counters& c = *metrics->counters;
        const char* const names[4][2] = {
            {"pelzwick_rtp_packets_total", "Packets of the followed RTP stream"},
            {"pelzwick_rtp_lost_total", "Lost packets of the followed RTP stream"},
            {"pelzwick_rtp_duplicated_total", "Duplicated packets of the followed RTP stream"},
            {"pelzwick_rtp_reordered_total", "Reordered packets of the followed RTP stream"},
        };
        for (std::size_t k = 0; k < c.rtpFamilies.size(); ++k) {
            c.rtpFamilies[k] = &prometheus::BuildCounter().Name(names[k][0]).Help(names[k][1]).Register(registry);
        }
        c.jitterFamily = &prometheus::BuildGauge()
                              .Name("pelzwick_rtp_jitter_seconds")
                              .Help("Interarrival jitter (RFC 3550) of the followed RTP stream after its newest "
                                    "second with a packet")
                              .Register(registry);
        c.maxDeltaFamily = &prometheus::BuildGauge()
                                .Name("pelzwick_rtp_max_delta_seconds")
                                .Help("Largest gap between two packets of the followed RTP stream in that second")
                                .Register(registry);
    }

    try {
        // Only /metrics is served: the server has no document root.
        metrics->exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", address.ToString(), "num_threads", "2"});
    } catch (const std::exception& e) {
        error = Bytes(QCoreApplication::translate(
                          "pelzwick-report",
                          "%1: cannot serve the metrics there (the address is in use or not one "
                          "of this machine's)")
                          .arg(Arg(address.ToString())));
        return nullptr;
    }
    // With port 0 the system picks the port, so the real one is asked from the server and not
    // taken from the address.
    const std::vector<int> ports = metrics->exposer->GetListeningPorts();
    metrics->port = ports.empty() ? address.port : static_cast<std::uint16_t>(ports.front());
    // The exposer keeps only a weak reference; the registry member is what keeps the metrics alive
    // for it.
    metrics->exposer->RegisterCollectable(metrics->registry);
    return metrics;
}

// Requires a followed stream, as the labels and families come from it. An SSRC that returns later
// gets its old series back and continues it.
CProbeMetrics::StreamSeries& CProbeMetrics::SeriesOf(std::uint32_t ssrc) {
    Counters& c = *counters;
    // Looked up with find, since operator[] would insert an entry with null pointers and hide that
    // the series is new.
    const auto found = c.series.find(ssrc);
    if (found != c.series.end()) {
        return found->second;
    }
    const Labels labels{{"interface", interfaceName},
                        {"direction", c.stream->direction},
                        {"endpoint", c.stream->endpoint},
                        {"ssrc", SsrcText(ssrc)}};
    // Later insertions leave this reference valid, because a std::map does not move its elements.
    StreamSeries& series = c.series[ssrc];
    for (std::size_t k = 0; k < series.counters.size(); ++k) {
        series.counters[k] = &c.rtpFamilies[k]->Add(labels);
    }
    series.jitter = &c.jitterFamily->Add(labels);
    series.maxDelta = &c.maxDeltaFamily->Add(labels);
    return series;
}

// Takes totals, not differences. Counters only rise by what is new, while the gauges are
// overwritten with the current value.
void CProbeMetrics::Publish(const ProbeReading& reading) {
    Counters& c = *counters;
    c.frames.Publish(reading.frames);
    c.bits.Publish(reading.bits);
    for (std::size_t k = 0; k < c.checksumErrors.size(); ++k) {
        c.checksumErrors[k].Publish(reading.checksumErrors[k]);
    }
    c.kernelDrops.Publish(reading.kernelDrops);
    c.interfaceDrops.Publish(reading.interfaceDrops);
    c.programDrops.Publish(reading.programDrops);
    c.bitsPerSecond.Set(static_cast<double>(reading.lastSecondBits));
    c.up.Set(reading.capturing ? 1 : 0);
    // While the SSRC is unknown, rtpPublished stays as it is, so RTP counts from that time are not
    // lost but go to the first SSRC reported.
    if (!c.stream || !reading.rtpSsrc) {
        return;
    }
    StreamSeries& series = SeriesOf(*reading.rtpSsrc);
    const std::array<std::uint64_t, 4> totals{reading.rtpPackets, reading.rtpCounts[0], reading.rtpCounts[1],
                                              reading.rtpCounts[2]};
    for (std::size_t k = 0; k < totals.size(); ++k) {
        // rtpPublished is shared by all SSRCs: if 500 packets were published under one and the
        // total is 530 when another is followed, the new series gets 30 and not 530.
        if (totals[k] > c.rtpPublished[k]) {
            series.counters[k]->Increment(static_cast<double>(totals[k] - c.rtpPublished[k]));
            c.rtpPublished[k] = totals[k];
        }
    }
    // An unset value leaves the gauge at its last reading.
    if (reading.rtpJitterSeconds) {
        series.jitter->Set(*reading.rtpJitterSeconds);
    }
    if (reading.rtpMaxDeltaSeconds) {
        series.maxDelta->Set(*reading.rtpMaxDeltaSeconds);
    }
}

}  // namespace pelzwick::report
