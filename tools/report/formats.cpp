/*
 * Turns times, strings and judged RTP seconds into the report's output forms. The two time
 * functions share Format, which picks UTC or local time and places the fraction. For csv and json,
 * judged seconds run from the sink into State::Take, which prints them at once or keeps them, and
 * Finish then writes what is still owed. The writer and its sinks share one State, whose mutex
 * guards the header flag, the kept seconds and the printing.
 */
#include "formats.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "store/traffic_record.h"

namespace pelzwick::report {

namespace {

// strftime returns 0 when the result does not fit, so a text of 64 characters or more comes back
// empty rather than cut.
std::string Strftime(const std::tm& tm, const char* format) {
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, length);
}

// "+09:00" for the tm's offset from UTC.
std::string Offset(const std::tm& tm) {
    // The sign comes from the whole offset, so it survives one of less than an hour; the modulo
    // keeps the hours to two digits. For -12600 s this is -210 minutes, magnitude 210, "-03:30".
    const long minutes = tm.tm_gmtoff / 60;
    const int magnitude = static_cast<int>((minutes < 0 ? -minutes : minutes) % (100 * 60));
    char text[32];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string Format(std::int64_t second, const char* fraction, TimeStyle style) {
    const std::time_t value = static_cast<std::time_t>(second);
    std::tm tm{};
    // Local and Iso both read local time. A second the C library cannot convert gives an empty
    // string, without the fraction.
    if (style == TimeStyle::Utc ? gmtime_r(&value, &tm) == nullptr : localtime_r(&value, &tm) == nullptr) {
        return {};
    }
    if (style == TimeStyle::Iso) {
        // The fraction belongs between the seconds and the offset, as in 12:00:00.000005+09:00.
        return Strftime(tm, "%Y-%m-%dT%H:%M:%S") + fraction + Offset(tm);
    }
    return Strftime(tm, kDateTimeFormat) + fraction;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::optional<TimeStyle> ParseTimeStyle(const std::string& text) {
    if (text == "local") return TimeStyle::Local;
    if (text == "utc") return TimeStyle::Utc;
    if (text == "iso") return TimeStyle::Iso;
    return std::nullopt;
}

std::optional<ReportFormat> ParseReportFormat(const std::string& text) {
    if (text == "text") return ReportFormat::Text;
    if (text == "csv") return ReportFormat::Csv;
    if (text == "json") return ReportFormat::Json;
    return std::nullopt;
}

std::string FormatSecondAs(std::int64_t second, TimeStyle style) { return Format(second, "", style); }

std::string FormatStampAs(std::int64_t second, std::int32_t microseconds, TimeStyle style) {
    char fraction[16];
    // Padded to six digits, so 5 microseconds is .000005 and not .5.
    std::snprintf(fraction, sizeof fraction, ".%06d", microseconds);
    return Format(second, fraction, style);
}

struct CLossReportWriter::State {
    ReportFormat format;
    TimeStyle style;
    bool lines = false;
    std::mutex lock;
    bool headerWritten = false;
    struct Second {
        std::string time;
        std::vector<std::string> lost;
    };
    std::vector<Second> seconds;

    void Take(const RtpJudgedSecond& judged) {
        // Held through the printing as well, so that the rows of one second stay together.
        std::lock_guard guard(lock);
        Second second{FormatSecondAs(judged.second, style), {}};
        for (const std::uint16_t n : judged.lost) {
            char text[8];
            std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(n));
            second.lost.emplace_back(text);
        }
        if (format == ReportFormat::Csv) {
            if (!headerWritten) {
                std::fputs("time,lost_seq\n", stdout);
                headerWritten = true;
            }
            // This row shows that the second was judged even if nothing was lost. Losses 0x0010
            // and 0x0011 at time T give "T,", "T,0x0010" and "T,0x0011".
            std::fprintf(stdout, "%s,\n", second.time.c_str());
            for (const std::string& n : second.lost) {
                std::fprintf(stdout, "%s,%s\n", second.time.c_str(), n.c_str());
            }
        } else if (lines) {
            std::fputs((SecondJson(second) + "\n").c_str(), stdout);
        } else {
            seconds.push_back(std::move(second));
        }
    }

    static std::string SecondJson(const Second& second) {
        std::string json = "{\"time\":" + JsonString(second.time) + ",\"lost\":[";
        for (std::size_t k = 0; k < second.lost.size(); ++k) {
            json += (k == 0 ? "" : ",") + JsonString(second.lost[k]);
        }
        return json + "]}";
    }
};

CLossReportWriter::CLossReportWriter(ReportFormat format, TimeStyle style, bool jsonLines)
    : state(std::make_shared<State>()) {
    state->format = format;
    state->style = style;
    state->lines = jsonLines;
}

ReportSink CLossReportWriter::Sink() {
    if (state->format == ReportFormat::Text) {
        return StdoutReportSink();
    }
    // The lambda holds its own reference, so the state lives as long as the sink does.
    return [shared = state](const RtpJudgedSecond& judged) { shared->Take(judged); };
}

void CLossReportWriter::Finish() {
    std::lock_guard guard(state->lock);
    // A run without a judged second still gets its header row.
    if (state->format == ReportFormat::Csv && !state->headerWritten) {
        std::fputs("time,lost_seq\n", stdout);
        state->headerWritten = true;
    }
    if (state->format != ReportFormat::Json || state->lines) {
        return;
    }
    // The kept seconds are not cleared, so a second call would print the object again. With none
    // kept it is {"seconds":[]}.
    std::string json = "{\"seconds\":[";
    for (std::size_t i = 0; i < state->seconds.size(); ++i) {
        json += (i == 0 ? "" : ",") + State::SecondJson(state->seconds[i]);
    }
    json += "]}\n";
    std::fputs(json.c_str(), stdout);
}

}  // namespace pelzwick::report
