#pragma once

class QIcon;
class QWidget;

namespace pelzwick {

// The about box: the program's icon, version and last-update line, and OK.
void RunAboutDialog(QWidget* parent, const QIcon& icon);

}  // namespace pelzwick
