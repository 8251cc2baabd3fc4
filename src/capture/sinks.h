#pragma once

#include <string>

namespace pelzwick {

enum class MessageIcon { Information, Warning, Error };

// Who owns a message box: the main window or the graph view. Only matters to
// the desktop program; the headless command prints either to standard error.
enum class MessageOwner { MainWindow, View };

// Message boxes of the capture and load code. Implementations must not block
// a worker thread: the desktop program posts the box to the UI thread.
class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    virtual void ShowMessage(const std::string& text, const std::string& title, MessageIcon icon,
                             MessageOwner owner) = 0;
};

// Progress of a file load: the percentage and its text, for every frame.
// Implementations may repaint less often but must show the final value.
// The loader asks IsCancelled now and then (from its own thread); once it
// answers true the load stops and keeps what it has read.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void ReportProgress(double percent, const std::string& text) = 0;
    virtual void Finish() {}
    virtual bool IsCancelled() const { return false; }
};

}  // namespace pelzwick
