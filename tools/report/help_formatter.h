#pragma once

// pelzwick-report's --help in 80 columns: each option's names and value on
// the left, its description wrapped beside them (below them when the names
// are long), the description and the footer wrapped as paragraphs. What
// options need or exclude is left to the man page.

#include <CLI/CLI.hpp>

#include <string>

namespace pelzwick::report {

inline constexpr std::size_t kHelpWidth = 80;

// `text` wrapped at `width` columns as a block `indent` columns in: every
// line after the first (and the first too when `indentFirst`, else the
// caller has filled those columns) starts with `indent` spaces; a '\n' in
// the text starts a new paragraph.
std::string WrapText(const std::string& text, std::size_t indent, std::size_t width, bool indentFirst);

class CHelpFormatter final : public CLI::Formatter {
public:
    std::string make_option(const CLI::Option* option, bool positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
};

}  // namespace pelzwick::report
