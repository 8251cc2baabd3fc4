/*
 * Gathers what a file load needs and hands it over only once it all passes. Build creates the
 * widgets and places the checksum box owned by the CStreamSelector in a group of its own. Browsing
 * writes the chosen names into the file field as text, and accept reads them back from there, so
 * JoinFileNames and SplitFileNames must agree on the quoting. accept then checks file, filter and
 * stream options in that order and stores the results last.
 */
#include "ui/dialogs/file_load_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets/dialog_frame.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/refusal_box.h"
#include "ui/dialogs/capture_start_dialog.h"
#include "ui/dialogs/stream_selector.h"

namespace pelzwick {

// The first character decides the form: without a leading quote the whole text is one name, spaces
// inside it included. Blank text gives an empty list, which accept takes as no file entered.
QStringList SplitFileNames(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1Char('"'))) {
        return trimmed.isEmpty() ? QStringList() : QStringList{text};
    }
    QStringList names;
    qsizetype at = 0;
    // With "a.pcap" "b.pcap" the first pass finds quotes at 0 and 7, takes the six characters
    // between and goes on from 8. The next pass finds 9 and 16, and the search from 17 ends the
    // loop. Text between two quoted names is dropped.
    while ((at = trimmed.indexOf(QLatin1Char('"'), at)) >= 0) {
        const qsizetype end = trimmed.indexOf(QLatin1Char('"'), at + 1);
        // A last name whose closing quote is missing runs to the end of the text.
        if (end < 0) {
            names.append(trimmed.mid(at + 1));
            break;
        }
        // An empty pair of quotes adds no name, so a field holding just "" counts as empty.
        if (end > at + 1) {
            names.append(trimmed.mid(at + 1, end - at - 1));
        }
        at = end + 1;
    }
    return names;
}

QString JoinFileNames(const QStringList& names) {
    // A single name stays unquoted, so SplitFileNames gives it back through its plain branch. An
    // empty list falls through and joins to an empty string.
    if (names.size() == 1) {
        return names.front();
    }
    QStringList quoted;
    for (const QString& name : names) {
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    }
    return quoted.join(QLatin1Char(' '));
}

QString ChooseCaptureFilesWithDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    UseDialogFrame(&dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Cancelling returns an empty string, which OnBrowse takes as "keep what is typed".
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return JoinFileNames(dialog.selectedFiles());
}

CFileLoadDialog::CFileLoadDialog(QWidget* parent) : QDialog(parent) {
    UseDialogFrame(this);
    // Build must come first: it creates the selector and the file field used below.
    Build();
    selector->Reset();
    fileEdit->setFocus(Qt::OtherFocusReason);
}

CFileLoadDialog::~CFileLoadDialog() = default;

void CFileLoadDialog::Build() {
    setWindowTitle(tr("ファイルをロード"));
    const DialogUnits units(fontMetrics());

    auto* fileGroup = new QGroupBox(tr("ファイル"), this);
    fileEdit = new QLineEdit(fileGroup);
    fileEdit->setObjectName(QStringLiteral("file"));
    fileEdit->setMinimumWidth(units.X(155));
    browseButton = new QPushButton(tr("参照…"), fileGroup);
    browseButton->setObjectName(QStringLiteral("browse"));
    // Keeps Enter on the OK button even while the browse button has the focus.
    browseButton->setAutoDefault(false);
    connect(browseButton, &QPushButton::clicked, this, &CFileLoadDialog::OnBrowse);
    auto* fileGrid = new QGridLayout(fileGroup);
    fileGrid->addWidget(new QLabel(tr("ロードするファイル"), fileGroup), 0, 0, 1, 2);
    fileGrid->addWidget(fileEdit, 1, 0);
    fileGrid->addWidget(browseButton, 1, 1);
    fileGrid->setColumnStretch(0, 1);

    auto* filterGroup = new QGroupBox(tr("フィルター"), this);
    filterEdit = new QLineEdit(filterGroup);
    filterEdit->setObjectName(QStringLiteral("filter"));
    filterReason = MakeFilterReasonLabel(filterEdit, filterGroup);
    auto* filterGrid = new QGridLayout(filterGroup);
    filterGrid->addWidget(new QLabel(tr("フィルター"), filterGroup), 0, 0);
    filterGrid->addWidget(filterEdit, 0, 1);
    filterGrid->addWidget(filterReason, 1, 1);
    filterGrid->setColumnStretch(1, 1);

    selector = new CStreamSelector(this);
    selector->ApplyDialogUnits(units);
    auto* checksumGroup = new QGroupBox(tr("チェックサム"), this);
    auto* checksumRow = new QVBoxLayout(checksumGroup);
    // Adding the box to this layout makes the group its parent, while the selector keeps its
    // pointer and goes on reading and switching it.
    checksumRow->addWidget(selector->ChecksumBox());

    okButton = new QPushButton(tr("OK"), this);
    okButton->setObjectName(QStringLiteral("ok"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(tr("キャンセル"), this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    connect(okButton, &QPushButton::clicked, this, &CFileLoadDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &CFileLoadDialog::reject);

    // The three upper groups on the left, OK and cancel beside them at the
    // top; the RTP group spans the whole width below.
    auto* groups = new QVBoxLayout;
    groups->addWidget(fileGroup);
    groups->addWidget(filterGroup);
    groups->addWidget(checksumGroup);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    auto* upper = new QHBoxLayout;
    upper->addLayout(groups, 1);
    upper->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(upper);
    layout->addWidget(selector);
    // Ties the window to the layout's size hint: the user can't resize it, and it follows when a
    // widget inside is shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    std::vector<QWidget*> order{fileEdit, browseButton, filterEdit, selector->ChecksumBox(), selector->RtpBox()};
    for (QWidget* control : selector->SelectorControls()) {
        order.push_back(control);
    }
    order.push_back(okButton);
    order.push_back(cancelButton);
    // Links neighbours front to back, so each control lands right behind the one placed before it.
    // This runs after the layouts are filled because both widgets of a pair must be in the same
    // window.
    for (std::size_t i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

void CFileLoadDialog::OnBrowse() {
    const QString chosen = chooseFile ? chooseFile(this) : QString();
    if (!chosen.isEmpty()) {
        fileEdit->setText(chosen);
    }
}

// The first check that fails returns with the dialog still open and the stored results untouched,
// so a caller never gets a mix of old and new values.
void CFileLoadDialog::accept() {
    const QString typedFile = fileEdit->text();
    if (SplitFileNames(typedFile).isEmpty()) {
        ShowMessageBox(this, tr("ファイル名を入力してください。"), tr("Pelzwick NG"));
        return;
    }
    // Taken before AcceptFilter gets the field, so the stored filter is the text as it stood when
    // OK was pressed.
    const QString typedFilter = filterEdit->text();
    if (!AcceptFilter(filterEdit, filterReason)) {
        return;
    }
    const StreamCheck check = selector->Check(Ipv6FailureText::ResolverText);
    if (!check.ok) {
        // The refusal can be dereferenced here because Check fills it on every path that leaves ok
        // false.
        ShowRefusal(this, *check.refusal);
        return;
    }
    fileNames = SplitFileNames(typedFile);
    filter = typedFilter;
    streamResult = check;
    // Calls the base class by name: it closes the dialog as accepted, while a plain accept() would
    // run this method again.
    QDialog::accept();
}

}  // namespace pelzwick
