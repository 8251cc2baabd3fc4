#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>

#include "store/capture_option.h"
#include "ui/dialogs/stream_selector.h"
#include "ui/dialogs/capture_start_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace pelzwick {

// The options of a file load: the file, a filter, the checksum and RTP
// checks. The file itself is not opened here; the loader reports a file it
// cannot read.
class CFileLoadDialog : public QDialog, public StreamOptionResults {
    Q_OBJECT

public:
    explicit CFileLoadDialog(QWidget* parent = nullptr);
    ~CFileLoadDialog() override;

    // Results, valid after OK.
    const QString& GetFileName() const { return fileName; }
    const QString& GetFilter() const { return filter; }

    QLineEdit* FileEdit() const { return fileEdit; }        // 1005
    QPushButton* BrowseButton() const { return browseButton; }  // 1006
    QLineEdit* FilterEdit() const { return filterEdit; }    // 1007
    QLabel* FilterReasonLabel() const { return filterReason; }
    CStreamSelector* Selector() const { return selector; }
    QPushButton* OkButton() const { return okButton; }
    QPushButton* CancelButton() const { return cancelButton; }

    void SetFileChooser(FileChooser chooser) { chooseFile = std::move(chooser); }

public slots:
    void accept() override;

private:
    void Build();
    void OnBrowse();

    FileChooser chooseFile = ChooseFileWithDialog;
    QLineEdit* fileEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QLineEdit* filterEdit = nullptr;
    QLabel* filterReason = nullptr;
    CStreamSelector* selector = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    QString fileName;
    QString filter;
};

}  // namespace pelzwick
