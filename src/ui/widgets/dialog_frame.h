#pragma once

#include <QWidget>

namespace pelzwick {

// The frame of a modal dialog or message box: a title and a close button,
// no minimise or maximise button (window managers otherwise add them to
// every top-level window). Call before the window is first shown.
inline void UseDialogFrame(QWidget* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

}  // namespace pelzwick
