/*
 * Puts refusals and load progress on the terminal. Refusals are appended to a list under a mutex,
 * and an index marks how far the list has been handled, so an entry is printed once whether it
 * goes out on arrival or waits for PrintHeld. Progress is throttled: a value that comes too soon
 * is just remembered, and Finish draws it before ending the line.
 */
#include "console_sinks.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>

#include "messages.h"

namespace pelzwick::report {

namespace {
constexpr auto kRedrawPeriod = std::chrono::milliseconds(50);
constexpr int kBarWidth = 40;
}  // namespace

// PrintHeld takes the same non-recursive mutex, so the guard has to be gone before it is called.
void StderrRefusalSink::Report(const Refusal& refusal) {
    {
        std::lock_guard guard(lock);
        refusals.push_back(refusal);
    }
    if (!holding) {
        PrintHeld();
    }
}

bool StderrRefusalSink::Saw(RefusalKind kind) const {
    std::lock_guard guard(lock);
    return std::any_of(refusals.begin(), refusals.end(), [kind](const Refusal& told) { return told.kind == kind; });
}

void StderrRefusalSink::PrintHeld(const std::vector<RefusalKind>& skip) {
    std::lock_guard guard(lock);
    for (; printed < refusals.size(); ++printed) {
        const Refusal& refusal = refusals[printed];
        // A skipped refusal still advances `printed`, so a later call with a shorter skip list
        // does not bring it back.
        if (std::find(skip.begin(), skip.end(), refusal.kind) == skip.end()) {
            std::fprintf(stderr, "%s\n", RefusalLine(refusal).c_str());
        }
    }
    std::fflush(stderr);
}

void TerminalProgressSink::ReportProgress(double percent) {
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
    // 37.5 percent gives 15 '#' and 25 '.'. The clamp keeps both counts within 0 to 40; a negative
    // one would become a huge size.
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
