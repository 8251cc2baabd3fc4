#include "ui/shell/pelzwick_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "ui/shell/command_line.h"
#include "ui/shell/language.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/pelzwick_view.h"

namespace pelzwick {

namespace {

CPelzwickApp* instance = nullptr;

constexpr int kExitUsage = 2;
// How often a quit that a running load or an open box holds up is tried again.
constexpr int kQuitRetryMs = 100;

// The signal handler's end and the UI thread's end of the quit signals' pipe.
int quitSignalFds[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGTERM, SIGHUP};

void OnQuitSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(quitSignalFds[0], &byte, 1);
    errno = saved;
}

// The settings live where a desktop keeps them:
// ~/.config/pelzwick/pelzwick.conf. Up to 1.1 they were kept under the
// program's old settings key as organisation; that file is moved once.
const char* const kSettingsName = "pelzwick";
const char* const kEarlierSettingsKey = "アプリケーション ウィザードで生成されたローカル アプリケーション";
const char* const kRecentGroup = "Recent File List";

void MoveEarlierSettings() {
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QString now = config.filePath(QStringLiteral("pelzwick/pelzwick.conf"));
    const QString earlierFolder = config.filePath(QString::fromUtf8(kEarlierSettingsKey));
    const QString earlier = QDir(earlierFolder).filePath(QStringLiteral("Pelzwick.conf"));
    if (QFileInfo::exists(now) || !QFileInfo::exists(earlier)) {
        return;
    }
    // The same format in both places: the file itself moves. Should that
    // fail, it is read from where it is and written anew.
    QDir().mkpath(QFileInfo(now).absolutePath());
    if (!QFile::rename(earlier, now)) {
        const QSettings from(earlier, QSettings::IniFormat);
        QSettings to(now, QSettings::IniFormat);
        for (const QString& key : from.allKeys()) {
            to.setValue(key, from.value(key));
        }
        to.sync();
        if (to.status() != QSettings::NoError) {
            return;
        }
        QFile::remove(earlier);
    }
    QDir().rmdir(earlierFolder);
}

}  // namespace

CPelzwickApp::CPelzwickApp() { instance = this; }

// After ExitInstance mainFrame is null and the delete does nothing. The comparison keeps the
// registration of another application object constructed after this one.
CPelzwickApp::~CPelzwickApp() {
    delete mainFrame;
    if (instance == this) {
        instance = nullptr;
    }
}

CPelzwickApp* CPelzwickApp::Instance() { return instance; }

bool CPelzwickApp::InitInstance(const QStringList& arguments) {
    // Sockets and component support need no start-up on this platform. The
    // language comes first: a refused option is said in it.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kSettingsName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kSettingsName));
    MoveEarlierSettings();
    InstallLanguage(ChooseLanguage(QSettings().value(QLatin1String(kLanguageSettingsKey)).toString()));
    const CommandLine line = ParseCommandLine(arguments.mid(1));
    switch (line.action) {
        case CommandLine::Action::Error:
            std::fprintf(stderr, "pelzwick: %s\nRun 'pelzwick --help' for the options.\n", qPrintable(line.error));
            startFailureCode = kExitUsage;
            return false;
        case CommandLine::Action::Help:
        case CommandLine::Action::Version:
            std::fputs(qPrintable(line.action == CommandLine::Action::Help ? CommandLineHelp() : VersionText()),
                       stdout);
            startFailureCode = 0;
            return false;
        case CommandLine::Action::Run:
            break;
    }

    LoadStdProfileSettings();

    startDirectory = QDir::currentPath();
    mainFrame = new CMainFrame;
    CatchQuitSignals();
    mainFrame->SetRecentFiles(recentFiles);
    QObject::connect(mainFrame, &CMainFrame::fileLoaded, mainFrame,
                     [this](const QString& path) { AddToRecentFileList(QFileInfo(path).absoluteFilePath()); });
    mainFrame->GetView()->SetRemembersOptions(true);
    {
        QSettings settings;
        mainFrame->RestoreWindowSettings(settings);
    }
    mainFrame->InitialUpdate();
    mainFrame->show();

    // A file on the command line opens the file load dialog with it filled
    // in, --load loads at once; both once the window is up.
    CPelzwickView* view = mainFrame->GetView();
    if (!line.openFile.isEmpty()) {
        const QString path = QFileInfo(line.openFile).absoluteFilePath();
        QTimer::singleShot(0, view, [view, path] { view->OpenFileDialog(path); });
    } else if (!line.loadFile.isEmpty()) {
        QTimer::singleShot(0, view, [view, line] { view->LoadFile(line.loadFile, line.filter, line.selection); });
    }
    return true;
}

