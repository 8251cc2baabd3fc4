/*
 * Turns a finished CPelzwickDoc into its outputs: the seconds as CSV or OpenMetrics text, the
 * packets as CSV, the graph as an image, and the totals as a text line or JSON. The three table
 * writers take one path: open a COutputFile, print to its Stream(), and end with Commit, which is
 * where a failed write comes to light and the file gets its final name. Columns and metrics both
 * come from SampleSeriesTable(), so the two sample formats follow the same table. The summary
 * takes two steps: Summarize gathers the totals from the document, and the formatters work from
 * that RunSummary alone. The time style is one variable for the whole file and has to be set
 * before a CSV writer runs.
 */
#include "outputs.h"

#include <algorithm>
#include <regex>

#include <QCoreApplication>
#include <QStringList>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <atomic>
#include <cerrno>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>

#include <pcap/pcap.h>

#include "store/stream_endpoint.h"
#include "graph/graph_view_state.h"
#include "formats.h"
#include "messages.h"
#include "output_file.h"
#include "report_language.h"
#include "store/document.h"
#include "store/rtp_stream_table.h"
#include "store/sample_series.h"

namespace pelzwick::report {

namespace {

// Read without a lock by the threads that format packet rows, so it must not change while
// WritePacketsCsv runs.
TimeStyle timeStyle = TimeStyle::Local;

// The text of a second in the time style, cached because consecutive
// packets share it.
class SecondText {
public:
    // The reference points at the cached member: it holds until the next call with another second.
    // The cache does not remember the style it was made with, so a change of style during one
    // object's life would still return the old text.
    const std::string& Get(std::int64_t second) {
        if (!valid || second != cached) {
            text = FormatSecondAs(second, timeStyle);
            cached = second;
            valid = true;
        }
        return text;
    }

private:
    // Needed beside `cached`: second 0 equals the initial value, and without this flag it would
    // return the empty text.
    bool valid = false;
    std::int64_t cached = 0;
    std::string text;
};

}  // namespace

void SetTimeStyle(TimeStyle style) { timeStyle = style; }

// Returns the same instant with the microseconds in 0..999999, which the six-digit fraction of the
// packet rows relies on. Ten seconds with 2,500,000 microseconds become 12 and 500,000.
std::pair<std::int64_t, std::int32_t> NormalizedTime(const TimeStamp& stamp) {
    constexpr std::int64_t kPerSecond = 1'000'000;
    std::int64_t second = stamp.seconds;
    std::int64_t microseconds = stamp.microseconds;
    // A file may hold any 32-bit value here: carry whole seconds over.
    second += microseconds / kPerSecond;
    // Division and remainder round toward zero, so a negative value leaves a negative remainder,
    // mended by borrowing one second. Ten seconds with -1,500,000 microseconds: the division gives
    // 9, the remainder is -500,000, and the borrow makes it 8 and 500,000, which is 8.5.
    microseconds %= kPerSecond;
    if (microseconds < 0) {
        microseconds += kPerSecond;
        --second;
    }
    return {second, static_cast<std::int32_t>(microseconds)};
}

// The results of fputs are not looked at here: the stream keeps its error flag and Commit turns it
// into the message. A return before Commit leaves the final name untouched, because the destructor
// of `file` drops the temporary file.
bool WriteSamplesCsv(CPelzwickDoc& doc, const std::string& path, std::string& error) {
    COutputFile file;
    if (!file.Open(path, error)) {
        return false;
    }
    std::FILE* out = file.Stream();
    // The columns are the series' own, in the table's order; an empty cell
    // is a second without that value.
    std::string header = "second,time";
    // The same two loops, series then part, build each row below. Both have to stay alike, or the
    // cells no longer stand under their column names.
    for (const SampleSeries& series : SampleSeriesTable()) {
        for (std::size_t part = 0; part < series.PartCount(); ++part) {
            header += ',';
            header += series.csvColumns[part];
        }
    }
    header += '\n';
    std::fputs(header.c_str(), out);
    const auto jitter = doc.GetRtpStreams().GetFollowedJitter(std::numeric_limits<std::int64_t>::min(),
                                                              std::numeric_limits<std::int64_t>::max());
    doc.VisitSamples([&](const SampleSequence& samples) {
        SecondText times;
        std::string line;
        // Walks from the last index down to 0, so the rows come out in the reverse of the stored
        // order. Testing before the decrement keeps the unsigned index from running below zero,
        // and an empty sequence gives just the header.
        for (std::size_t i = samples.size(); i-- > 0;) {
            const CTrafficRecord& sample = samples[i];
            const auto found = jitter.find(sample.GetTime());
            const bool hasJitter = found != jitter.end() && sample.GetTime() == found->first;
            const SecondValues second{sample, hasJitter ? &found->second : nullptr};
            line = std::to_string(sample.GetTime());
            line += ',';
            line += times.Get(sample.GetTime());
            for (const SampleSeries& series : SampleSeriesTable()) {
                for (std::size_t part = 0; part < series.PartCount(); ++part) {
                    line += ',';
                    line += FormatSeriesValue(series, series.Value(second, part));
                }
            }
            line += '\n';
            std::fputs(line.c_str(), out);
        }
    });
    return file.Commit(error);
}

namespace {

// An OpenMetrics label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
    // Works byte by byte, so a\b becomes a\\b and bytes of UTF-8 text pass through unchanged. The
    // surrounding quotes are left to the caller.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// A metric's value in its unit: whole when the divisor leaves none, else
// with the digits a double round-trips.
std::string MetricValue(std::int64_t value, std::int64_t divisor) {
    // The divisor must not be zero. With a divisor of 1000, 3000 gives "3" without passing through
    // a double, and 1500 gives "1.5".
    if (value % divisor == 0) {
        return std::to_string(value / divisor);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", static_cast<double>(value) / static_cast<double>(divisor));
    return text;
}

}  // namespace

// Derives the interface label from a capture file's name: the directory goes first, then
// everything from the first dot, then a ring suffix. "/cap/eth0_00012_" followed by 14 digits and
// ".pcap" ends as "eth0", so the files of one ring share a label.
std::string MetricsInterfaceOfFile(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // A dot in first place does not count: cutting there would leave nothing of a name such as
    // ".pcap".
    if (const std::size_t dot = name.find('.'); dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    // A ring file: "_NNNNN_YYYYmmddHHMMSS" at the end of the stem.
    static const std::regex ring("^(.+)_[0-9]{5,}_[0-9]{14}$");
    std::smatch match;
    // The suffix has to come off after the extension, since the pattern is anchored at the end of
    // the name. The greedy first group removes just the last suffix when a name carries two.
    if (std::regex_match(name, match, ring)) {
        name = match[1].str();
    }
    // An empty path, a path that ends in a slash and "-" all come out here as "stdin".
    return name.empty() || name == "-" ? "stdin" : name;
}

// Gathers the metrics into families first and writes them afterwards, because OpenMetrics wants
// the samples of a family together under its own TYPE and HELP lines. The samples are therefore
// walked once for each exported metric, not once for the file.
bool WriteSamplesOpenMetrics(CPelzwickDoc& doc, const std::string& path, const std::string& interfaceName,
                             std::string& error) {
    COutputFile file;
    if (!file.Open(path, error)) {
        return false;
    }
    std::FILE* out = file.Stream();
    // Without a selected RTP stream the series that depend on one are left out altogether, TYPE
    // and HELP lines included.
    const bool stream = doc.GetRtpSelector() != kSelectNone;
    const auto jitter = doc.GetRtpStreams().GetFollowedJitter(std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max());
    // The metrics of the table in the order /metrics names them, one
    // family per name (the checksum layers share one).
    struct Export {
        // Points into the series table, which therefore has to outlive the writing below; the
        // metric beside it is a copy.
        const SampleSeries* series;
        SeriesMetric metric;
    };
    std::vector<std::pair<std::string, std::vector<Export>>> families;
    for (const SampleSeries& series : SampleSeriesTable()) {
        if (series.condition == SeriesCondition::RtpStream && !stream) {
            continue;
        }
        for (const SeriesMetric& metric : series.metrics) {
            if (metric.kind == MetricKind::None || metric.name == nullptr) {
                continue;
            }
            // A linear search over a vector, where a map would sort the names and lose the table's
            // order.
            auto family = std::find_if(families.begin(), families.end(),
                                       [&metric](const auto& f) { return f.first == metric.name; });
            if (family == families.end()) {
                families.push_back({metric.name, {}});
                family = std::prev(families.end());
            }
            family->second.push_back({&series, metric});
        }
    }
    const std::string interfaceLabel = "interface=\"" + LabelValue(interfaceName) + "\"";
    doc.VisitSamples([&](const SampleSequence& samples) {
        std::string line;
        for (const auto& [name, exports] : families) {
            // The kind and the help text of the first entry stand for the whole family, so metrics
            // that share a name must agree on both.
            const SeriesMetric& first = exports.front().metric;
            const bool counter = first.kind == MetricKind::Total;
            // A counter's family is named without its _total.
            const std::string familyName = counter ? name.substr(0, name.size() - std::strlen("_total")) : name;
            std::fprintf(out, "# TYPE %s %s\n# HELP %s %s\n", familyName.c_str(), counter ? "counter" : "gauge",
                         familyName.c_str(), first.help);
            for (const Export& e : exports) {
                std::string labels = interfaceLabel;
                if (e.metric.labelName != nullptr) {
                    labels += std::string(",") + e.metric.labelName + "=\"" + LabelValue(e.metric.labelValue) + "\"";
                }
                // Runs from zero for each labelled metric. The walk from the last index to the
                // first must therefore go forward in time, or the counter would carry its totals
                // on the wrong timestamps. A second without a value still gets a line, with the
                // total unchanged.
                std::int64_t total = 0;
                for (std::size_t i = samples.size(); i-- > 0;) {
                    const CTrafficRecord& sample = samples[i];
                    const auto found = jitter.find(static_cast<std::int32_t>(sample.GetTime()));
                    const SecondValues second{sample, found != jitter.end() ? &found->second : nullptr};
                    const SeriesValue value = e.series->Value(second);
                    std::string shown;
                    if (counter) {
                        // A count of -1 (an RTP range that was empty) counts nothing.
                        total += value.present && value.whole > 0 ? value.whole : 0;
                        // The undivided total is kept and divided just for display, so remainders
                        // are not lost. With a divisor of 8 and two seconds of 12, the lines show
                        // 1 and then 3; dividing each second first would end at 2.
                        shown = std::to_string(total / e.metric.divisor);
                    } else if (!value.present || (e.series->format == ValueFormat::Milliseconds && value.ms < 0)) {
                        continue;  // a second without a value of the gauge
                    } else if (e.series->format == ValueFormat::Milliseconds) {
                        char text[32];
                        std::snprintf(text, sizeof text, "%.17g", value.ms / static_cast<double>(e.metric.divisor));
                        shown = text;
                    } else {
                        shown = MetricValue(value.whole, e.metric.divisor);
                    }
                    // Stamped with the end of the second, one past its start, when its count or
                    // gauge is complete.
                    line = name + "{" + labels + "} " + shown + " " + std::to_string(sample.GetTime() + 1) + "\n";
                    std::fputs(line.c_str(), out);
                }
            }
        }
    });
    // OpenMetrics requires this closing line; a reader takes a text without it as cut off.
    std::fputs("# EOF\n", out);
    return file.Commit(error);
}

namespace {

// Rows of the packets table formatted on a thread each, in slices of this
// many packets; the table is written a round of slices at a time while the
// next round is formatted.
constexpr std::size_t kRowsPerSlice = 32'768;

// The Append helpers write at `at` and return the place after the last byte written. They check no
// bounds: the caller makes the room beforehand.
char* AppendText(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

template <typename Number>
char* AppendNumber(char* at, Number value) {
    // The caller must leave 24 bytes here, enough for a 64-bit number with its sign.
    return std::to_chars(at, at + 24, value).ptr;
}

// `value` in `digits` digits of `base`, zeros in front (0 <= value).
char* AppendPadded(char* at, unsigned value, int digits, int base) {
    // Sixteen characters hold a 32-bit value in base 10 (10 digits) or 16 (8 digits). A value of
    // 42 in 6 digits of base 10 becomes "000042"; one longer than `digits` is written whole, not
    // cut.
    char text[16];
    const char* end = std::to_chars(text, text + sizeof text, value, base).ptr;
    const auto length = static_cast<int>(end - text);
    for (int i = length; i < digits; ++i) {
        *at++ = '0';
    }
    return AppendText(at, std::string_view(text, static_cast<std::size_t>(length)));
}

// The rows of the packets `packets` (the first of them number `number`),
// appended to `out`: what the table's row format gives, without stdio or the
// locale.
void FormatPacketRows(std::span<const CStoredPacket> packets, std::uint64_t number, std::string& out) {
    SecondText times;
    std::string stamp;
    // `used` counts the bytes that hold rows, while out.size() includes spare room behind them.
    // Rows are written straight into that room, and the last resize cuts off what is left.
    std::size_t used = out.size();
    for (const CStoredPacket& packet : packets) {
        const auto [second, microseconds] = NormalizedTime(packet.GetTimeStamp());
        const std::string* timeText = nullptr;
        if (timeStyle == TimeStyle::Iso) {
            // The fraction comes before the offset.
            stamp = FormatStampAs(second, microseconds, timeStyle);
            timeText = &stamp;
        } else {
            timeText = &times.Get(second);
        }
        // At most: 20 + 1 digits, the time, 7 for the fraction, 4 verdicts,
        // 7 for the sequence number, 21 + 8 for the epoch seconds.
        const std::size_t need = timeText->size() + 160;
        if (out.size() - used < need) {
            // Doubling keeps the number of reallocations low. With a 19-character time an empty
            // buffer first grows to 179 bytes; after a row of 70 bytes the 109 left are too few,
            // and it grows to 358.
            out.resize(std::max(2 * out.size(), used + need));
        }
        // Taken anew for each row, after the resize: growing the string may move its bytes and
        // leave an older pointer dangling.
        char* p = out.data() + used;
        p = AppendNumber(p, number++);
        *p++ = ',';
        p = AppendText(p, *timeText);
        if (timeStyle != TimeStyle::Iso) {
            *p++ = '.';
            p = AppendPadded(p, static_cast<unsigned>(microseconds), 6, 10);
        }
        *p++ = ',';
        // The verdicts go out in the array's own order, which has to be that of the header: ip,
        // icmp, udp, tcp.
        for (const std::int8_t verdict : packet.GetChecksumVerdicts()) {
            p = AppendText(p, VerdictText(verdict));
            *p++ = ',';
        }
        // A negative sequence number marks a packet without one and is shown as "-"; others take
        // four hex digits, so 31 becomes 0x001f.
        if (packet.GetRtpSeq() >= 0) {
            p = AppendText(p, "0x");
            p = AppendPadded(p, static_cast<unsigned>(packet.GetRtpSeq()), 4, 16);
            *p++ = ',';
        } else {
            p = AppendText(p, "-,");
        }
        // Seconds since 1970 in UTC with the fraction, whatever the time style.
        p = AppendNumber(p, static_cast<long long>(second));
        *p++ = '.';
        p = AppendPadded(p, static_cast<unsigned>(microseconds), 6, 10);
        *p++ = '\n';
        used = static_cast<std::size_t>(p - out.data());
    }
    out.resize(used);
}

}  // namespace

// Works in rounds over two sets of buffers: while this thread writes one set, the workers fill the
// other, so at most two rounds of text are held at a time. `threads` is the number of slices in a
// round, and 0 counts as 1.
bool WritePacketsCsv(CPelzwickDoc& doc, const std::string& path, std::string& error, unsigned threads) {
    COutputFile file;
    if (!file.Open(path, error)) {
        return false;
    }
    std::FILE* out = file.Stream();
    std::fputs("no,time,ip,icmp,udp,tcp,rtp_seq,epoch\n", out);
    // GetPacketCount counts the dropped packets too, so the packets still held have the indexes
    // from the dropped count up to that total. With 1000 dropped, the table starts at number 1001.
    if (const std::size_t dropped = doc.GetDroppedPacketCount(); dropped != 0) {
        PrintMessage(QCoreApplication::translate("pelzwick-report",
                                                 "--packets: the first %1 packets of the run were dropped to stay "
                                                 "within --packet-memory; the table lists packets %2 to %3")
                         .arg(QString::number(dropped), QString::number(dropped + 1),
                              QString::number(doc.GetPacketCount())));
    }
    // The packets are no longer added to: each slice is copied out of the
    // store and formatted on a thread of its own, and the slices are written
    // in order, a round of them while the next round is formatted.
    const std::size_t first = doc.GetDroppedPacketCount();
    const std::size_t end = doc.GetPacketCount();
    const std::size_t slices = std::max<std::size_t>(threads, 1);
    // With 4 threads a round is 131,072 packets. For 300,000 packets the third round starts at
    // 262,144 and has a full slice, one of 5,088 packets and two empty ones.
    const std::size_t perRound = slices * kRowsPerSlice;
    std::vector<std::string> formatted(slices);
    std::vector<std::string> writing(slices);
    std::vector<std::thread> workers;
    // A round adds at most `slices` threads and joinRound empties the vector, so adding a worker
    // never has to move the others.
    workers.reserve(slices);
    // Memory that runs out formatting a slice fails the table (its file is
    // left as it was), not the process.
    std::atomic<bool> outOfMemory{false};
    const auto format = [&doc, &outOfMemory](std::string& text, std::size_t sliceFirst, std::size_t count) {
        // Caught inside the worker, since an exception that leaves a thread's function ends the
        // process. The text is cleared so that no partly formatted slice is written.
        try {
            const CPelzwickDoc::PacketCopy copy = doc.CopyPackets(sliceFirst, count);
            // Packet indexes start at 0 and the "no" column at 1. The number is taken from where
            // the copy says it begins.
            FormatPacketRows(copy.packets, static_cast<std::uint64_t>(copy.first) + 1, text);
        } catch (const std::bad_alloc&) {
            text.clear();
            outOfMemory.store(true);
        }
    };
    const auto startRound = [&](std::size_t from) {
        for (std::size_t k = 0; k < slices; ++k) {
            const std::size_t sliceFirst = from + k * kRowsPerSlice;
            // The buffer still holds an earlier round, and FormatPacketRows appends. Clearing
            // comes before the end test so that a slice past the end does not write old rows
            // again; the buffer keeps its memory for reuse.
            formatted[k].clear();
            if (sliceFirst >= end) {
                continue;
            }
            const std::size_t count = std::min(kRowsPerSlice, end - sliceFirst);
            try {
                // `sliceFirst` and `count` are captured by value because they are gone when this
                // pass of the loop ends, while the thread may still run. The buffer and `format`
                // live until the function returns and are taken by reference.
                workers.emplace_back([&format, &text = formatted[k], sliceFirst, count] {
                    pthread_setname_np(pthread_self(), "pelzwick-rows");
                    format(text, sliceFirst, count);
                });
            } catch (const std::exception&) {
                // No thread to be had (or no memory for one): formatted here.
                format(formatted[k], sliceFirst, count);
            }
        }
    };
    const auto joinRound = [&] {
        for (std::thread& worker : workers) {
            worker.join();
        }
        workers.clear();
    };
    bool written = true;
    if (first < end) {
        startRound(first);
    }
    for (std::size_t from = first; from < end; from += perRound) {
        // The order matters: the workers write into `formatted`, so they must be done before the
        // swap, and the next round may start just after it, when `formatted` holds the buffers
        // already written out.
        joinRound();
        formatted.swap(writing);
        if (from + perRound < end) {
            startRound(from + perRound);
        }
        for (const std::string& text : writing) {
            // After the first short write nothing more is written, but the loop goes on so that
            // the workers already started are joined; destroying a running std::thread would end
            // the process.
            if (written && !text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
                written = false;  // Commit reports the stream's error
            }
        }
    }
    joinRound();
    // Read after the joins, when no worker can set it any more. Abandon takes the place of Commit
    // here, as a table with a slice missing would otherwise be put under the final name.
    if (outOfMemory.load()) {
        file.Abandon();
        error = path + ": " + std::strerror(ENOMEM);
        return false;
    }
    return file.Commit(error);
}

bool WriteGraph(CPelzwickDoc& doc, const GraphRequest& request, GraphImageFormat format, const std::string& path,
                std::string& error) {
    CGraphViewState view;
    view.SetWindowStart(request.windowStart);
    view.SetZoom(request.zoom);
    // Without a requested range the view keeps the axis setting it was constructed with.
    if (request.yRange) {
        view.SetYAxis(YAxisSetting{0, request.yRange->second, request.yRange->first});
    }
    std::string bytes;
    std::string reason;
    // The image is drawn completely in memory before the output is opened, so a failed drawing
    // creates no file and leaves an existing one alone.
    if (!RenderGraphImage(doc, view, request.mode, request.width, request.height, format, bytes, reason)) {
        error = Bytes(QCoreApplication::translate("pelzwick-report", "%1: the image could not be drawn (%2)")
                          .arg(Arg(path), Arg(reason)));
        return false;
    }
    return WriteOutputBytes(path, bytes, error);
}

// Adds up the run over its seconds. The frames come from the packet count, which includes packets
// dropped from the store, so they can exceed the rows of the packets table.
RunSummary Summarize(CPelzwickDoc& doc) {
    RunSummary summary;
    const RunNotes notes = doc.GetRunNotes();
    summary.rtpSelected = doc.GetRtpSelector() != kSelectNone;
    summary.followedSsrcs = notes.followedSsrcs;
    summary.otherSsrcPackets = notes.otherSsrcPackets;
    summary.frames = doc.GetPacketCount();
    summary.rtpRestarts = doc.GetRtpRestarts();
    doc.VisitSamples([&](const SampleSequence& samples) {
        summary.seconds = samples.size();
        for (const CTrafficRecord& sample : samples) {
            summary.bits = AddBits(summary.bits, sample.GetBits());
            for (std::size_t i = 0; i < 4; ++i) {
                summary.errors[i] += sample.GetChecksumErrors()[i];
            }
            if (const auto& rtp = sample.GetRtpCounts()) {
                for (std::size_t i = 0; i < 3; ++i) {
                    // Negative counts stand for no count and are raised to 0 before adding: 3, -1
                    // and 2 give 5, not 4.
                    summary.rtp[i] += std::max<std::int16_t>((*rtp)[i], 0);
                }
            }
        }
    });
    return summary;
}

std::string FormatSummary(const RunSummary& s) {
    const auto number = [](auto value) { return QString::number(value); };
    // The values go into a single arg() call, which replaces the markers in one pass and reads %10
    // and %11 as two-digit markers. The positions in `errors` and `rtp` follow the order in which
    // Summarize filled them.
    QString text = QCoreApplication::translate("pelzwick-report",
                                               "%1 frames, %2 seconds, %3 bits; checksum errors: IP %4, ICMP %5, "
                                               "UDP %6, TCP %7; RTP: lost %8, duplicated %9, reordered %10, restarts %11")
                       .arg(number(s.frames), number(s.seconds), number(s.bits), number(s.errors[0]),
                            number(s.errors[1]), number(s.errors[2]), number(s.errors[3]), number(s.rtp[0]),
                            number(s.rtp[1]), number(s.rtp[2]), number(s.rtpRestarts));
    if (s.rtpSelected) {
        QStringList ssrcs;
        for (const std::uint32_t ssrc : s.followedSsrcs) {
            ssrcs << Arg(FormatSsrc(ssrc));
        }
        if (ssrcs.isEmpty()) {
            // The third argument tells translators which "none" is meant; it is not printed.
            ssrcs << QCoreApplication::translate("pelzwick-report", "none", "no SSRC followed");
        }
        text += QCoreApplication::translate("pelzwick-report", "; SSRC %1 followed, %2 packets of other SSRCs")
                    .arg(ssrcs.join(QStringLiteral(", ")), number(s.otherSsrcPackets));
    }
    return Bytes(text);
}

// Gives one line per warning and an empty vector when there is nothing to say. `stream` is just
// the text shown for the selected stream; whether one is selected is asked of the document.
std::vector<std::string> RunWarnings(CPelzwickDoc& doc, const std::string& stream) {
    std::vector<std::string> lines;
    const RunNotes notes = doc.GetRunNotes();
    if (notes.undecodedLinkType) {
        // libpcap returns null for a link type it has no name for; the number is then shown alone.
        const char* name = pcap_datalink_val_to_name(*notes.undecodedLinkType);
        const QString type = name != nullptr ? QStringLiteral("%1 (%2)").arg(QString::number(*notes.undecodedLinkType),
                                                                             Arg(name))
                                             : QString::number(*notes.undecodedLinkType);
        lines.push_back(Bytes(QCoreApplication::translate(
                                  "pelzwick-report",
                                  "link type %1 is not decoded: its frames count in the bit rate "
                                  "only")
                                  .arg(type)));
    }
    if (doc.GetRtpSelector() != kSelectNone && notes.followedSsrcs.empty()) {
        const QString text =
            doc.GetRtpSsrc()
                ? QCoreApplication::translate("pelzwick-report",
                                              "no packet of the selected RTP stream %1 with SSRC %2 was found")
                      .arg(Arg(stream), Arg(FormatSsrc(*doc.GetRtpSsrc())))
                : QCoreApplication::translate("pelzwick-report", "no packet of the selected RTP stream %1 was found")
                      .arg(Arg(stream));
        lines.push_back(Bytes(text));
    }
    return lines;
}

// Builds the JSON by hand in key order. Text from outside, such as paths and reasons, goes through
// JsonString, which supplies the quotes and escapes; numbers and the fixed words are added as they
// are.
std::string FormatSummaryJson(const RunSummary& s, const std::optional<CaptureCounts>& capture, bool cutShort,
                              const SummaryInputs& inputs) {
    // Large enough for the worst case: eleven numbers of up to 20 characters and about 160
    // characters of keys. The text stops inside the open "ssrcs" array, which the lines after the
    // loop close together with the "rtp" object.
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"frames\":%llu,\"seconds\":%llu,\"bits\":%lld,\"checksum_errors\":{\"ip\":%lld,\"icmp\":%lld,"
                  "\"udp\":%lld,\"tcp\":%lld},\"rtp\":{\"selected\":%s,\"lost\":%lld,\"duplicated\":%lld,"
                  "\"reordered\":%lld,\"restarts\":%llu,\"ssrcs\":[",
                  static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.seconds),
                  static_cast<long long>(s.bits), static_cast<long long>(s.errors[0]),
                  static_cast<long long>(s.errors[1]), static_cast<long long>(s.errors[2]),
                  static_cast<long long>(s.errors[3]), s.rtpSelected ? "true" : "false",
                  static_cast<long long>(s.rtp[0]), static_cast<long long>(s.rtp[1]),
                  static_cast<long long>(s.rtp[2]), static_cast<unsigned long long>(s.rtpRestarts));
    std::string json = head;
    for (std::size_t i = 0; i < s.followedSsrcs.size(); ++i) {
        char ssrc[16];
        // JSON has no hex numbers, so an SSRC is a string of fixed width: 0x1a2b becomes
        // "0x00001a2b", 12 characters with the quotes.
        std::snprintf(ssrc, sizeof ssrc, "\"0x%08x\"", s.followedSsrcs[i]);
        json += (i == 0 ? "" : ",") + std::string(ssrc);
    }
    json += "],\"other_ssrc_packets\":" + std::to_string(s.otherSsrcPackets) + "},\"drops\":";
    if (capture) {
        // A negative drop count means it is not known and becomes null, so that it is not read as
        // zero drops. Without any capture counts "drops" itself is null.
        const auto known = [](std::int64_t value) { return value < 0 ? std::string("null") : std::to_string(value); };
        json += "{\"kernel\":" + known(capture->kernelDrops) + ",\"interface\":" + known(capture->interfaceDrops) +
                ",\"program\":" + std::to_string(capture->programDrops) + "}";
    } else {
        json += "null";
    }
    json += std::string(",\"cut_short\":") + (cutShort ? "true" : "false");
    // The object has either "interface" or "files", not both; with no interface name "files" is
    // present even when its list is empty.
    if (!inputs.interfaceName.empty()) {
        json += ",\"interface\":" + JsonString(inputs.interfaceName);
    } else {
        json += ",\"files\":[";
        for (std::size_t i = 0; i < inputs.files.size(); ++i) {
            json += (i == 0 ? "" : ",") + JsonString(inputs.files[i]);
        }
        json += "]";
    }
    json += ",\"problems\":[";
    for (std::size_t i = 0; i < inputs.problems.size(); ++i) {
        const Refusal& problem = inputs.problems[i];
        // LoadCutShort is the one kind reported as "cut_short"; other kinds become "refused". A
        // problem without a reason of its own gets the line RefusalLine makes of it.
        json += std::string(i == 0 ? "" : ",") + "{\"file\":" + JsonString(problem.path) + ",\"kind\":\"" +
                (problem.kind == RefusalKind::LoadCutShort ? "cut_short" : "refused") +
                "\",\"frames\":" + std::to_string(problem.frames) + ",\"reason\":" +
                JsonString(problem.reason.empty() ? RefusalLine(problem) : problem.reason) + "}";
    }
    json += "]}";
    return json;
}

}  // namespace pelzwick::report
