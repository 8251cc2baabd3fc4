#include "console_sinks.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>

#include "capture/live_capture.h"

namespace pelzwick::report {

namespace {
constexpr auto kRedrawPeriod = std::chrono::milliseconds(50);
constexpr int kBarWidth = 40;
}  // namespace

std::string EnglishMessage(const std::string& text) {
    struct Wording {
        const char* box;
        const char* english;
    };
    static constexpr Wording kWordings[] = {
        {kCaptureFailedText, "cannot capture"},
        {kFilterCompileText, "the filter cannot be applied to this interface"},
        {kFilterSetText, "the filter cannot be applied to this interface"},
        {kSaveFileFailedText, "cannot write the save file"},
        {kCaptureOutOfMemoryText, "out of memory: the capture stopped; the outputs hold what was stored"},
    };
    for (const Wording& wording : kWordings) {
        if (text == wording.box) {
            return wording.english;
        }
    }
    return text;
}

std::string CommandLineMessage(const std::string& text) {
    std::string line = "pelzwick-report: ";
    std::size_t start = 0;
    for (bool first = true; start <= text.size(); first = false) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (first) {
            line += EnglishMessage(part);
        } else if (!part.empty()) {
            line += ": " + part;
        }
        start = end + 1;
    }
    return line;
}

void StderrMessageSink::ShowMessage(const std::string& text, const std::string&, MessageIcon, MessageOwner) {
    {
        std::lock_guard guard(lock);
        texts.push_back(text);
    }
    if (!holding) {
        PrintHeld();
    }
}

bool StderrMessageSink::Saw(const char* text) const {
    const std::string wanted = text;
    std::lock_guard guard(lock);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& shown) { return shown.substr(0, shown.find('\n')) == wanted; });
}

void StderrMessageSink::PrintHeld(const std::vector<std::string>& skip) {
    std::lock_guard guard(lock);
    for (; printed < texts.size(); ++printed) {
        const std::string& text = texts[printed];
        if (std::find(skip.begin(), skip.end(), text.substr(0, text.find('\n'))) != skip.end()) {
            continue;
        }
        std::fprintf(stderr, "%s\n", CommandLineMessage(text).c_str());
    }
    std::fflush(stderr);
}

void TerminalProgressSink::ReportProgress(double percent, const std::string&) {
    lastPercent = percent;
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
    // The bar's own text in the language of the messages, drawn at most every
    // 50 ms: the loader's text is the desktop program's.
    const QString text = QCoreApplication::translate("pelzwick-report", "%1% loaded").arg(lastPercent, 0, 'f', 2);
    std::fprintf(out, "\r[%s] %s", bar.c_str(), text.toUtf8().constData());
    std::fflush(out);
}

}  // namespace pelzwick::report
