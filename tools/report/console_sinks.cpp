#include "console_sinks.h"

#include <algorithm>

namespace pelzwick::report {

namespace {
constexpr auto kRedrawPeriod = std::chrono::milliseconds(50);
constexpr int kBarWidth = 40;
}  // namespace

void StderrMessageSink::ShowMessage(const std::string& text, const std::string&, MessageIcon, MessageOwner) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    shown += text;
    shown += '\n';
}

void TerminalProgressSink::ReportProgress(double percent, const std::string& text) {
    lastPercent = percent;
    lastText = text;  // reuses the capacity: no allocation per frame
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw >= kRedrawPeriod) {
        Draw();
        lastDraw = now;
        drawnFinal = true;
    } else {
        drawnFinal = false;
    }
}

void TerminalProgressSink::Finish() {
    if (!drawnFinal) {
        Draw();
    }
    if (lastDraw != std::chrono::steady_clock::time_point{}) {
        std::fputc('\n', out);
        std::fflush(out);
    }
}

void TerminalProgressSink::Draw() {
    const int filled = std::clamp(static_cast<int>(lastPercent * kBarWidth / 100.0), 0, kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::fprintf(out, "\r[%s] %s", bar.c_str(), lastText.c_str());
    std::fflush(out);
}

}  // namespace pelzwick::report
