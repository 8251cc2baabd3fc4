/*
 * Turns the text of a command-line option into a checked value, or into a translated sentence that
 * says what was expected and quotes what was given. The readers do the parsing and hand back
 * either a value or a reason. The check functions wrap them as CLI11 validators, which keep only
 * the verdict: the parsed value is dropped, so code that needs the number calls the reader itself.
 * Endpoints and SSRCs have no reader here; their validators ask the stream parsers and word the
 * refusal themselves. Nothing is kept between calls.
 */
#include "option_checks.h"

#include <CLI/CLI.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "store/stream_endpoint.h"
#include "graph/y_axis_range.h"
#include "report_language.h"

namespace pelzwick::report {

namespace {

// The refused text, shortened so that a pasted file does not fill the screen.
std::string Quoted(std::string_view text) {
    // Counted in bytes: a text of 40 is shown whole, one of 41 as its first 40 and the dots.
    constexpr std::size_t kShown = 40;
    std::string shown(text.substr(0, kShown));
    if (text.size() > kShown) {
        shown += "...";
    }
    return "'" + shown + "'";
}

// Adapts a reader to CLI11's convention, where an empty string means accepted and anything else is
// the error. A reader must therefore give a non-empty reason whenever it gives no value. The
// reader is copied into the closure, since the validator outlives this call, and the option's text
// is left unchanged.
template <typename T>
std::function<std::string(std::string&)> AsCheck(T read) {
    return [read](std::string& text) -> std::string {
        auto checked = read(text);
        return checked.value ? std::string() : checked.reason;
    };
}

}  // namespace

Checked<std::int64_t> ReadWholeNumber(std::string_view text, std::int64_t minimum, std::int64_t maximum) {
    // Builds the sentence only on refusal. One arg() call fills all three places, so a "%1" inside
    // the quoted text stays as typed. The literals passed in are marked with QT_TRANSLATE_NOOP
    // because translate() sees only a variable here; both must name the same context.
    const auto expected = [&](const char* why) {
        return Bytes(
            QCoreApplication::translate("pelzwick-report", why)
                .arg(QString::number(minimum), QString::number(maximum), Arg(Quoted(text))));
    };
    std::int64_t value = 0;
    bool digits = !text.empty();
    for (char c : text) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        // Past the maximum the value stops growing: no overflow, and still refused.
        if (value <= maximum) {
            // With a maximum of 16384, "999999" grows to 99999 and stays there, which is still out
            // of range. The loop goes on to the end, so a later non-digit is still reported as
            // such and not as a range error.
            value = value * 10 + (c - '0');
        }
    }
    if (!digits) {
        return {std::nullopt, expected(QT_TRANSLATE_NOOP("pelzwick-report", "expected a whole number from %1 to %2, not %3"))};
    }
    if (value < minimum || value > maximum) {
        return {std::nullopt, expected(QT_TRANSLATE_NOOP("pelzwick-report",
                                                         "expected a whole number from %1 to %2, not %3 (out of range)"))};
    }
    return {value, {}};
}

Checked<double> ReadPositiveSeconds(std::string_view text, double maximum) {
    char maxText[32];
    std::snprintf(maxText, sizeof maxText, "%.0f", maximum);
    const std::string expected = Bytes(
        QCoreApplication::translate(
            "pelzwick-report", "expected a number of seconds greater than 0 and at most %1, not %2")
            .arg(Arg(maxText), Arg(Quoted(text))));
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string owned(text);
    // Plain decimal notation only: no "nan", "inf", hexadecimal or exponent.
    if (owned.empty() || owned.find_first_not_of("0123456789.") != std::string::npos) {
        return {std::nullopt, expected};
    }
    char* end = nullptr;
    const double value = std::strtod(owned.c_str(), &end);
    // The character filter lets "1.2.3" and "." through; the end pointer catches both, as strtod
    // stops after "1.2" and converts nothing of ".". A digit string too long for a double becomes
    // infinity, and "0.0" fails the lower bound.
    if (end != owned.c_str() + owned.size() || !std::isfinite(value) || value <= 0.0 || value > maximum) {
        return {std::nullopt, expected};
    }
    return {value, {}};
}

