#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <string>

#include "store/refusal.h"

namespace pelzwick {

// The message box the program shows for a refusal or warning of the load,
// capture and input code, in the program's language.
struct RefusalBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Owned by the graph view (the live capture's boxes) rather than the
    // main window.
    bool ownedByView = false;
};

// The one place that words a Refusal for the desktop program: the fixed
// text of its kind, then the reason (a path, libpcap's or the system's
// words) as it came, where the box shows one.
RefusalBox DescribeRefusal(const Refusal& refusal);

// The box text of a live capture that could not start: the fixed text, then
// libpcap's reason, then for a permission error where to grant the capability.
QString CaptureFailureText(const std::string& reason);

// Shows the box of a refusal (modal, OK only) through ShowMessageBox, owned
// by `owner`. Call on the UI thread.
void ShowRefusal(QWidget* owner, const Refusal& refusal);

}  // namespace pelzwick
