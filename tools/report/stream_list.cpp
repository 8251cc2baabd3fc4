/*
 * Prints a list of RTP streams as aligned text, CSV or JSON. WriteRtpStreamList first turns each
 * stream into a row of text cells, then passes the rows to the writer for the chosen format. The
 * three writers take keys, column order and kinds from kRtpStreamColumns, so a row's cells must
 * follow the order of that table.
 */
#include "stream_list.h"

#include <algorithm>
#include <array>

#include "store/rtp_stream_table.h"

namespace pelzwick::report {

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void WriteText(const std::vector<RtpStreamCells>& rows, std::FILE* out) {
    std::array<std::size_t, kRtpStreamColumnCount> width{};
    for (std::size_t c = 0; c < kRtpStreamColumnCount; ++c) {
        width[c] = std::char_traits<char>::length(kRtpStreamColumns[c].key);
        for (const auto& row : rows) {
            // An empty cell counts as one character because it is printed as `-`. Widths are in
            // bytes.
            width[c] = std::max(width[c], std::max<std::size_t>(row[c].size(), 1));
        }
    }
    const auto line = [&](const auto& cell) {
        std::string text;
        for (std::size_t c = 0; c < kRtpStreamColumnCount; ++c) {
            std::string value = cell(c);
            // The width must be at least the size of the value, or this unsigned subtraction would
            // wrap to a huge length. The loop above ensures it for the keys, the cells and the
            // `-`.
            const std::string pad(width[c] - value.size(), ' ');
            // The header goes through the same code, so the key of a number column is
            // right-aligned over its values: in a column five wide, 42 gets three blanks in front.
            const bool right = kRtpStreamColumns[c].kind == RtpStreamCellKind::Number;
            text += right ? pad + value : value + pad;
            text += c + 1 < kRtpStreamColumnCount ? "  " : "";
        }
        // No trailing blanks after a left-aligned last column.
        text.erase(text.find_last_not_of(' ') + 1);
        std::fprintf(out, "%s\n", text.c_str());
    };
    line([](std::size_t c) { return std::string(kRtpStreamColumns[c].key); });
    for (const auto& row : rows) {
        line([&row](std::size_t c) { return row[c].empty() ? std::string("-") : row[c]; });
    }
}

void WriteCsv(const std::vector<RtpStreamCells>& rows, std::FILE* out) {
    for (std::size_t c = 0; c < kRtpStreamColumnCount; ++c) {
        std::fprintf(out, "%s%s", c > 0 ? "," : "", kRtpStreamColumns[c].key);
    }
    std::fputc('\n', out);
    // No cell holds a comma, a quote or a line break: addresses, numbers and times.
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < kRtpStreamColumnCount; ++c) {
            // An empty cell stays empty between its commas, where the text format shows `-`.
            std::fprintf(out, "%s%s", c > 0 ? "," : "", row[c].c_str());
        }
        std::fputc('\n', out);
    }
}

void WriteJson(const std::vector<RtpStreamCells>& rows, std::FILE* out) {
    std::fputs("[", out);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The separator is written before each object but the first, so no comma follows the last
        // one. An empty list comes out as `[]`.
        std::fputs(r > 0 ? ",\n {" : "\n {", out);
        for (std::size_t c = 0; c < kRtpStreamColumnCount; ++c) {
            const std::string& cell = rows[r][c];
            std::string value;
            if (kRtpStreamColumns[c].kind == RtpStreamCellKind::Text) {
                value = JsonString(cell);
            } else {
                // Cells of the other kinds are written without quotes, so their text must already
                // be a valid JSON value; an empty one becomes null.
                value = cell.empty() ? "null" : cell;
            }
            std::fprintf(out, "%s\"%s\": %s", c > 0 ? ", " : "", kRtpStreamColumns[c].key, value.c_str());
        }
        std::fputs("}", out);
    }
    std::fputs(rows.empty() ? "]\n" : "\n]\n", out);
}

}  // namespace

// The match is exact and case-sensitive: `CSV` gives no format.
std::optional<ListFormat> ParseListFormat(const std::string& text) {
    if (text == "text") return ListFormat::Text;
    if (text == "csv") return ListFormat::Csv;
    if (text == "json") return ListFormat::Json;
    return std::nullopt;
}

void WriteRtpStreamList(const std::vector<RtpStreamSummary>& streams, ListFormat format, std::FILE* out) {
    std::vector<RtpStreamCells> rows;
    rows.reserve(streams.size());
    for (const auto& stream : streams) {
        rows.push_back(FormatRtpStreamCells(stream));
    }
    switch (format) {
    case ListFormat::Text:
        WriteText(rows, out);
        break;
    case ListFormat::Csv:
        WriteCsv(rows, out);
        break;
    case ListFormat::Json:
        WriteJson(rows, out);
        break;
    }
    // Pushes out buffered bytes now, so that a failed write already shows on the stream when the
    // caller checks it.
    std::fflush(out);
}

}  // namespace pelzwick::report
