#pragma once

// What pelzwick-report writes once a run has filled the document: the CSV
// tables, the graph image and the summary line. Shared by every way the
// command fills the document.

#include <cstdint>
#include <optional>
#include <string>

#include "graph/cairo_canvas.h"
#include "store/refusal.h"
#include <utility>

#include "formats.h"
#include <vector>

namespace pelzwick {
class CPelzwickDoc;
struct TimeStamp;
}

namespace pelzwick::report {

// The style of every time the tables write (local by default).
void SetTimeStyle(TimeStyle style);

// A packet's time as whole seconds and 0-999999 microseconds, whatever the
// file stored in the microseconds field.
std::pair<std::int64_t, std::int32_t> NormalizedTime(const TimeStamp& stamp);

// Every writer below replaces its file only when the whole table is written
// (see COutputFile); "-" writes to standard output.

// One row per sample, oldest first:
// second,time,bits,ip_errors,icmp_errors,udp_errors,tcp_errors,rtp_lost,rtp_duplicated,rtp_reordered,
// rtp_jitter_ms,rtp_max_delta_ms,drops,if_drops
bool WriteSamplesCsv(CPelzwickDoc& doc, const std::string& path, std::string& error);
// The run's per-second series in the OpenMetrics text format, as
// `promtool tsdb create-blocks-from openmetrics` imports them: the metrics
// and labels /metrics serves (the series table's), one sample a second
// stamped with the second's end, `interfaceName` as the interface label.
// A counter is the sum of the seconds up to and including the stamped one;
// a gauge is that second's value.
bool WriteSamplesOpenMetrics(CPelzwickDoc& doc, const std::string& path, const std::string& interfaceName,
                             std::string& error);
// The interface label of a capture file's metrics: its name without its
// directory, its ring number and time ("eth1_00003_20261218184500.pcap"
// gives "eth1") and its extension.
std::string MetricsInterfaceOfFile(const std::string& path);

// One row per stored packet, in store order: no,time,ip,icmp,udp,tcp,rtp_seq,epoch;
// the rows are formatted on `threads` threads (at least one).
bool WritePacketsCsv(CPelzwickDoc& doc, const std::string& path, std::string& error, unsigned threads = 1);

struct GraphRequest {
    std::int32_t mode = 0;  // GraphMode
    int width = 660;
    int height = 500;
    std::int32_t windowStart = 0;
    std::int64_t zoom = 1;  // seconds per pixel column; 0 fits the whole run
    std::optional<std::pair<double, double>> yRange;  // minimum, maximum; none = automatic
};

// Draws the graph as the view would (through cairo, no GUI toolkit) and
// saves it as PNG or SVG at `path`.
bool WriteGraph(CPelzwickDoc& doc, const GraphRequest& request, GraphImageFormat format, const std::string& path,
                std::string& error);

// Totals over the run, for the closing summary line.
struct RunSummary {
    std::uint64_t frames = 0;
    std::uint64_t seconds = 0;
    std::int64_t bits = 0;
    std::int64_t errors[4] = {};  // IP, ICMP, UDP, TCP
    std::int64_t rtp[3] = {};     // lost, duplicated, reordered (seconds judged as empty, -1, count 0)
    std::uint64_t rtpRestarts = 0;  // of the followed stream's sequence
    bool rtpSelected = false;
    std::vector<std::uint32_t> followedSsrcs;
    std::uint64_t otherSsrcPackets = 0;
};
RunSummary Summarize(CPelzwickDoc& doc);
// With a stream selected the line ends with the SSRCs followed and the
// packets of other SSRCs on the stream's address and port.
std::string FormatSummary(const RunSummary& summary);
// The same totals as one JSON object, with a live capture's frame and drop
// counts (null for a file) and whether the capture was cut short.
// The summary as one JSON object: the totals, the inputs ("files", or the
// "interface" of a live capture), and "problems": each input cut short or
// refused with its "file", "kind" ("cut_short" or "refused"), "frames" read
// before and libpcap's, the system's or the reader's "reason".
struct SummaryInputs {
    std::vector<std::string> files;
    std::string interfaceName;
    std::vector<Refusal> problems;
};
std::string FormatSummaryJson(const RunSummary& summary, const std::optional<CaptureCounts>& capture, bool cutShort,
                              const SummaryInputs& inputs);

// What the numbers of the run do not cover, one line each (without the
// command's name): a link type that was not decoded, a selected stream of
// which no packet was found. `stream` names the selection ("to
// 10.0.0.2:5004").
std::vector<std::string> RunWarnings(CPelzwickDoc& doc, const std::string& stream);

}  // namespace pelzwick::report
