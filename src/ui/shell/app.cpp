// pelzwick: the desktop traffic grapher.
#include <QApplication>
#include <QDir>

#include <cstdio>

#include "capture/live_capture.h"
#include "ui/shell/command_line.h"
#include "ui/shell/pelzwick_app.h"

int main(int argc, char* argv[]) {
    using pelzwick::CommandLine;
    // Answered without a display.
    switch (pelzwick::EarlyAction(argc, argv)) {
        case CommandLine::Action::Help:
            std::fputs(pelzwick::CommandLineHelp().toLocal8Bit().constData(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::fputs(pelzwick::VersionText().toLocal8Bit().constData(), stdout);
            return 0;
        default:
            break;
    }
    QApplication application(argc, argv);
    // Live captures run through the capture helper, installed (and built)
    // at lib/pelzwick beside the program's bin directory: this process never
    // needs the right to capture.
    pelzwick::SetDefaultCaptureHelper(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/pelzwick/pelzwick-capture"))
            .toStdString());
    pelzwick::CPelzwickApp app;
    if (!app.InitInstance(QApplication::arguments())) {
        return app.ExitInstance(app.GetStartFailureCode());
    }
    return app.ExitInstance(QApplication::exec());
}
