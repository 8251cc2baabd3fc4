/*
 * Turns epoch seconds into local, UTC or ISO 8601 text and rewrites the RTP loss report as CSV or
 * JSON. Text reports bypass the writer's state and go straight to the standard output sink. For
 * the other two formats each line passes through State::Take, which recognises it by its prefix,
 * restyles its time and files a loss under the latest second. CSV rows leave at once, while JSON
 * is assembled in Finish. Sink and writer share one State, guarded by its mutex.
 */
#include "formats.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "store/traffic_record.h"

namespace pelzwick::report {

namespace {

// Compared byte for byte with the incoming lines: if the wording changes on one side only, csv and
// json drop those lines silently.
constexpr std::string_view kTimePrefix = "時刻：";
constexpr std::string_view kLossPrefix = "Loss!! RTPシーケンス番号：";

std::string Strftime(const std::tm& tm, const char* format) {
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &tm);
    // strftime returns 0 when the result does not fit, which gives an empty string here.
    return std::string(buffer, length);
}

// "+09:00" for the tm's offset from UTC.
std::string Offset(const std::tm& tm) {
    const long minutes = tm.tm_gmtoff / 60;
    // 32400 s is 540 minutes and gives "+09:00"; -12600 s is -210 minutes and gives "-03:30". The
    // remainder keeps the hours to two digits.
    const int magnitude = static_cast<int>((minutes < 0 ? -minutes : minutes) % (100 * 60));
    char text[32];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string Format(std::int64_t second, const char* fraction, TimeStyle style) {
    const std::time_t value = static_cast<std::time_t>(second);
    std::tm tm{};
    if (style == TimeStyle::Utc ? gmtime_r(&value, &tm) == nullptr : localtime_r(&value, &tm) == nullptr) {
        return {};
    }
    if (style == TimeStyle::Iso) {
        // The fraction belongs to the seconds, so it goes before the offset, as in
        // 2023-11-14T22:13:20.000123+00:00.
        return Strftime(tm, "%Y-%m-%dT%H:%M:%S") + fraction + Offset(tm);
    }
    return Strftime(tm, kDateTimeFormat) + fraction;
}

// The second a local "YYYY/MM/DD HH:MM:SS" names. Where the clock went back
// the text names two seconds an hour apart; the report's seconds only grow,
// so the first one not before `after` is it.
std::optional<std::int64_t> ParseLocalSecond(const std::string& text, std::int64_t after) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y/%m/%d %H:%M:%S", &tm);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    std::optional<std::int64_t> found;
    for (const int dst : {0, 1}) {
        std::tm candidate = tm;
        candidate.tm_isdst = dst;
        const std::time_t second = std::mktime(&candidate);
        // mktime shifts the time when the daylight saving guess is wrong for that date, and
        // formatting the result back exposes the shift. This relies on kDateTimeFormat writing the
        // same form that strptime reads above.
        if (second == static_cast<std::time_t>(-1) || FormatTime(second, kDateTimeFormat) != text) {
            continue;
        }
        // Say the text names both S (summer time) and S+3600 (standard time). Standard time is
        // tried first, so S+3600 is found; S then replaces it if `after` is at most S, but with
        // `after` at S+1 the later one stays.
        if (!found || (second >= after && (*found < after || second < *found))) {
            found = second;
        }
    }
    return found;
}

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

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
    std::snprintf(fraction, sizeof fraction, ".%06d", microseconds);
    return Format(second, fraction, style);
}

struct CLossReportWriter::State {
    ReportFormat format;
    TimeStyle style;
    std::mutex lock;
    bool headerWritten = false;
    // Lower than any real second, so an ambiguous first time resolves to the earlier of its two
    // candidates.
    std::int64_t lastSecond = INT64_MIN;
    std::string currentTime;
    struct Second {
        std::string time;
        std::vector<std::string> lost;
    };
    std::vector<Second> seconds;

    // The judged second's time in the chosen style.
    std::string Restyle(const std::string& localText) {
        if (style == TimeStyle::Local) {
            return localText;
        }
        const auto second = ParseLocalSecond(localText, lastSecond);
        // Text that cannot be read back is passed on in its local form and leaves lastSecond
        // alone.
        if (!second) {
            return localText;
        }
        lastSecond = *second;
        return FormatSecondAs(*second, style);
    }

    void Take(std::string_view line) {
        std::lock_guard guard(lock);
        const bool isTime = line.substr(0, kTimePrefix.size()) == kTimePrefix;
        const bool isLoss = line.substr(0, kLossPrefix.size()) == kLossPrefix;
        if (isTime) {
            currentTime = Restyle(std::string(line.substr(kTimePrefix.size())));
            seconds.push_back(Second{currentTime, {}});
        } else if (isLoss && !seconds.empty()) {
            seconds.back().lost.emplace_back(line.substr(kLossPrefix.size()));
        } else {
            // Other lines, and losses that come before the first time line, have no second to
            // belong to and are ignored.
            return;
        }
        if (format == ReportFormat::Csv) {
            if (!headerWritten) {
                std::fputs("time,lost_seq\n", stdout);
                headerWritten = true;
            }
            std::fprintf(stdout, "%s,%s\n", currentTime.c_str(), isLoss ? seconds.back().lost.back().c_str() : "");
        }
    }
};

CLossReportWriter::CLossReportWriter(ReportFormat format, TimeStyle style) : state(std::make_shared<State>()) {
    state->format = format;
    state->style = style;
}

ReportSink CLossReportWriter::Sink() {
    if (state->format == ReportFormat::Text) {
        return StdoutReportSink();
    }
    return [shared = state](std::string_view line) { shared->Take(line); };
}

void CLossReportWriter::Finish() {
    std::lock_guard guard(state->lock);
    // A run that judged no second still yields a CSV with its header.
    if (state->format == ReportFormat::Csv && !state->headerWritten) {
        std::fputs("time,lost_seq\n", stdout);
        state->headerWritten = true;
    }
    if (state->format != ReportFormat::Json) {
        return;
    }
    std::string json = "{\"seconds\":[";
    for (std::size_t i = 0; i < state->seconds.size(); ++i) {
        const auto& second = state->seconds[i];
        json += (i == 0 ? "" : ",") + std::string("{\"time\":") + JsonString(second.time) + ",\"lost\":[";
        for (std::size_t k = 0; k < second.lost.size(); ++k) {
            json += (k == 0 ? "" : ",") + JsonString(second.lost[k]);
        }
        json += "]}";
    }
    json += "]}\n";
    std::fputs(json.c_str(), stdout);
}

}  // namespace pelzwick::report
