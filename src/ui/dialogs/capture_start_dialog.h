#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/save_file_writer.h"
#include "store/capture_option.h"
#include "store/refusal.h"
#include "ui/dialogs/stream_selector.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelzwick {

// One network interface as libpcap names and describes it.
struct InterfaceEntry {
    std::string name;
    std::string description;  // may be empty
};

// The process's interface list: read with pcap_findalldevs the first time it
// is asked for and kept until ReleaseInterfaceList(), so an interface added
// later appears only after a restart. A failed enumeration gives an empty
// list. UI thread only.
const std::vector<InterfaceEntry>& GetInterfaceList();
// Frees the list (application shutdown); the next GetInterfaceList() reads
// it again.
void ReleaseInterfaceList();

// Whether a live capture could write `path`, tested without destroying
// anything: an existing file is opened for appending (never truncated), a
// missing one is created and removed again.
bool CanWriteSaveFile(const QString& path);

// Asks for a file name (the browse buttons of the option dialogs): returns
// the chosen path, or an empty text when the user cancelled.
using FileChooser = std::function<QString(QWidget* parent)>;
// An open dialog that also accepts a name of a file that does not exist yet.
QString ChooseFileWithDialog(QWidget* parent);
// A save dialog: it asks before it names an existing file.
QString ChooseSaveFileWithDialog(QWidget* parent);

// Shows libpcap's reason for a refused filter under the filter field of an
// option dialog; hidden while there is none, and again once the filter is
// edited.
QLabel* MakeFilterReasonLabel(QLineEdit* filterEdit, QWidget* parent);
// The filter check of both option dialogs' OK: true when libpcap compiles
// the filter; otherwise its reason is shown beside the field, which gets
// the focus.
bool AcceptFilter(QLineEdit* filterEdit, QLabel* reasonLabel);
// Shows a filter libpcap refused (for Ethernet, or for the link type of the
// file or interface it was given for) beside the field, which gets the focus.
void ShowFilterRefusal(QLineEdit* filterEdit, QLabel* reasonLabel, const Refusal& refusal);

// The options of a live capture: interface, filter, save file, checksum and
// RTP checks. OK validates the input and closes; it starts nothing.
class CCaptureStartDialog : public QDialog, public StreamOptionResults {
    Q_OBJECT

public:
    // With the process's interface list.
    explicit CCaptureStartDialog(QWidget* parent = nullptr);
    // With the given interfaces instead (tests, or a caller that has its own).
    CCaptureStartDialog(std::vector<InterfaceEntry> interfaces, QWidget* parent);
    ~CCaptureStartDialog() override;

    // With no interface to offer, tells the user and returns Rejected
    // without showing the dialog.
    int exec() override;

    // Results, valid after OK.
    const QString& GetDeviceName() const { return deviceName; }
    const QString& GetFilter() const { return filter; }
    const QString& GetSaveFile() const { return saveFile; }
    // The save file as numbered files of at most this size, the newest
    // files kept; both limits 0 (the fields empty): one file.
    const SaveFileRing& GetSaveRing() const { return saveRing; }

    // The device names parallel to the combo box entries.
    const std::vector<std::string>& GetDeviceNames() const { return deviceNames; }

    // Controls, for the callers' tests.
    QComboBox* InterfaceCombo() const { return interfaceCombo; }    // 1000
    QLineEdit* LogicalInterfaceEdit() const { return logicalEdit; }  // 1002
    QLineEdit* FilterEdit() const { return filterEdit; }             // 1001
    QLineEdit* SaveFileEdit() const { return saveFileEdit; }         // 1003
    QPushButton* BrowseButton() const { return browseButton; }       // 1004
    QLabel* FilterReasonLabel() const { return filterReason; }
    QLineEdit* RingSizeEdit() const { return ringSizeEdit; }
    QLineEdit* RingFilesEdit() const { return ringFilesEdit; }
    CStreamSelector* Selector() const { return selector; }
    QPushButton* OkButton() const { return okButton; }
    QPushButton* CancelButton() const { return cancelButton; }

    // Replaces the browse button's file dialog, which has asked before it
    // named an existing file: OK does not ask again for the file it chose.
    void SetFileChooser(FileChooser chooser) { chooseFile = std::move(chooser); }

public slots:
    // The OK checks; closes with Accepted only when they pass.
    void accept() override;

private:
    void Build();
    void OnBrowse();

    std::vector<InterfaceEntry> interfaces;
    std::vector<std::string> deviceNames;
    FileChooser chooseFile = ChooseSaveFileWithDialog;
    QString confirmedSaveFile;  // chosen in the file dialog, which asked

    QComboBox* interfaceCombo = nullptr;
    QLineEdit* logicalEdit = nullptr;
    QLineEdit* filterEdit = nullptr;
    QLabel* filterReason = nullptr;
    QLineEdit* saveFileEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QLineEdit* ringSizeEdit = nullptr;
    QLineEdit* ringFilesEdit = nullptr;
    CStreamSelector* selector = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    QString deviceName;
    QString filter;
    QString saveFile;
    SaveFileRing saveRing;
};

// The ring fields of the capture dialog: both empty gives one file; else a
// size in whole megabytes (1-1000000) and, optionally, a number of files to
// keep (1-100000), with a save file named. The refusal's text when not.
struct SaveRingCheck {
    SaveFileRing ring;
    QString refusal;  // empty: accepted
};
SaveRingCheck CheckSaveRing(const QString& size, const QString& files, bool saveFileNamed);

}  // namespace pelzwick
