#include "messages.h"

#include <QCoreApplication>
#include <QString>

namespace pelzwick::report {

namespace {

// A fixed text in the command's language; its arguments are numbers only, so
// that paths and reasons reach standard error byte for byte.
std::string Text(const char* text) { return QCoreApplication::translate("pelzwick-report", text).toStdString(); }

std::string Text(const char* text, std::uint64_t number) {
    return QCoreApplication::translate("pelzwick-report", text).arg(number).toStdString();
}

// The reason after ": ", when there is one.
std::string AndReason(const std::string& reason) { return reason.empty() ? std::string() : ": " + reason; }

// A reader's reason that begins with the file's name, which the line names
// already.
std::string ReasonWithoutFile(const std::string& reason, const std::string& file) {
    const std::string prefix = file + ": ";
    return reason.compare(0, prefix.size(), prefix) == 0 ? reason.substr(prefix.size()) : reason;
}

std::string Wording(const Refusal& refusal) {
    const std::string& path = refusal.path;
    switch (refusal.kind) {
        case RefusalKind::FileOpenFailed:
            return path + ": " + Text(QT_TRANSLATE_NOOP("pelzwick-report", "cannot open the capture file")) +
                   AndReason(ReasonWithoutFile(refusal.reason, path));
        case RefusalKind::FileFormatUnsupported:
            return path + ": " +
                   Text(QT_TRANSLATE_NOOP("pelzwick-report", "not a capture file of a supported format")) +
                   AndReason(ReasonWithoutFile(refusal.reason, path));
        case RefusalKind::LoadFilterRefused:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "the filter cannot be applied to this file")) +
                   AndReason(refusal.reason);
        case RefusalKind::LoadOutOfMemory:
            return path + ": " +
                   Text(QT_TRANSLATE_NOOP("pelzwick-report",
                                          "out of memory: the load stopped after %1 frames; the outputs hold what "
                                          "was loaded"),
                        refusal.frames);
        case RefusalKind::LoadCutShort:
            return path + ": " +
                   Text(QT_TRANSLATE_NOOP("pelzwick-report", "the capture is cut short after %1 frames"),
                        refusal.frames) +
                   ": " + refusal.reason;
        case RefusalKind::CaptureOpenFailed:
            // libpcap's reason names the interface itself.
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "cannot capture")) + AndReason(refusal.reason);
        case RefusalKind::CaptureReadFailed:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "cannot capture")) + AndReason(refusal.reason) +
                   Text(QT_TRANSLATE_NOOP("pelzwick-report", "; the capture stopped"));
        case RefusalKind::CaptureFilterNotCompiled:
        case RefusalKind::CaptureFilterNotSet:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "the filter cannot be applied to this interface")) +
                   AndReason(refusal.reason);
        case RefusalKind::SaveFileNotCreated:
            return "--save " + refusal.reason;
        case RefusalKind::SaveFileWriteFailed:
            return "--save " + refusal.reason +
                   Text(QT_TRANSLATE_NOOP("pelzwick-report", "; the capture stopped there"));
        case RefusalKind::CaptureOutOfMemory:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report",
                                          "out of memory: the capture stopped; the outputs hold what was stored"));
        case RefusalKind::SourceEndpointRefused:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "--rtp-src: refused")) + AndReason(refusal.reason);
        case RefusalKind::DestinationEndpointRefused:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "--rtp-dst: refused")) + AndReason(refusal.reason);
        case RefusalKind::YAxisNegative:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "--y-range: negative numbers are refused"));
        case RefusalKind::YAxisTooLarge:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "--y-range: at most 1000000000000000"));
        case RefusalKind::YAxisOrder:
            return Text(QT_TRANSLATE_NOOP("pelzwick-report", "--y-range: MIN must be below MAX"));
    }
    return {};
}

}  // namespace

std::string RefusalLine(const Refusal& refusal) { return "pelzwick-report: " + Wording(refusal); }

}  // namespace pelzwick::report
