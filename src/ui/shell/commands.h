#pragma once

#include <QEvent>

class QObject;

namespace pelzwick {

// Command identifiers shared by the menu, the toolbar, the accelerators and
// the notifications between windows.
enum Command : int {
    kCmdCaptureStart = 131,
    kCmdCaptureStop = 136,
    kCmdShowCheckSum = 145,
    kCmdShowRtpCheck = 146,
    kCmdFileOpen = 2001,  // open a capture file
    kCmdYAxisSettings = 2002,
    kCmdShowCaptureData = 2003,
    kCmdShowXAxis = 2004,
    kCmdHelp = 2005,
    kCmdPacketMemory = 2006,  // the packet memory of the coming runs
    kCmdFileOpenSet = 2007,   // open the files of a ring of save files as one run
    kCmdRedraw = 3001,      // parameter: the graph mode or 0 (ignored)
    kCmdRunStart = 3002,    // clear the result lists of the previous run
    kCmdModeChange = 3004,  // parameter: the new graph mode
    // The graph modes' buttons: kCmdModeFirst + the mode (GraphModes()).
    kCmdModeFirst = 5001,
    kCmdModeTraffic = 5001,
    kCmdModeChecksum = 5002,
    kCmdModeRtp = 5003,
    kCmdModeJitter = 5004,
    kCmdModeLast = 5099,
    kCmdShowRtpStreams = 5101,  // the RTP stream list
    kCmdAppNew = 57600,   // Ctrl+N
    kCmdAppSave = 57603,  // Ctrl+S
    kCmdPrint = 57607,    // Ctrl+P
    kCmdEditCopy = 57634,
    kCmdEditCut = 57635,
    kCmdEditPaste = 57637,
    kCmdEditUndo = 57643,
    kCmdAbout = 57664,
    kCmdAppExit = 57665,
    kCmdNextPane = 57680,  // F6
    kCmdPrevPane = 57681,  // Shift+F6
};

// The button of graph mode `mode`, and the mode of a mode button (-1 for
// any other command).
constexpr int ModeCommand(int mode) { return kCmdModeFirst + mode; }
constexpr int ModeOfCommand(int command) {
    return command >= kCmdModeFirst && command <= kCmdModeLast ? command - kCmdModeFirst : -1;
}

// A command with its parameter, delivered to a QObject's event(). Posted
// commands are queued on the receiver's thread; sent commands are handled
// before SendCommand returns.
class CommandEvent final : public QEvent {
public:
    CommandEvent(int command, int param);

    static QEvent::Type EventType();

    int Command() const { return command; }
    int Param() const { return param; }

private:
    int command;
    int param;
};

// The command carried by `event`, or nullptr when it is some other event.
// Receivers call this first in their event() override.
const CommandEvent* AsCommand(const QEvent* event);

// Queues the command for `target`; returns at once. Safe from any thread.
// A target deleted before delivery drops the command.
void PostCommand(QObject* target, int command, int param);

// Delivers the command to `target` now, on the calling (UI) thread; returns
// whether the receiver handled it.
bool SendCommand(QObject* target, int command, int param);

}  // namespace pelzwick