int CPelzwickApp::ExitInstance(int code) {
    ReleaseQuitSignals();
    if (mainFrame != nullptr) {
        QSettings settings;
        mainFrame->SaveWindowSettings(settings);
    }
    delete mainFrame;
    mainFrame = nullptr;
    RemoveLanguage();
    for (const auto& step : shutdownSteps) {
        step();
    }
    shutdownSteps.clear();
    SaveStdProfileSettings();
    return code;
}

void CPelzwickApp::CatchQuitSignals() {
    if (quitSignalNotifier != nullptr || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalFds) != 0) {
        return;
    }
    quitSignalNotifier = new QSocketNotifier(quitSignalFds[1], QSocketNotifier::Read);
    QObject::connect(quitSignalNotifier, &QSocketNotifier::activated, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(quitSignalFds[1], &byte, 1);
        QuitFromSignal();
    });
    struct sigaction action{};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kQuitSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

void CPelzwickApp::ReleaseQuitSignals() {
    if (quitSignalNotifier == nullptr) {
        return;
    }
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kQuitSignals) {
        ::sigaction(number, &action, nullptr);
    }
    delete quitSignalNotifier;
    quitSignalNotifier = nullptr;
    for (int& fd : quitSignalFds) {
        ::close(fd);
        fd = -1;
    }
}

void CPelzwickApp::QuitFromSignal() {
    if (mainFrame == nullptr || !mainFrame->isVisible()) {
        return;
    }
    // A box or dialog the user has open is answered as by its close box;
    // then the main window closes as with the exit command. A load in
    // progress holds the window until it has ended, so try again.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != mainFrame) {
        modal->close();
    } else {
        mainFrame->close();
    }
    if (mainFrame->isVisible()) {
        QTimer::singleShot(kQuitRetryMs, mainFrame, [this] { QuitFromSignal(); });
    }
}

void CPelzwickApp::AddToRecentFileList(const QString& path) {
    // Removing the path first moves a known file to the front without a duplicate: A B C D with C
    // becomes C A B D, while a new E gives E A B C.
    recentFiles.removeAll(path);
    recentFiles.prepend(path);
    while (recentFiles.size() > kRecentFileCount) {
        recentFiles.removeLast();
    }
    if (mainFrame != nullptr) {
        mainFrame->SetRecentFiles(recentFiles);
    }
}

void CPelzwickApp::AddShutdownStep(std::function<void()> step) {
    shutdownSteps.push_back(std::move(step));
}

void CPelzwickApp::LoadStdProfileSettings() {
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kRecentGroup));
    recentFiles.clear();
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        // Gaps close up: with only File1 and File3 stored the list has two entries, which the next
        // save writes as File1 and File2.
        if (!path.isEmpty()) {
            recentFiles.append(path);
        }
    }
}

void CPelzwickApp::SaveStdProfileSettings() const {
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kRecentGroup));
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= recentFiles.size()) {
            settings.setValue(key, recentFiles[i - 1]);
        } else {
            // Clears entries left from a longer list, which would otherwise come back at the next
            // start.
            settings.remove(key);
        }
    }
}

QString GetStartDirectory() {
    // The directory is also empty until InitInstance has got past the arguments; the current
    // directory then stands in.
    if (const CPelzwickApp* app = CPelzwickApp::Instance();
        app != nullptr && !app->GetStartDirectory().isEmpty()) {
        return app->GetStartDirectory();
    }
    return QDir::currentPath();
}

}  // namespace pelzwick
