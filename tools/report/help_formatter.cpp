/*
 * Lays out the --help text for CLI11. WrapText does the line breaking for the option descriptions,
 * the program description and the footer, and measures in characters rather than bytes.
 * make_option builds the left column, asks make_option_opts for the value's type, and then decides
 * whether the description starts beside it or on the next line.
 */
#include "help_formatter.h"

#include <sstream>
#include <utility>
#include <vector>

namespace pelzwick::report {

namespace {

// Where descriptions begin.
constexpr std::size_t kDescriptionColumn = 30;

// Columns a UTF-8 text takes, one per character.
std::size_t Columns(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é" is
    // one column.
    std::size_t columns = 0;
    for (const char c : text) {
        columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    }
    return columns;
}

}  // namespace

// Needs `indent` below `width`, as the subtraction for the comma search is unsigned. Runs of
// blanks shrink to one space, an empty paragraph gives no line, and only the very first line of
// the whole text can go without its indent.
std::string WrapText(const std::string& text, std::size_t indent, std::size_t width, bool indentFirst) {
    std::string out;
    std::istringstream paragraphs(text);
    bool firstLine = true;
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        std::istringstream words(paragraph);
        std::string line;
        const auto flush = [&] {
            if (!firstLine || indentFirst) {
                out += std::string(indent, ' ');
            }
            out += line + "\n";
            firstLine = false;
            line.clear();
        };
        // A list of columns longer than a line breaks after its commas; its
        // pieces follow one another without a space.
        std::vector<std::pair<std::string, bool>> pieces;  // the word, and whether it goes on the one before
        for (std::string word; words >> word;) {
            bool glued = false;
            while (indent + Columns(word) > width && word.find(',') != std::string::npos) {
                // The last comma that still fits ends the piece; if none fits, the first one does,
                // so each pass shortens the word. With indent 30 and width 80 the search starts at
                // index 49, for a piece of at most 50 bytes.
                std::size_t cut = word.rfind(',', width - indent - 1);
                cut = cut == std::string::npos ? word.find(',') : cut;
                pieces.emplace_back(word.substr(0, cut + 1), glued);
                word.erase(0, cut + 1);
                glued = true;
            }
            pieces.emplace_back(word, glued);
        }
        for (const auto& [word, glued] : pieces) {
            // The first line, when not indented here, follows a column of
            // that width.
            if (!line.empty() && indent + Columns(line) + (glued ? 0 : 1) + Columns(word) > width) {
                // With indent 30 and 45 columns on the line, a word of 4 still fits (30+45+1+4 =
                // 80) and one of 5 moves down. A single word too long for a line overflows instead
                // of being cut.
                flush();
            }
            line += (line.empty() || glued ? "" : " ") + word;
        }
        if (!line.empty()) {
            flush();
        }
    }
    return out;
}

std::string CHelpFormatter::make_option_opts(const CLI::Option* option) const {
    std::string out;
    // Flags have type size 0 and show no value. The leading space lets make_option append the
    // result directly to the names.
    if (option->get_type_size() != 0 && !option->get_type_name().empty()) {
        out += " " + option->get_type_name();
    }
    return out;
}

std::string CHelpFormatter::make_option(const CLI::Option* option, bool positional) const {
    std::string names = positional ? option->get_name(true, false) : option->get_name(false, true);
    // "-f,--filter" as "-f, --filter"
    for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2)) {
        // The next search starts two characters on, past this comma and the new space.
        names.insert(at + 1, " ");
    }
    std::string left = "  " + names + make_option_opts(option);
    const std::string description = option->get_description();
    // At least two spaces must separate the columns, so a left side of 28 still shares its line
    // and one of 29 does not. "  -f, --filter TEXT" is 19 columns wide and gets 11 spaces.
    if (Columns(left) + 2 > kDescriptionColumn) {
        return left + "\n" + WrapText(description, kDescriptionColumn, kHelpWidth, true);
    }
    left += std::string(kDescriptionColumn - Columns(left), ' ');
    return left + WrapText(description, kDescriptionColumn, kHelpWidth, false);
}

std::string CHelpFormatter::make_description(const CLI::App* app) const {
    const std::string description = app->get_description();
    return description.empty() ? std::string() : WrapText(description, 0, kHelpWidth, false);
}

std::string CHelpFormatter::make_footer(const CLI::App* app) const {
    std::string out;
    std::istringstream paragraphs(app->get_footer());
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        // WrapText already ends the last line, so this newline makes the blank line between
        // paragraphs.
        out += WrapText(paragraph, 0, kHelpWidth, false) + "\n";
    }
    return out;
}

}  // namespace pelzwick::report
