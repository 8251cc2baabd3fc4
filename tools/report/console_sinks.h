#pragma once

// The headless faces of the message and progress sinks.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capture/sinks.h"

namespace pelzwick::report {

// Every refusal of a live capture becomes its line (RefusalLine) on
// standard error.
class StderrRefusalSink final : public IRefusalSink {
public:
    // `held`: keep the refusals until PrintHeld instead of printing each at once.
    explicit StderrRefusalSink(bool held = false) : holding(held) {}
    void Report(const Refusal& refusal) override;
    // Whether a refusal of this kind was reported.
    bool Saw(RefusalKind kind) const;
    // Prints the refusals not printed yet, but not those of the kinds in
    // `skip` (the caller says them in its own place).
    void PrintHeld(const std::vector<RefusalKind>& skip = {});

private:
    bool holding;
    mutable std::mutex lock;         // reported by the capture worker
    std::vector<Refusal> refusals;   // in order
    std::size_t printed = 0;
};

// A one-line progress bar on a terminal, redrawn at most every 50 ms; the
// final value is always drawn before the line is ended.
class TerminalProgressSink final : public IProgressSink {
public:
    explicit TerminalProgressSink(std::FILE* stream) : out(stream) {}
    void ReportProgress(double percent) override;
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
    void ReportProgress(double) override {}
};

}  // namespace pelzwick::report
