#pragma once

// The RTP stream list of pelzwick-report --list-rtp-streams.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/rtp_streams.h"

namespace pelzwick::report {

enum class ListFormat { Text, Csv, Json };

// "text", "csv" or "json".
std::optional<ListFormat> ParseListFormat(const std::string& text);

// One stream per line (JSON: one object per line in an array), in the given
// order, after a header (text: aligned columns; CSV: the column keys).
// The caller checks the stream for write errors.
void WriteRtpStreamList(const std::vector<RtpStreamSummary>& streams, ListFormat format, std::FILE* out);

}  // namespace pelzwick::report