Checked<std::pair<int, int>> ReadImageSize(std::string_view text) {
    const std::string expected = Bytes(
        QCoreApplication::translate(
            "pelzwick-report", "expected WIDTHxHEIGHT, each a whole number from 1 to %1, not %2")
            .arg(QString::number(kMaxImageSide), Arg(Quoted(text))));
    const auto x = text.find('x');
    if (x == std::string_view::npos) {
        return {std::nullopt, expected};
    }
    // The split is at the first "x", so "800x600x2" leaves "600x2" as the height, which is refused
    // for its "x". An empty side, as in "x600", is refused too. The sides' own reasons are dropped
    // in favour of one that quotes the whole text.
    const auto width = ReadWholeNumber(text.substr(0, x), 1, kMaxImageSide);
    const auto height = ReadWholeNumber(text.substr(x + 1), 1, kMaxImageSide);
    if (!width.value || !height.value) {
        return {std::nullopt, expected};
    }
    // The casts lose nothing, as both sides are at most kMaxImageSide.
    return {std::pair{static_cast<int>(*width.value), static_cast<int>(*height.value)}, {}};
}

Checked<std::pair<double, double>> ReadYRange(std::string_view text) {
    const std::string expected = Bytes(
        QCoreApplication::translate(
            "pelzwick-report", "expected MIN:MAX, decimal numbers with 0 <= MIN < MAX <= %1, not %2")
            .arg(QString::number(kYAxisLimit), Arg(Quoted(text))));
    // Plain decimal notation: digits with at most one "." and at least one
    // digit; no sign, space, exponent, "nan" or "inf".
    const auto read = [](std::string_view part) -> std::optional<double> {
        const std::string owned(part);
        // Accepts ".5" and "5.", refuses an empty part, "." and "1.2.3". With no sign allowed, the
        // value cannot be negative, which is why 0 <= MIN needs no test of its own.
        if (owned.find_first_not_of("0123456789.") != std::string::npos ||
            owned.find_first_of("0123456789") == std::string::npos ||
            std::count(owned.begin(), owned.end(), '.') > 1) {
            return std::nullopt;
        }
        const double value = std::strtod(owned.c_str(), nullptr);
        if (!std::isfinite(value) || value > static_cast<double>(kYAxisLimit)) {
            return std::nullopt;
        }
        return value;
    };
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return {std::nullopt, expected};
    }
    const auto minimum = read(text.substr(0, colon));
    const auto maximum = read(text.substr(colon + 1));
    // "0.2:0.8" passes; "1:1" is refused because the range would be empty, and "1:2:3" because the
    // second part, "2:3", still holds a colon.
    if (!minimum || !maximum || *minimum >= *maximum) {
        return {std::nullopt, expected};
    }
    return {std::pair{*minimum, *maximum}, {}};
}

CLI::Validator WholeNumberCheck(std::int64_t minimum, std::int64_t maximum) {
    // The bounds are captured by value, because the check runs after this function has returned.
    return CLI::Validator(AsCheck([minimum, maximum](const std::string& text) {
                              return ReadWholeNumber(text, minimum, maximum);
                          }),
                          "", "WHOLE");
}

CLI::Validator PositiveSecondsCheck(double maximum) {
    return CLI::Validator(AsCheck([maximum](const std::string& text) { return ReadPositiveSeconds(text, maximum); }),
                          "", "SECONDS");
}

CLI::Validator ImageSizeCheck() {
    return CLI::Validator(AsCheck([](const std::string& text) { return ReadImageSize(text); }), "", "SIZE");
}

CLI::Validator YRangeCheck() {
    return CLI::Validator(AsCheck([](const std::string& text) { return ReadYRange(text); }), "", "YRANGE");
}

CLI::Validator StreamEndpointCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The side is only there to satisfy the parser's signature: the result is asked for
            // ok() and then discarded, so the same check serves source and destination options.
            if (ParseEndpointText(StreamSide::Destination, text).ok()) {
                return {};
            }
            return Bytes(QCoreApplication::translate(
                             "pelzwick-report",
                             "expected ADDR:PORT with a numeric IPv4 address (10.0.0.2:5004) or "
                             "IPv6 address in brackets ([2001:db8::2]:5004) and a port from 1 to "
                             "65535, not %1")
                             .arg(Arg(Quoted(text))));
        },
        "", "ENDPOINT");
}

CLI::Validator SsrcCheck() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // Only whether the text parses matters here; the option keeps its text as typed.
            if (ParseSsrcText(text)) {
                return {};
            }
            return Bytes(QCoreApplication::translate(
                             "pelzwick-report",
                             "expected an SSRC of 1 to 8 hexadecimal digits (0x1a2b3c4d), not %1")
                             .arg(Arg(Quoted(text))));
        },
        "", "SSRC");
}

}  // namespace pelzwick::report
