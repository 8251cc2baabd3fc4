// pelzwick: the desktop traffic grapher.
#include <QApplication>

#include "ui/shell/pelzwick_app.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    pelzwick::CPelzwickApp app;
    if (!app.InitInstance(QApplication::arguments())) {
        return app.ExitInstance(1);
    }
    return app.ExitInstance(QApplication::exec());
}
