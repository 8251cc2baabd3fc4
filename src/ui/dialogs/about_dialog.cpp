/*
 * Builds and runs the about box as a local QDialog. The labels, the button box and the layouts end
 * up belonging to the dialog, so they are destroyed with it when the function returns.
 */
#include "ui/dialogs/about_dialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/dialog_frame.h"

#ifndef PELZWICK_VERSION
#error "PELZWICK_VERSION comes from the project version in CMake"
#endif

namespace pelzwick {

void RunAboutDialog(QWidget* parent, const QIcon& icon) {
    QDialog about(parent);
    UseDialogFrame(&about);
    about.setWindowTitle(QCoreApplication::translate("CAboutDialog", "バージョン情報 Pelzwick"));
    auto* iconLabel = new QLabel(&about);
    iconLabel->setPixmap(icon.pixmap(32, 32));
    auto* version =
        new QLabel(QCoreApplication::translate("CAboutDialog", "Pelzwick Version %1").arg(QStringLiteral(PELZWICK_VERSION)), &about);
    auto* date = new QLabel(QCoreApplication::translate("CAboutDialog", "Last Update: 2004/03/04"), &about);
    auto* licence = new QLabel(QStringLiteral("MIT License"), &about);
    auto* buttons = new QDialogButtonBox(&about);
    QPushButton* ok = buttons->addButton(QCoreApplication::translate("CAboutDialog", "OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);

    // texts and row start without a parent: each is taken over by the layout it is added to, and
    // the outermost layout belongs to the dialog.
    auto* texts = new QVBoxLayout;
    texts->addWidget(version);
    texts->addWidget(date);
    texts->addWidget(licence);
    auto* row = new QHBoxLayout;
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(buttons, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(&about);
    layout->addLayout(row);
    // Blocks in a nested event loop until OK or closing the window ends it; the result is dropped
    // because there is nothing to choose.
    about.exec();
}

}  // namespace pelzwick
