/*
 * Carries numbered commands between objects as one custom Qt event type, either queued or
 * delivered at once.
 */
#include "ui/shell/commands.h"

#include <QCoreApplication>
#include <QObject>

namespace pelzwick {

CommandEvent::CommandEvent(int commandId, int parameter)
    : QEvent(EventType()), command(commandId), param(parameter) {}

QEvent::Type CommandEvent::EventType() {
    // Registered once, on first use; static initialisation is thread-safe, so posts from several
    // threads share one type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

const CommandEvent* AsCommand(const QEvent* event) {
    if (event == nullptr || event->type() != CommandEvent::EventType()) {
        return nullptr;
    }
    return static_cast<const CommandEvent*>(event);
}

void PostCommand(QObject* target, int command, int param) {
    if (target == nullptr) {
        return;
    }
    // The event queue takes ownership and deletes the event, so it must be on the heap.
    QCoreApplication::postEvent(target, new CommandEvent(command, param));
}

bool SendCommand(QObject* target, int command, int param) {
    if (target == nullptr) {
        return false;
    }
    // sendEvent does not take ownership, so a local event is enough.
    CommandEvent event(command, param);
    return QCoreApplication::sendEvent(target, &event);
}

}  // namespace pelzwick
