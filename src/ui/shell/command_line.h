#pragma once

#include <QString>
#include <QStringList>

#include "store/capture_option.h"

namespace pelzwick {

// What the program's own arguments ask for (Qt's options, -platform and the
// like, are taken out by QApplication before).
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString error;        // Action::Error: what is wrong, for standard error
    QString openFile;     // FILE: the file load dialog opens with it filled in
    QString loadFile;     // --load FILE: loaded at once, without the dialog
    QString filter;       // --filter, with --load
    RunSelection selection;  // with --load: checksums verified, the --rtp-* stream
};

// Parses the arguments after the program name. "--opt VALUE" and
// "--opt=VALUE" are both accepted; "--" ends the options.
CommandLine ParseCommandLine(const QStringList& arguments);

// Help or Version when the arguments ask for --help or --version anywhere
// before "--" (whatever else they hold), Run otherwise; answered before any
// window system is needed.
CommandLine::Action EarlyAction(int argc, char* argv[]);

// The texts printed for --help and --version.
QString CommandLineHelp();
QString VersionText();

}  // namespace pelzwick
