#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace pelzwick {

class CMainFrame;

// The application object: start-up and shutdown order, the start-up
// directory, the recent-file list.
class CPelzwickApp {
public:
    static constexpr int kRecentFileCount = 4;

    CPelzwickApp();
    ~CPelzwickApp();
    CPelzwickApp(const CPelzwickApp&) = delete;
    CPelzwickApp& operator=(const CPelzwickApp&) = delete;

    // The one instance while it exists, else nullptr (tests run without one).
    static CPelzwickApp* Instance();

    // Start-up after the QApplication exists; false ends the program with
    // GetStartFailureCode (2 for arguments it refused).
    bool InitInstance(const QStringList& arguments);
    int GetStartFailureCode() const { return startFailureCode; }
    // Shutdown; also after an unsuccessful start-up. Returns the exit code.
    int ExitInstance(int code);

    CMainFrame* GetMainFrame() const { return mainFrame; }
    const QString& GetStartDirectory() const { return startDirectory; }

    // The four most recent files, newest first; the main frame's ファイル
    // menu lists them.
    const QStringList& GetRecentFiles() const { return recentFiles; }
    void AddToRecentFileList(const QString& path);

    // Steps run first at shutdown (the interface list of the capture start
    // dialog registers its release here).
    void AddShutdownStep(std::function<void()> step);

private:
    // SIGTERM and SIGHUP (a session's logout) end the program as the exit
    // command does, so that the settings and recent files are saved.
    void CatchQuitSignals();
    void ReleaseQuitSignals();
    void QuitFromSignal();

    void LoadStdProfileSettings();
    void SaveStdProfileSettings() const;

    CMainFrame* mainFrame = nullptr;
    int startFailureCode = 1;
    QString startDirectory;
    QStringList recentFiles;
    std::vector<std::function<void()>> shutdownSteps;
    QSocketNotifier* quitSignalNotifier = nullptr;
};

// The directory the program was started in: the application's start-up
// directory, or the current directory when no application object exists.
QString GetStartDirectory();

}  // namespace pelzwick
