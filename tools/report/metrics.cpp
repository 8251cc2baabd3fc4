/*
 * Serves the figures of a running capture to Prometheus over HTTP. CRunTotals::Update folds what
 * is new in a document into its totals, and CProbeMetrics::Publish carries a ProbeReading into the
 * counters and gauges that CProbeMetrics::Open registered before it started the server. A series'
 * position in SampleSeriesTable() links these steps: it indexes the reading, the counts kept for
 * each second and the exports. Whether stream metrics exist is settled once, by the labels given
 * to Open. The process figures bypass this path and are read during the scrape itself.
 */
#include "metrics.h"

#include <arpa/inet.h>
#include <QCoreApplication>

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <sstream>
#include <system_error>
#include <vector>

#include "analysis/rtp_analysis.h"
#include "store/document.h"
#include "store/sample_series.h"
#include "report_text.h"

namespace pelzwick::report {

namespace {

// Accepts one to five decimal digits and nothing else, so signs, spaces and hexadecimal are
// refused. The port is written only on success.
bool ParsePort(const std::string& text, std::uint16_t& port) {
    // The length limit comes before std::stoul, which therefore sees at most 99999 and cannot
    // throw for an overflow; the range check below then refuses 65536 to 99999.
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

// An IPv6 address is put in brackets so that a port can follow it unambiguously, as in
// "[2001:db8::1]:5004". Any other family is read as IPv4 from the first four of the sixteen bytes.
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

// The registry owns the counter, so the reference is good only while the registry lives.
// Registering a name again with the same help text adds to the existing family, which lets several
// label values share one metric name.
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
// One without a counter publishes nowhere.
class TotalCounter {
public:
    explicit TotalCounter(prometheus::Counter* target) : counter(target) {}
    // Takes the running total, not an increment. Totals of 10, 8 and 15 add 10, nothing and 5, and
    // the counter ends at 15.
    void Publish(std::uint64_t total) {
        if (counter != nullptr && total > published) {
            counter->Increment(static_cast<double>(total - published));
            published = total;
        }
    }

private:
    prometheus::Counter* counter;
    std::uint64_t published = 0;
};

// The standard process metrics of Prometheus' client libraries, read from
// /proc at each scrape.
class CProcessMetrics : public prometheus::Collectable {
public:
    // Each figure is added only if its source could be read, so a failed read leaves a metric out
    // of the scrape instead of reporting a zero.
    std::vector<prometheus::MetricFamily> Collect() const override {
        std::vector<prometheus::MetricFamily> families;
        const auto add = [&](const char* name, const char* help, prometheus::MetricType type, double value) {
            prometheus::ClientMetric metric;
            if (type == prometheus::MetricType::Counter) {
                metric.counter.value = value;
            } else {
                metric.gauge.value = value;
            }
            families.push_back({name, help, type, {metric}});
        };
        const auto gauge = prometheus::MetricType::Gauge;
        if (const std::optional<ProcessStat> stat = ReadStat()) {
            // The kernel gives processor and start times in clock ticks: at 100 ticks a second,
            // 250 ticks are 2.5 seconds.
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            add("process_cpu_seconds_total", "Total user and system CPU time spent in seconds",
                prometheus::MetricType::Counter, static_cast<double>(stat->userTicks + stat->systemTicks) / ticks);
            add("process_resident_memory_bytes", "Resident memory size in bytes", gauge,
                static_cast<double>(stat->residentPages) * static_cast<double>(sysconf(_SC_PAGESIZE)));
            add("process_virtual_memory_bytes", "Virtual memory size in bytes", gauge,
                static_cast<double>(stat->virtualBytes));
            // The start time in /proc/self/stat counts from boot, so it becomes a Unix time only
            // once the boot time is added. Without a boot time the metric is left out.
            if (const std::optional<double> boot = BootTime()) {
                add("process_start_time_seconds", "Start time of the process since unix epoch in seconds", gauge,
                    *boot + static_cast<double>(stat->startTicks) / ticks);
            }
        }
        // The error_code overloads keep a failing directory read from throwing in the middle of a
        // scrape. An error at any step ends the loop, and the partial count is then dropped.
        std::error_code error;
        std::size_t open = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            ++open;
        }
        if (!error) {
            add("process_open_fds", "Number of open file descriptors", gauge, static_cast<double>(open));
        }
        // An unlimited setting has no number to report, so the metric is absent in that case.
        if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            add("process_max_fds", "Maximum number of open file descriptors", gauge,
                static_cast<double>(limit.rlim_cur));
        }
        return families;
    }

private:
    struct ProcessStat {
        std::uint64_t userTicks = 0;
        std::uint64_t systemTicks = 0;
        std::uint64_t startTicks = 0;
        std::uint64_t virtualBytes = 0;
        std::uint64_t residentPages = 0;
    };

