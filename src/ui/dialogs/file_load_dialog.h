#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

#include "store/capture_option.h"
#include "ui/dialogs/stream_selector.h"
#include "ui/dialogs/capture_start_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace pelzwick {

// The file field of the load dialog holds one name as it is, or several as
// the file dialog writes them: each in double quotes ("a.pcap" "b.pcap").
QStringList SplitFileNames(const QString& text);
QString JoinFileNames(const QStringList& names);
// An open dialog for one or more existing files, joined as above.
QString ChooseCaptureFilesWithDialog(QWidget* parent);

// The options of a file load: the file, a filter, the checksum and RTP
// checks. The file itself is not opened here; the loader reports a file it
// cannot read.
class CFileLoadDialog : public QDialog, public StreamOptionResults {
    Q_OBJECT

public:
    explicit CFileLoadDialog(QWidget* parent = nullptr);
    ~CFileLoadDialog() override;

    // Results, valid after OK: the files, loaded as one run.
    const QStringList& GetFileNames() const { return fileNames; }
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

    FileChooser chooseFile = ChooseCaptureFilesWithDialog;
    QLineEdit* fileEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QLineEdit* filterEdit = nullptr;
    QLabel* filterReason = nullptr;
    CStreamSelector* selector = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    QStringList fileNames;
    QString filter;
};

}  // namespace pelzwick
