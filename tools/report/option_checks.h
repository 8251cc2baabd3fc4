#pragma once

// Strict readings of pelzwick-report's option values. Each returns the value
// or the reason for refusing the text, worded for a command line ("expected
// ... , not '...'"); CLI11 puts the option's name in front.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace CLI {
class Validator;
}

namespace pelzwick::report {

template <typename T>
struct Checked {
    std::optional<T> value;
    std::string reason;  // when there is no value
};

// A whole decimal number (digits only, no sign, no space) within [minimum, maximum].
Checked<std::int64_t> ReadWholeNumber(std::string_view text, std::int64_t minimum, std::int64_t maximum);
// A finite decimal number within (0, maximum].
Checked<double> ReadPositiveSeconds(std::string_view text, double maximum);
// WIDTHxHEIGHT, each a whole number 1-16384.
Checked<std::pair<int, int>> ReadImageSize(std::string_view text);
// MIN:MAX, decimal numbers ("0.2:0.8", as the Y-axis dialog takes them)
// with 0 <= MIN < MAX <= kYAxisLimit.
Checked<std::pair<double, double>> ReadYRange(std::string_view text);

inline constexpr std::int64_t kMaxImageSide = 16384;
inline constexpr double kMaxDurationSeconds = 2147483647.0;

// The same checks as CLI11 validators, so that a refusal is a usage error
// naming the option.
CLI::Validator WholeNumberCheck(std::int64_t minimum, std::int64_t maximum);
CLI::Validator PositiveSecondsCheck(double maximum);
CLI::Validator ImageSizeCheck();
CLI::Validator YRangeCheck();
// ADDR:PORT of --rtp-src / --rtp-dst (see ParseEndpointText).
CLI::Validator StreamEndpointCheck();
// The SSRC of --rtp-ssrc (see ParseSsrcText).
CLI::Validator SsrcCheck();

}  // namespace pelzwick::report
