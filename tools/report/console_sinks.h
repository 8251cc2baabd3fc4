#pragma once

// The headless faces of the message and progress sinks.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capture/sinks.h"

namespace pelzwick::report {

// Every message box of the capture and load code becomes one English line
// "pelzwick-report: ..." on standard error; a line of the box after its
// first (the system's reason) follows after ": ". A text without an English
// wording is printed as it is.
class StderrMessageSink final : public IMessageSink {
public:
    // `held`: keep the messages until PrintHeld instead of printing each at once.
    explicit StderrMessageSink(bool held = false) : holding(held) {}
    void ShowMessage(const std::string& text, const std::string& title, MessageIcon icon,
                     MessageOwner owner) override;
    // Whether a box with this first line was shown.
    bool Saw(const char* text) const;
    // Prints the messages not printed yet, but not those whose first line is
    // one of `skip` (the caller says them in its own words).
    void PrintHeld(const std::vector<std::string>& skip = {});

private:
    bool holding;
    mutable std::mutex lock;         // boxes come from the capture worker too
    std::vector<std::string> texts;  // every box's text, in order
    std::size_t printed = 0;
};

// The English wording of one of the capture and load code's box texts (its
// first line), or the text itself when there is none.
std::string EnglishMessage(const std::string& text);
// "pelzwick-report: " + the English line of a box text with its reason lines.
std::string CommandLineMessage(const std::string& text);

// A one-line progress bar on a terminal, redrawn at most every 50 ms; the
// final value is always drawn before the line is ended.
class TerminalProgressSink final : public IProgressSink {
public:
    explicit TerminalProgressSink(std::FILE* stream) : out(stream) {}
    void ReportProgress(double percent, const std::string& text) override;
    void Finish() override;

private:
    void Draw();

    std::FILE* out;
    double lastPercent = 0.0;
    bool drawnFinal = true;
    std::chrono::steady_clock::time_point lastDraw{};
};

// Discards progress (--quiet, or standard error is not a terminal).
class NullProgressSink final : public IProgressSink {
public:
    void ReportProgress(double, const std::string&) override {}
};

}  // namespace pelzwick::report
