#include "ui/shell/pelzwick_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <cstdio>

#include "ui/shell/main_frame.h"

namespace pelzwick {

namespace {

CPelzwickApp* instance = nullptr;

// The settings key every build of this program has kept its settings under.
const char* const kSettingsKey = "アプリケーション ウィザードで生成されたローカル アプリケーション";
const char* const kRecentGroup = "Recent File List";

}  // namespace

CPelzwickApp::CPelzwickApp() { instance = this; }

CPelzwickApp::~CPelzwickApp() {
    delete mainFrame;
    if (instance == this) {
        instance = nullptr;
    }
}

CPelzwickApp* CPelzwickApp::Instance() { return instance; }

bool CPelzwickApp::InitInstance(const QStringList& arguments) {
    // Sockets and component support need no start-up on this platform.
    QCoreApplication::setOrganizationName(QString::fromUtf8(kSettingsKey));
    QCoreApplication::setApplicationName(QStringLiteral("Pelzwick"));
    LoadStdProfileSettings();

    startDirectory = QDir::currentPath();
    mainFrame = new CMainFrame;
    mainFrame->SetHelpDirectory(startDirectory);
    QObject::connect(mainFrame, &CMainFrame::documentChosen, mainFrame,
                     [this](const QString& path) { AddToRecentFileList(path); });
    mainFrame->InitialUpdate();

    // The standard command line: an optional document name, which (as with
    // Ctrl+O) is only remembered, never read.
    const QStringList files = arguments.mid(1);
    if (!files.isEmpty()) {
        const QString& path = files.front();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "pelzwick: %s: %s\n", qPrintable(path),
                         qPrintable(file.errorString()));
            return false;
        }
        AddToRecentFileList(QFileInfo(path).absoluteFilePath());
    }

    mainFrame->show();
    return true;
}

int CPelzwickApp::ExitInstance(int code) {
    delete mainFrame;
    mainFrame = nullptr;
    for (const auto& step : shutdownSteps) {
        step();
    }
    shutdownSteps.clear();
    SaveStdProfileSettings();
    return code;
}

void CPelzwickApp::AddToRecentFileList(const QString& path) {
    recentFiles.removeAll(path);
    recentFiles.prepend(path);
    while (recentFiles.size() > kRecentFileCount) {
        recentFiles.removeLast();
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
            settings.remove(key);
        }
    }
}

QString GetStartDirectory() {
    if (const CPelzwickApp* app = CPelzwickApp::Instance();
        app != nullptr && !app->GetStartDirectory().isEmpty()) {
        return app->GetStartDirectory();
    }
    return QDir::currentPath();
}

}  // namespace pelzwick
