/*
 * Turns a Refusal into the one sentence the command prints for it. RefusalMessage and RefusalLine
 * both go through Wording, which picks a text by the refusal's kind and hands it with its
 * arguments to Fill for translation and substitution. The fields of a Refusal change meaning with
 * the kind: path can hold a file, an interface or a filter expression, and frames can hold a
 * thread count. A new kind therefore needs its own case that reads the fields as its producer
 * filled them.
 */
#include "messages.h"

#include <QCoreApplication>
#include <QStringList>
#include <initializer_list>

#include "report_text.h"

namespace pelzwick::report {

namespace {

// A fixed text in the command's language with its %1, %2 ... filled in by
// the arguments, which come out byte for byte (a path or a reason need not
// be UTF-8).
std::string Fill(const char* text, std::initializer_list<std::string> arguments) {
    // The order of the arguments is the numbering: the first one replaces %1, the second %2. A
    // translation may move the markers around, but the callers' lists must keep to the numbers in
    // the source text.
    QStringList filled;
    for (const std::string& argument : arguments) {
        filled << Arg(argument);
    }
    // The text is looked up at run time under the context "pelzwick-report". QT_TRANSLATE_NOOP at
    // the callers only marks the literal for extraction and translates nothing, so both places
    // must name the same context or the lookup finds no translation and the source text is
    // printed.
    return Bytes(FillArguments(QCoreApplication::translate("pelzwick-report", text), filled));
}

// A reader's reason that begins with the file's name, which the line names
// already.
std::string WithoutFile(const std::string& reason, const std::string& file) {
    // The separator belongs to the prefix, so a reason that begins with the file name but goes on
    // differently is kept whole.
    const std::string prefix = file + ": ";
    // With file "a.pcap", the reason "a.pcap: No such file or directory" becomes "No such file or
    // directory". A reason shorter than the prefix, an empty one included, compares unequal and
    // comes back unchanged.
    return reason.compare(0, prefix.size(), prefix) == 0 ? reason.substr(prefix.size()) : reason;
}

std::string Wording(const Refusal& refusal) {
    const std::string& path = refusal.path;
    const std::string& reason = refusal.reason;
    // Made before the switch because several kinds print it; the kinds without a count ignore it.
    const std::string frames = std::to_string(refusal.frames);
    switch (refusal.kind) {
        case RefusalKind::FileOpenFailed:
            return Fill(
                QT_TRANSLATE_NOOP("pelzwick-report", "%1: cannot open the capture file: %2"),
                {path, WithoutFile(reason, path)});
        case RefusalKind::FileFormatUnsupported:
            // An empty reason selects a sentence without the trailing ": %2", so that the line
            // does not end in a bare colon. The filter and capture cases below that test
            // reason.empty() do the same.
            return reason.empty()
                       ? Fill(QT_TRANSLATE_NOOP("pelzwick-report",
                                                "%1: not a capture file of a supported format"),
                              {path})
                       : Fill(QT_TRANSLATE_NOOP("pelzwick-report",
                                                "%1: not a capture file of a supported format: %2"),
                              {path, WithoutFile(reason, path)});
        case RefusalKind::LoadFilterRefused:
            return reason.empty()
                       ? Fill(QT_TRANSLATE_NOOP("pelzwick-report",
                                                "the filter cannot be applied to this file"),
                              {})
                       : Fill(QT_TRANSLATE_NOOP("pelzwick-report",
                                                "the filter cannot be applied to this file: %1"),
                              {reason});
        case RefusalKind::LoadOutOfMemory:
            return Fill(QT_TRANSLATE_NOOP(
                            "pelzwick-report",
                            "%1: out of memory: the load stopped after %2 frames; the outputs hold "
                            "what was loaded"),
                        {path, frames});
        case RefusalKind::LoadCutShort:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report",
                                          "%1: the capture is cut short after %2 frames: %3"),
                        {path, frames, reason});
        // Here frames carries the number of threads the file is read on, not a frame count.
        case RefusalKind::LoadFewerThreads:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report",
                                          "%1: not every reading thread could be started (%2); the file is read on "
                                          "%3 threads"),
                        {path, reason, frames});
        case RefusalKind::CaptureOpenFailed:
            // libpcap's reason names the interface itself.
            return reason.empty()
                       ? Fill(QT_TRANSLATE_NOOP("pelzwick-report", "cannot capture"), {})
                       : Fill(QT_TRANSLATE_NOOP("pelzwick-report", "cannot capture: %1"), {reason});
        // The inner text is translated by itself and then becomes part of %1. For the interface
        // "eth0" with an empty reason the result is "cannot capture: eth0: the interface reports
        // an error; the capture stopped".
        case RefusalKind::CaptureReadFailed:
            return Fill(
                QT_TRANSLATE_NOOP("pelzwick-report", "cannot capture: %1; the capture stopped"),
                {path + ": " +
                 (reason.empty()
                      ? Fill(QT_TRANSLATE_NOOP("pelzwick-report", "the interface reports an error"),
                             {})
                      : reason)});
        case RefusalKind::CaptureFilterNotCompiled:
        case RefusalKind::CaptureFilterNotSet:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report",
                                          "the filter cannot be applied to this interface: %1"),
                        {reason});
        // Only the reason is printed for the two save kinds, so the file's name appears only if
        // the reason contains it.
        case RefusalKind::SaveFileNotCreated:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "--save %1"), {reason});
        case RefusalKind::SaveFileWriteFailed:
            return Fill(
                QT_TRANSLATE_NOOP("pelzwick-report", "--save %1; the capture stopped there"),
                {reason});
        case RefusalKind::CaptureOutOfMemory:
            return Fill(QT_TRANSLATE_NOOP(
                            "pelzwick-report",
                            "out of memory: the capture stopped; the outputs hold what was stored"),
                        {});
        // The option name is passed as an argument instead of standing in the text, so one
        // translation of "%1: refused" serves every option refused this way.
        case RefusalKind::SourceEndpointRefused:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "%1: refused"), {"--rtp-src"});
        case RefusalKind::DestinationEndpointRefused:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "%1: refused"), {"--rtp-dst"});
        case RefusalKind::SourcePortOutOfRange:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "%1: the port must be a number from 1 to 65535: %2"),
                        {"--rtp-src", reason});
        case RefusalKind::DestinationPortOutOfRange:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "%1: the port must be a number from 1 to 65535: %2"),
                        {"--rtp-dst", reason});
        // The command's option checks refuse these before a run; said as
        // the endpoint refusals are.
        case RefusalKind::EndpointAddressRefused:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "%1: refused"), {reason});
        case RefusalKind::ClockRateOutOfRange:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "%1: refused"), {"--rtp-clock-rate"});
        case RefusalKind::SsrcMalformed:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "%1: refused"), {"--rtp-ssrc"});
        case RefusalKind::SsrcWithoutStream:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "--rtp-ssrc needs --rtp-src or --rtp-dst"), {});
        // The filter expression travels in path. Nothing in this line is translatable, so it
        // bypasses Fill, but the arguments still go through Arg and Bytes like the others.
        case RefusalKind::FilterNotCompiled:
            // libpcap's reason is English in every language.
            return Bytes(FillArguments(QStringLiteral("--filter '%1': %2"), {Arg(path), Arg(reason)}));
        case RefusalKind::YAxisNegative:
            return Fill(
                QT_TRANSLATE_NOOP("pelzwick-report", "--y-range: negative numbers are refused"),
                {});
        case RefusalKind::YAxisTooLarge:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "--y-range: at most 1000000000000000"),
                        {});
        case RefusalKind::YAxisOrder:
            return Fill(QT_TRANSLATE_NOOP("pelzwick-report", "--y-range: MIN must be below MAX"),
                        {});
    }
    // The switch has no default, which lets a compiler warn about a kind without a case. A value
    // that matches none ends here with an empty text.
    return {};
}

}  // namespace

std::string RefusalMessage(const Refusal& refusal) { return Wording(refusal); }

// The prefix is added outside Wording and is not translated, so it reads the same in every
// language.
std::string RefusalLine(const Refusal& refusal) { return "pelzwick-report: " + Wording(refusal); }

}  // namespace pelzwick::report