    static std::optional<ProcessStat> ReadStat() {
        std::ifstream file("/proc/self/stat");
        std::string line;
        if (!std::getline(file, line)) {
            return std::nullopt;
        }
        // The command name in parentheses may hold spaces: fields count from
        // the last ')', the state being field 3.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        std::istringstream fields(line.substr(close + 1));
        std::vector<std::string> field;
        for (std::string word; fields >> word;) {
            field.push_back(word);
        }
        // The last field used is 24, at index 21, so 22 words are needed. The check also keeps the
        // indexing in number() within the vector.
        if (field.size() < 22) {
            return std::nullopt;
        }
        // Turns the field numbers of the proc manual into indexes: the state, field 3, is word 0,
        // so the user time, field 14, is word 11.
        const auto number = [&](std::size_t fieldNumber) { return std::stoull(field[fieldNumber - 3]); };
        return ProcessStat{number(14), number(15), number(22), number(23), number(24)};
    }

    // Looks for the line of /proc/stat that starts with "btime" and returns its value, the boot
    // time in seconds since 1970.
    static std::optional<double> BootTime() {
        std::ifstream file("/proc/stat");
        for (std::string key; file >> key;) {
            if (key == "btime") {
                double seconds = 0;
                if (file >> seconds) {
                    return seconds;
                }
                return std::nullopt;
            }
            // Drops the rest of the line so that the next word read is again the first of a line
            // and not one of this line's values.
            file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        return std::nullopt;
    }
};

// One series may carry several metrics, for instance a total and a last-second gauge, so the whole
// list is searched.
bool HasMetric(const SampleSeries& series, MetricKind kind) {
    return std::any_of(series.metrics.begin(), series.metrics.end(),
                       [kind](const SeriesMetric& metric) { return metric.kind == kind; });
}

// Eight digits with leading zeros give every SSRC the same width: 0xabcd is written "0x0000abcd".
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
    if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    } else {
        // A port alone is served on the loopback address, so reaching it from other machines takes
        // an explicit address.
        address.host = "127.0.0.1";
    }
    in_addr bytes{};
    // Only dotted numeric addresses pass; a host name such as "localhost" is not looked up. The
    // parsed bytes serve just as the check, and the host is kept as text for the server.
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

// One entry for each series of the table, in the table's order, which the lookups by name and the
// loops over the table's indexes rely on.
ProbeReading::ProbeReading() : series(SampleSeriesTable().size()) {}

SeriesReading& ProbeReading::Series(std::string_view name) { return series.at(FindSeries(name)); }
const SeriesReading& ProbeReading::Series(std::string_view name) const { return series.at(FindSeries(name)); }

std::optional<StreamLabels> FollowedStreamLabels(const CPelzwickDoc& doc) {
    const std::uint8_t selector = doc.GetRtpSelector();
    if (selector == kSelectNone) {
        return std::nullopt;
    }
    return StreamLabels{selector == kSelectSource ? "src" : "dst",
                        AddressText(doc.GetRtpAddress(), doc.GetRtpFamily()) + ":" +
                            std::to_string(doc.GetRtpPort())};
}

// Can be called repeatedly on a growing document. It adds only what has changed since the last
// call, so seconds and packets that were counted before are not counted twice.
void CRunTotals::Update(CPelzwickDoc& doc, std::int64_t currentSecond) {
    const std::size_t count = doc.GetSampleCount();
    // The totals themselves are kept: a second run goes on adding to them, as a counter that must
    // not fall requires. Only the positions and the counts of each second start over.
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
    const auto table = SampleSeriesTable();
    // Cleared on every call, so a series without a value for the last complete second reads 0 and
    // not the figure of an earlier one.
    for (SeriesReading& series : totals.series) {
        series.lastSecond = 0;
    }
    for (std::size_t i = 0; i < reread; ++i) {
        const CTrafficRecord sample = doc.GetSample(i);
        // Starts from what this second had contributed by the last call; a second not met before
        // starts from nothing. Both maps keep their references valid while other entries are
        // added.
        Counted& was = counted[sample.GetTime()];
        Counted& is = now[sample.GetTime()];
        is = was;
        // A second not met before has an empty list, which this fills with a zero for each series
        // so that is[k] exists.
        is.resize(table.size());
        const SecondValues second{sample};
        for (std::size_t k = 0; k < table.size(); ++k) {
            const SampleSeries& series = table[k];
            const SeriesValue value = series.Value(second);
            if (!value.present) {
                continue;
            }
            // A count of -1 (an RTP range that was empty) counts nothing.
            if (HasMetric(series, MetricKind::Total) && value.whole > is[k]) {
                // Adds only the growth: a second counted as 7 that now holds 10 adds 3. A value
                // that has not grown adds nothing and leaves the stored count as it is.
                totals.series[k].total += static_cast<std::uint64_t>(value.whole - is[k]);
                is[k] = value.whole;
            }
            if (HasMetric(series, MetricKind::LastSecond) && sample.GetTime() == currentSecond - 1) {
                // The second before currentSecond is the newest one that is over; the current one
                // may still be filling.
                totals.series[k].lastSecond = value.whole;
            }
        }
    }
    // Keeps the counts of the seconds read in this call and forgets the older ones, so the map
    // does not grow with the run. The next call goes back no further than kRereadSamples behind
    // this one's newest second, which the kept entries cover.
    counted.swap(now);

    if (doc.GetRtpSelector() == kSelectNone) {
        return;
    }
    // The SSRC followed now: the one asked for, else the latest the SSRC
    // rule took (none before the stream's first packet).
    totals.rtpSsrc = doc.GetRtpSsrc();
    totals.rtpRestarts = doc.GetRtpRestarts();
    if (const RunNotes notes = doc.GetRunNotes(); !totals.rtpSsrc && !notes.followedSsrcs.empty()) {
        totals.rtpSsrc = notes.followedSsrcs.back();
    }
    const std::int64_t second = currentSecond;
    const auto jitter =
        doc.GetRtpStreams().GetFollowedJitter(second - static_cast<std::int64_t>(kRereadSamples), second);
    // Without a jitter entry in the window, the jitter and gap found earlier stay as they were.
    if (!jitter.empty()) {
        const RtpJitterSecond& newest = jitter.rbegin()->second;
        totals.rtpJitterSeconds = newest.jitterMs / 1000.0;
        // A negative gap is not taken over, so the last one found remains. The division turns
        // milliseconds into seconds: 20 ms becomes 0.02.
        if (newest.maxDeltaMs >= 0) {
            totals.rtpMaxDeltaSeconds = newest.maxDeltaMs / 1000.0;
        }
    }
    // The stream's packets are the store's packets with a sequence number,
    // read without taking part in the RTP analysis' reading (which lets the
    // packet memory drop what it has read). Packets dropped before this
    // read them are counted as missed.
    const std::size_t stored = doc.GetPacketCount();
    // Reads in batches of at most kRtpReadBatch up to the count taken above; packets that arrive
    // meanwhile wait for the next call.
    while (packetsSeen < stored) {
        const std::size_t batch = std::min<std::size_t>(kRtpReadBatch, stored - packetsSeen);
        std::size_t next = packetsSeen;
        doc.VisitPackets(packetsSeen, batch, [&](std::size_t index, const CStoredPacket& packet) {
            // A jump in the indexes means packets that were no longer there. If a batch starts at
            // 100 and the first packet visited is 103, three are counted as missed.
            totals.rtpPacketsMissed += index - next;
            next = index + 1;
            totals.rtpPackets += packet.GetRtpSeq() >= 0 ? 1 : 0;
        });
        // Counts the packets absent at the end of the batch, or the entire batch if none was
        // visited, since next then still equals packetsSeen.
        totals.rtpPacketsMissed += packetsSeen + batch - next;
        packetsSeen += batch;
    }
}


// The gauges and families pointed to here belong to the registry, so this struct must not be used
// after the registry is gone.
struct CProbeMetrics::Counters {
    // A metric of a series of the table: its counter or its gauge.
    struct SeriesExport {
        // Index into the table and into ProbeReading::series.
        std::size_t series;
        SeriesMetric metric;
        TotalCounter counter;
        // Null for a total. Publish uses it to tell the two kinds apart, since the counter of a
        // gauge entry has no target.
        prometheus::Gauge* gauge;
    };
    std::vector<SeriesExport> series;
    TotalCounter frames;
    TotalCounter kernelDrops;
    TotalCounter interfaceDrops;
    TotalCounter programDrops;
    prometheus::Gauge& up;
    // The followed stream: its counters (over every SSRC followed), its
    // gauges once they have a value, and the one series of its info metric,
    // which names the SSRC followed now.
    std::optional<StreamLabels> stream;
    TotalCounter rtpPackets;
    TotalCounter rtpRestarts;
    prometheus::Family<prometheus::Gauge>* infoFamily = nullptr;
    prometheus::Gauge* info = nullptr;
    // The SSRC the info series carries now, empty until the first is known. Publish compares
    // against it so that the series is replaced only on a change.
    std::optional<std::uint32_t> infoSsrc;
    prometheus::Family<prometheus::Gauge>* jitterFamily = nullptr;
    prometheus::Gauge* jitter = nullptr;
    prometheus::Family<prometheus::Gauge>* maxDeltaFamily = nullptr;
    prometheus::Gauge* maxDelta = nullptr;
};

// Defined here because Counters is complete only from this point on, and destroying the object has
// to delete one.
CProbeMetrics::~CProbeMetrics() = default;

// Registers all metrics first and starts the server last. Returns null with error set if the
// server cannot start, and the half-built object is then released.
std::unique_ptr<CProbeMetrics> CProbeMetrics::Open(const MetricsAddress& address, const std::string& interfaceName,
                                                   const std::optional<StreamLabels>& stream,
                                                   std::int64_t startTime, std::string& error) {
    std::unique_ptr<CProbeMetrics> metrics(new CProbeMetrics);
    metrics->registry = std::make_shared<prometheus::Registry>();
    prometheus::Registry& registry = *metrics->registry;
    metrics->interfaceName = interfaceName;
    const Labels link{{"interface", interfaceName}};
    const auto counter = [&](const char* name, const char* help) {
        return TotalCounter(&AddCounter(registry, name, help, link));
    };
    // The values are matched to the members by position. Several neighbours have the same type, so
    // two swapped counters would still compile and publish under each other's names.
    metrics->counters.reset(new Counters{
        {},
        counter("pelzwick_frames_total", "Frames the capture took from the kernel"),
        counter("pelzwick_capture_dropped_total",
                "Frames the kernel dropped because the capture did not read them in time"),
        counter("pelzwick_capture_if_dropped_total", "Frames the interface or its driver dropped"),
        counter("pelzwick_capture_program_dropped_total",
                "Frames taken from the kernel that the program had no room to process"),
        AddGauge(registry, "pelzwick_up", "1 while the interface is open and captured", link),
        stream,
        stream ? counter("pelzwick_rtp_packets_total", "Packets of the followed RTP stream, over every SSRC followed")
               : TotalCounter(nullptr),
        stream ? counter("pelzwick_rtp_restarts_total",
                         "Restarts of the followed RTP stream's sequence (RFC 3550 A.1), over every SSRC followed")
               : TotalCounter(nullptr),
        nullptr,
        nullptr,
        std::nullopt,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    });
    // The series' own metrics, as the table names them; a stream's only
    // while one is followed.
    const auto table = SampleSeriesTable();
    for (std::size_t k = 0; k < table.size(); ++k) {
        if (table[k].condition == SeriesCondition::RtpStream && !stream) {
            continue;
        }
        for (const SeriesMetric& metric : table[k].metrics) {
            // Each metric starts from a fresh copy of the interface label, so a label added for
            // one does not carry over to the next.
            Labels labels = link;
            if (metric.labelName != nullptr) {
                labels[metric.labelName] = metric.labelValue;
            }
            if (metric.kind == MetricKind::Total) {
                metrics->counters->series.push_back(
                    {k, metric, TotalCounter(&AddCounter(registry, metric.name, metric.help, labels)), nullptr});
            } else if (metric.kind == MetricKind::LastSecond) {
                metrics->counters->series.push_back(
                    {k, metric, TotalCounter(nullptr), &AddGauge(registry, metric.name, metric.help, labels)});
            }
        }
    }
    // These two are set once and never touched again, so no pointer to them is kept.
    AddGauge(registry, "pelzwick_start_time_seconds", "Start of the capture, seconds since 1970", link)
        .Set(static_cast<double>(startTime));
    AddGauge(registry, "pelzwick_build_info", "The program's version; always 1", {{"version", PELZWICK_VERSION}})
        .Set(1);
    if (stream) {
        Counters& c = *metrics->counters;
        c.infoFamily = &prometheus::BuildGauge()
                            .Name("pelzwick_rtp_stream_info")
                            .Help("The followed RTP stream: the end given, its address and port, and the SSRC "
                                  "followed now (empty before its first packet); always 1")
                            .Register(registry);
        // StreamInfoLabels reads the interface name and the stream labels, so both must be stored
        // before this call. The SSRC label is empty until Publish learns one.
        c.info = &c.infoFamily->Add(metrics->StreamInfoLabels(std::nullopt));
        c.info->Set(1);
        // For the jitter and the gap only the families are registered. A family without a gauge
        // exports no value, so nothing is shown until there is a measurement.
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

    // The exposer's constructor opens the listening port and throws if that fails, for example
    // when the port is taken.
    try {
        // Only /metrics is served: the server has no document root. Each
        // connection holds one worker while it is open, so there are many
        // more workers than scrapers, and a connection that sends no whole
        // request in time, or stays idle after one, is closed: a few held
        // connections cannot silence the scrapes.
        metrics->exposer = std::make_unique<prometheus::Exposer>(std::vector<std::string>{
            "listening_ports", address.ToString(), "num_threads", std::to_string(kMetricsWorkers),
            "request_timeout_ms", std::to_string(kMetricsRequestTimeoutMs), "keep_alive_timeout_ms",
            std::to_string(kMetricsRequestTimeoutMs), "linger_timeout_ms", "0"});
    } catch (const std::exception& e) {
        error = Bytes(QCoreApplication::translate(
                          "pelzwick-report",
                          "%1: cannot serve the metrics there (the address is in use or not one "
                          "of this machine's)")
                          .arg(Arg(address.ToString())));
        return nullptr;
    }
    // With port 0 the system chooses a free one, so the real number has to be asked back from the
    // server. The requested port stands in if the server reports none.
    const std::vector<int> ports = metrics->exposer->GetListeningPorts();
    metrics->port = ports.empty() ? address.port : static_cast<std::uint16_t>(ports.front());
    // Done after all metrics are registered, so a scrape does not meet a half-filled registry.
    metrics->exposer->RegisterCollectable(metrics->registry);
    // The exposer keeps only weak pointers to what it serves.
    metrics->process = std::make_shared<CProcessMetrics>();
    metrics->exposer->RegisterCollectable(metrics->process);
    return metrics;
}

// Needs a followed stream, because c.stream is read without a check; the callers here run only
// when there is one.
std::map<std::string, std::string> CProbeMetrics::StreamInfoLabels(std::optional<std::uint32_t> ssrc) const {
    const Counters& c = *counters;
    return {{"interface", interfaceName},
            {"direction", c.stream->direction},
            {"endpoint", c.stream->endpoint},
            {"ssrc", ssrc ? SsrcText(*ssrc) : std::string()}};
}

// Takes running totals, so publishing the same reading twice changes nothing, and a skipped
// reading is made up by the next one.
void CProbeMetrics::Publish(const ProbeReading& reading) {
    Counters& c = *counters;
    c.frames.Publish(reading.frames);
    for (Counters::SeriesExport& series : c.series) {
        const SeriesReading& value = reading.series.at(series.series);
        if (series.gauge != nullptr) {
            series.gauge->Set(static_cast<double>(value.lastSecond / series.metric.divisor));
        } else {
            // The total is divided, not each step, so remainders are not lost: with a divisor of
            // 1000, totals of 600 and 1200 publish 0 and then 1, where two steps of 600 would each
            // give 0. The divisor must not be zero.
            series.counter.Publish(value.total / static_cast<std::uint64_t>(series.metric.divisor));
        }
    }
    c.kernelDrops.Publish(reading.kernelDrops);
    c.interfaceDrops.Publish(reading.interfaceDrops);
    c.programDrops.Publish(reading.programDrops);
    c.up.Set(reading.capturing ? 1 : 0);
    // Without a stream the family pointers used below are null.
    if (!c.stream) {
        return;
    }
    c.rtpPackets.Publish(reading.rtpPackets);
    c.rtpRestarts.Publish(reading.rtpRestarts);
    // A reading without an SSRC leaves the present series in place.
    if (reading.rtpSsrc && reading.rtpSsrc != c.infoSsrc) {
        // A sender restart changes the one info series, not the counters.
        c.infoFamily->Remove(c.info);
        c.info = &c.infoFamily->Add(StreamInfoLabels(reading.rtpSsrc));
        c.info->Set(1);
        c.infoSsrc = reading.rtpSsrc;
    }
    const Labels link{{"interface", interfaceName}};
    if (reading.rtpJitterSeconds) {
        // The gauge is created with the first measurement and kept from then on. A later reading
        // without a value leaves the last one standing; the gap below works the same way.
        if (!c.jitter) {
            c.jitter = &c.jitterFamily->Add(link);
        }
        c.jitter->Set(*reading.rtpJitterSeconds);
    }
    if (reading.rtpMaxDeltaSeconds) {
        if (!c.maxDelta) {
            c.maxDelta = &c.maxDeltaFamily->Add(link);
        }
        c.maxDelta->Set(*reading.rtpMaxDeltaSeconds);
    }
}

}  // namespace pelzwick::report
