#pragma once

// The headless faces of the message and progress sinks.

#include <chrono>
#include <cstdio>
#include <string>

#include "capture/sinks.h"

namespace pelzwick::report {

// Every message box becomes its text on standard error, one line per line.
class StderrMessageSink final : public IMessageSink {
public:
    void ShowMessage(const std::string& text, const std::string& title, MessageIcon icon,
                     MessageOwner owner) override;
    // The texts shown so far, so that a caller does not repeat one.
    const std::string& Shown() const { return shown; }

private:
    std::string shown;
};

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
    std::string lastText;
    bool drawnFinal = true;
    std::chrono::steady_clock::time_point lastDraw{};
};

// Discards progress (--quiet, or standard error is not a terminal).
class NullProgressSink final : public IProgressSink {
public:
    void ReportProgress(double, const std::string&) override {}
};

}  // namespace pelzwick::report
