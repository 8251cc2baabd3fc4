/*
 * Turns the program's arguments into a CommandLine in two separate passes. EarlyAction scans the
 * raw argv for help or version before a QApplication exists; ParseCommandLine later reads the
 * remaining list in full. The parser first collects options and files in one loop, then checks
 * which of them may stand together, and last converts the RTP endpoint. The first problem found
 * ends parsing with an Error result.
 */
#include "ui/shell/command_line.h"

#include <cstring>
#include <optional>

#include "store/stream_endpoint.h"
#include "ui/widgets/refusal_box.h"

#ifndef PELZWICK_VERSION
#error "PELZWICK_VERSION comes from the project version in CMake"
#endif

namespace pelzwick {

namespace {

// A new option needs its entry here as well as a branch in ParseCommandLine; nothing ties the two
// together.
constexpr const char* kHelp =
    "Usage: pelzwick [FILE]\n"
    "       pelzwick --load FILE [--rtp-src ADDR:PORT | --rtp-dst ADDR:PORT] [--filter EXPR]\n"
    "       pelzwick --help | --version\n"
    "\n"
    "Graphs network traffic, checksum errors and RTP loss second by second.\n"
    "\n"
    "  FILE                 open the file load dialog with FILE filled in\n"
    "  --load FILE          load FILE at once, without the dialog, checksums verified\n"
    "  --rtp-src ADDR:PORT  with --load: follow the RTP stream sent from ADDR:PORT\n"
    "                       (IPv4 10.0.0.1:40000, IPv6 [2001:db8::1]:40000)\n"
    "  --rtp-dst ADDR:PORT  with --load: follow the RTP stream sent to ADDR:PORT\n"
    "  --filter EXPR        with --load: libpcap filter expression\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Qt's own options (-platform, -display, -style, ...) are accepted as well.\n";

// Starts from a fresh CommandLine, so an error result carries nothing of what was parsed before
// it.
CommandLine Failure(const QString& error) {
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = error;
    return line;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    // Optional, to tell an option that was not given from one given with an empty value:
    // "--filter=" without --load is still refused.
    std::optional<QString> rtpSrc;
    std::optional<QString> rtpDst;
    std::optional<QString> filter;
    bool optionsEnded = false;
    QStringList files;
    // Starts at 0, so the list must not contain the program name.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" counts as a file name, and so does everything after "--", even if it begins
        // with a dash.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            files << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (argument == QLatin1String("--version")) {
            line.action = CommandLine::Action::Version;
            return line;
        }
        QString name = argument;
        std::optional<QString> value;
        // Splits at the first "=" only: "--filter=a=b" gives the name "--filter" and the value
        // "a=b".
        if (const qsizetype equals = argument.indexOf(QLatin1Char('=')); equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
        }
        std::optional<QString>* target = nullptr;
        // Fresh for each argument, so the general duplicate test below cannot catch a second
        // --load. A non-empty loadFile does that instead, which works because an empty name is
        // refused.
        std::optional<QString> load;
        if (name == QLatin1String("--load")) {
            if (!line.loadFile.isEmpty()) {
                return Failure(QStringLiteral("--load given twice"));
            }
            target = &load;
        } else if (name == QLatin1String("--rtp-src")) {
            target = &rtpSrc;
        } else if (name == QLatin1String("--rtp-dst")) {
            target = &rtpDst;
        } else if (name == QLatin1String("--filter")) {
            target = &filter;
        } else {
            return Failure(QStringLiteral("unknown option %1").arg(argument));
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                return Failure(QStringLiteral("%1 needs a value").arg(name));
            }
            // Takes the next argument whatever it looks like, even with a leading dash, and moves
            // i past it so that it is not read again as an option or a file.
            value = arguments[++i];
        }
        if (target->has_value()) {
            return Failure(QStringLiteral("%1 given twice").arg(name));
        }
        *target = *value;
        if (load) {
            if (load->isEmpty()) {
                return Failure(QStringLiteral("--load needs a file name"));
            }
            line.loadFile = *load;
        }
    }

    if (files.size() > 1) {
        return Failure(QStringLiteral("one file at most"));
    }
    if (line.loadFile.isEmpty()) {
        // Checked after the loop, so the options may come before or after --load.
        if (rtpSrc || rtpDst || filter) {
            return Failure(QStringLiteral("--rtp-src, --rtp-dst and --filter belong to --load"));
        }
        if (!files.isEmpty()) {
            line.openFile = files.front();
        }
        return line;
    }
    if (!files.isEmpty()) {
        return Failure(QStringLiteral("FILE and --load exclude each other"));
    }
    if (rtpSrc && rtpDst) {
        return Failure(QStringLiteral("--rtp-src and --rtp-dst exclude each other"));
    }
    line.filter = filter.value_or(QString());
    line.selection.checkChecksum = true;
    if (rtpSrc || rtpDst) {
        const StreamSide side = rtpSrc ? StreamSide::Source : StreamSide::Destination;
        const QString text = rtpSrc ? *rtpSrc : *rtpDst;
        const EndpointCheck check = ParseEndpointText(side, text.toStdString());
        if (!check.ok()) {
            // The refusal text comes first, with the parser's own reason added in brackets if
            // there is one.
            QString why = DescribeRefusal(*check.refusal).text;
            if (!check.refusal->reason.empty()) {
                why += QStringLiteral(" (%1)").arg(QString::fromStdString(check.refusal->reason));
            }
            // The three-argument arg() fills all places in one pass, so a "%3" typed by the user
            // stays as it is.
            return Failure(QStringLiteral("%1 %2: %3").arg(rtpSrc ? QStringLiteral("--rtp-src") : QStringLiteral("--rtp-dst"),
                                                         text, why));
        }
        // Replaces the whole selection, so checkChecksum then has the value SelectionFor gives it.
        line.selection = SelectionFor(side, *check.endpoint);
    }
    return line;
}

// Skips the program name at index 0. The first match wins: "--version --help" gives Version.
// Option values are not recognised as such, so "--filter --help" gives Help.
CommandLine::Action EarlyAction(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return CommandLine::Action::Help;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            return CommandLine::Action::Version;
        }
    }
    return CommandLine::Action::Run;
}

QString CommandLineHelp() { return QString::fromUtf8(kHelp); }

// Ends in a line break because fputs adds none.
QString VersionText() { return QStringLiteral("pelzwick %1\n").arg(QStringLiteral(PELZWICK_VERSION)); }

}  // namespace pelzwick
