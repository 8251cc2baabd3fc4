/*
 * Lets the user choose the interface, filter, save file and stream checks of a live capture, and
 * hands them back as results without starting anything. The constructor copies an interface list,
 * normally the cached one from GetInterfaceList(), builds the controls and then fills the combo
 * box, whose choice is mirrored into a read-only device name field. OK runs accept(), which tests
 * the filter, the save file, the ring fields and the stream selector in turn, and stops at the
 * first refusal with the dialog still open. The result members are written only after the last
 * check passes. The interface cache is process-wide and outlives the individual dialogs.
 */
#include "ui/dialogs/capture_start_dialog.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPalette>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cerrno>
#include <memory>
#include <optional>

#include "capture/filter_check.h"
#include "ui/widgets/dialog_frame.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/refusal_box.h"
#include "ui/shell/pelzwick_app.h"
#include "ui/dialogs/stream_selector.h"

namespace pelzwick {

namespace {

// Owns the list libpcap allocated together with a copy of its strings. The list must go back
// through pcap_freealldevs, so the destructor does that; devices stays null when the enumeration
// failed or found nothing.
struct InterfaceListHolder {
    pcap_if_t* devices = nullptr;
    std::vector<InterfaceEntry> entries;

    ~InterfaceListHolder() {
        if (devices != nullptr) {
            pcap_freealldevs(devices);
        }
    }
};

// A null pointer means the list has not been read yet. That differs from a holder with no entries,
// which is a finished enumeration and is not repeated until ReleaseInterfaceList() resets the
// pointer.
std::unique_ptr<InterfaceListHolder>& Holder() {
    static std::unique_ptr<InterfaceListHolder> holder;
    return holder;
}

// Opens an existing file for writing without truncating it.
bool CanAppend(const QByteArray& path) {
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of blocking the caller, and
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Nothing may disturb errno before this return: CanWriteSaveFile reads it to tell a vanished
    // file from a refused one.
    if (fd < 0) {
        return false;
    }
    struct stat status{};
    // Only directories are ruled out here. Despite the variable's name, a device node that opens
    // for writing passes.
    const bool regular = ::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
    ::close(fd);
    return regular;
}

}  // namespace

// Reads the interfaces on the first call and returns the cached entries afterwards. The reference
// is valid only until ReleaseInterfaceList(), so a caller that keeps the entries longer must copy
// them, as the dialog does.
const std::vector<InterfaceEntry>& GetInterfaceList() {
    auto& holder = Holder();
    if (!holder) {
        holder = std::make_unique<InterfaceListHolder>();
        // Kept until the application shuts down.
        if (CPelzwickApp* app = CPelzwickApp::Instance()) {
            // Registered on each fresh read, so a release followed by another read adds the step
            // twice. The second run only resets a pointer that is already null.
            app->AddShutdownStep(ReleaseInterfaceList);
        }
        char error[PCAP_ERRBUF_SIZE] = {};
        // On failure the pointer is set to null, so that the loop below adds nothing and the
        // destructor has nothing to free.
        if (pcap_findalldevs(&holder->devices, error) == -1) {
            holder->devices = nullptr;
        }
        // Names and descriptions are copied into strings. A null one becomes empty text, because a
        // std::string must not be built from a null pointer.
        for (const pcap_if_t* device = holder->devices; device != nullptr; device = device->next) {
            holder->entries.push_back(
                InterfaceEntry{device->name != nullptr ? device->name : "",
                               device->description != nullptr ? device->description : ""});
        }
    }
    return holder->entries;
}

void ReleaseInterfaceList() { Holder().reset(); }

// Tries to create the file exclusively and falls back to opening it for appending when something
// already has that name. An empty path is refused here, so accept() skips this test when no save
// file is wanted.
bool CanWriteSaveFile(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // The second round covers a file that disappears in between: creation reports EEXIST,
    // appending then reports ENOENT, and the next creation can succeed. A dangling link gives the
    // same two errors in both rounds, so the loop ends and the path is refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL: a file created here is certainly ours to remove again.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(native.constData());
            return true;
        }
        // Errors other than EEXIST, such as a missing directory or no permission, would not change
        // on another try.
        if (errno != EEXIST) {
            return false;
        }
        // It exists (or a dangling link names it): keep its content.
        if (CanAppend(native)) {
            return true;
        }
        if (errno != ENOENT) {
            return false;
        }
        // Removed between the two calls: try once more.
    }
    return false;
}

QString ChooseFileWithDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    UseDialogFrame(&dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

QString ChooseSaveFileWithDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    UseDialogFrame(&dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Keeps the dialog's own overwrite question switched on. OnBrowse records the chosen path as
    // confirmed, and accept() then skips its question, so turning this off would let a file be
    // overwritten unasked.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// The label belongs to the given parent and starts hidden.
QLabel* MakeFilterReasonLabel(QLineEdit* filterEdit, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("filterReason"));
    label->setWordWrap(true);
    // Plain text, so that a character such as < in the reason is shown and not taken as markup.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    label->hide();
    // textChanged also fires when code sets the text, so a reason never outlasts the filter it was
    // given for. The label is the connection's context object, which ends the connection when the
    // label is destroyed.
    QObject::connect(filterEdit, &QLineEdit::textChanged, label, [label] {
        label->clear();
        label->hide();
    });
    return label;
}

void ShowFilterRefusal(QLineEdit* filterEdit, QLabel* reasonLabel, const Refusal& refusal) {
    reasonLabel->setText(DescribeRefusal(refusal).text);
    reasonLabel->show();
    filterEdit->setFocus(Qt::OtherFocusReason);
}

// An empty optional from the check means the filter was accepted. An empty filter goes through the
// same check.
bool AcceptFilter(QLineEdit* filterEdit, QLabel* reasonLabel) {
    const std::optional<Refusal> refused = CheckFilterExpression(filterEdit->text().toStdString());
    if (!refused) {
        return true;
    }
    ShowFilterRefusal(filterEdit, reasonLabel, *refused);
    return false;
}

CCaptureStartDialog::CCaptureStartDialog(QWidget* parent) : CCaptureStartDialog(GetInterfaceList(), parent) {}

// The controls must exist before the list is filled in, so Build() comes first. deviceNames gets
// one name per combo box entry in the same order, which lets a combo index select the device name
// directly.
CCaptureStartDialog::CCaptureStartDialog(std::vector<InterfaceEntry> list, QWidget* parent)
    : QDialog(parent), interfaces(std::move(list)) {
    UseDialogFrame(this);
    Build();

    for (const InterfaceEntry& entry : interfaces) {
        // An interface without a description is shown by its name.
        const std::string& shown = entry.description.empty() ? entry.name : entry.description;
        interfaceCombo->addItem(QString::fromLocal8Bit(shown));
        deviceNames.push_back(entry.name);
    }
    // Connected after filling, so adding the first item, which already makes index 0 current, does
    // not reach this handler. The index is -1 when nothing is selected, hence the lower bound.
    connect(interfaceCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < deviceNames.size()) {
            logicalEdit->setText(QString::fromLocal8Bit(deviceNames[static_cast<std::size_t>(index)]));
        }
    });
    if (!deviceNames.empty()) {
        interfaceCombo->setCurrentIndex(0);
        // Set by hand because setCurrentIndex(0) emits no signal when index 0 is already current;
        // without this line the field would stay empty until the user picked another interface.
        logicalEdit->setText(QString::fromLocal8Bit(deviceNames.front()));
    }
    selector->Reset();
    interfaceCombo->setFocus(Qt::OtherFocusReason);
}

CCaptureStartDialog::~CCaptureStartDialog() = default;

// Creates the controls, lays them out and sets the tab order. Called once, from the constructor.
// Parent widgets own what is created here, so the member pointers are not deleted by hand.
void CCaptureStartDialog::Build() {
    setWindowTitle(tr("キャプチャー オプション"));
    const DialogUnits units(fontMetrics());

    auto* captureGroup = new QGroupBox(tr("キャプチャー"), this);
    interfaceCombo = new QComboBox(captureGroup);
    interfaceCombo->setObjectName(QStringLiteral("interfaceCombo"));
    interfaceCombo->setMinimumWidth(units.X(180));
    // A long description is elided in the closed box, not widening the dialog.
    interfaceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    interfaceCombo->setMinimumContentsLength(20);
    logicalEdit = new QLineEdit(captureGroup);
    logicalEdit->setObjectName(QStringLiteral("logicalInterface"));
    // Not editable, because accept() takes the device name from this field and it has to match the
    // combo box choice.
    logicalEdit->setReadOnly(true);
    filterEdit = new QLineEdit(captureGroup);
    filterEdit->setObjectName(QStringLiteral("filter"));
    auto* captureGrid = new QGridLayout(captureGroup);
    captureGrid->addWidget(new QLabel(tr("インターフェース(物理)"), captureGroup), 0, 0);
    captureGrid->addWidget(interfaceCombo, 0, 1);
    captureGrid->addWidget(new QLabel(tr("インターフェース(論理)"), captureGroup), 1, 0);
    captureGrid->addWidget(logicalEdit, 1, 1);
    captureGrid->addWidget(new QLabel(tr("フィルター"), captureGroup), 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    captureGrid->addWidget(filterEdit, 2, 1);
    filterReason = MakeFilterReasonLabel(filterEdit, captureGroup);
    captureGrid->addWidget(filterReason, 3, 1);
    captureGrid->setColumnStretch(1, 1);

    auto* fileGroup = new QGroupBox(tr("ファイル"), this);
    saveFileEdit = new QLineEdit(fileGroup);
    saveFileEdit->setObjectName(QStringLiteral("saveFile"));
    saveFileEdit->setMinimumWidth(units.X(136));
    browseButton = new QPushButton(tr("参照…"), fileGroup);
    browseButton->setObjectName(QStringLiteral("browse"));
    // Push buttons in a QDialog are auto-default, so with focus here Enter would open the file
    // dialog; with this off, Enter goes to the default button, OK.
    browseButton->setAutoDefault(false);
    // Under the save file: the optional ring of numbered files.
    ringSizeEdit = new QLineEdit(fileGroup);
    ringSizeEdit->setObjectName(QStringLiteral("ringSize"));
    ringSizeEdit->setMaximumWidth(units.X(40));
    ringFilesEdit = new QLineEdit(fileGroup);
    ringFilesEdit->setObjectName(QStringLiteral("ringFiles"));
    ringFilesEdit->setMaximumWidth(units.X(40));
    auto* fileGrid = new QGridLayout(fileGroup);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(tr("保存するファイル名"), fileGroup));
    fileRow->addWidget(saveFileEdit, 1);
    fileRow->addWidget(browseButton);
    auto* ringRow = new QHBoxLayout;
    ringRow->addWidget(new QLabel(tr("ファイルを分ける大きさ[MB]"), fileGroup));
    ringRow->addWidget(ringSizeEdit);
    ringRow->addSpacing(units.X(8));
    ringRow->addWidget(new QLabel(tr("残すファイル数"), fileGroup));
    ringRow->addWidget(ringFilesEdit);
    ringRow->addStretch(1);
    fileGrid->addLayout(fileRow, 0, 0);
    fileGrid->addLayout(ringRow, 1, 0);
    connect(browseButton, &QPushButton::clicked, this, &CCaptureStartDialog::OnBrowse);

    selector = new CStreamSelector(this);
    selector->ApplyDialogUnits(units);
    auto* checksumGroup = new QGroupBox(tr("チェックサムエラー"), this);
    auto* checksumRow = new QVBoxLayout(checksumGroup);
    // The checksum box comes from the selector but is shown in its own group; adding it to this
    // layout makes the group its parent widget.
    checksumRow->addWidget(selector->ChecksumBox());

    okButton = new QPushButton(tr("スタート"), this);
    okButton->setObjectName(QStringLiteral("ok"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(tr("キャンセル"), this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    connect(okButton, &QPushButton::clicked, this, &CCaptureStartDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &CCaptureStartDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(captureGroup);
    layout->addWidget(fileGroup);
    layout->addWidget(checksumGroup);
    layout->addWidget(selector);
    layout->addLayout(buttons);
    // Keeps the dialog at its size hint, so it grows when the filter reason appears and shrinks
    // when it is hidden again.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The tab order is listed explicitly because the selector's controls are spread over two
    // places. A new control has to be added here too.
    std::vector<QWidget*> order{interfaceCombo, logicalEdit, filterEdit, saveFileEdit, browseButton,
                                ringSizeEdit, ringFilesEdit, selector->ChecksumBox(), selector->RtpBox()};
    for (QWidget* control : selector->SelectorControls()) {
        order.push_back(control);
    }
    order.push_back(okButton);
    order.push_back(cancelButton);
    // setTabOrder links two widgets at a time, so the chain is built from neighbouring pairs,
    // starting with entries 0 and 1.
    for (std::size_t i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

int CCaptureStartDialog::exec() {
    if (deviceNames.empty()) {
        ShowMessageBox(parentWidget(), tr("ネットワークカードをインストールしてください。"),
                       QString::fromLatin1(kApplicationTitle), QMessageBox::Warning);
        // Makes result() agree with the value returned, since QDialog::exec() is not run on this
        // path.
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

// Remembers the exact text chosen as well as showing it. If the user then edits the path, it no
// longer equals confirmedSaveFile and accept() asks again. Cancelling leaves both unchanged.
void CCaptureStartDialog::OnBrowse() {
    const QString chosen = chooseFile ? chooseFile(this) : QString();
    if (!chosen.isEmpty()) {
        saveFileEdit->setText(chosen);
        confirmedSaveFile = chosen;
    }
}

// Turns the two ring fields into limits or a refusal text. With both fields blank the default ring
// is returned, which accept() recognises by maxBytes being 0.
SaveRingCheck CheckSaveRing(const QString& size, const QString& files, bool saveFileNamed) {
    SaveRingCheck check;
    const QString sizeText = size.trimmed();
    const QString filesText = files.trimmed();
    if (sizeText.isEmpty() && filesText.isEmpty()) {
        return check;
    }
    // Digits only: no sign, no exponent, nothing after the number.
    const auto whole = [](const QString& text, std::uint64_t maximum) -> std::optional<std::uint64_t> {
        // At most seven digits keeps the conversion below far from overflow; the range test then
        // does the rest. For the size, "1000001" matches the pattern but exceeds the maximum, and
        // "0" falls below 1.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,7}$"));
        if (!digits.match(text).hasMatch()) {
            return std::nullopt;
        }
        const std::uint64_t value = text.toULongLong();
        return value >= 1 && value <= maximum ? std::optional(value) : std::nullopt;
    };
    // An empty size fails the pattern, so a file count alone, such as size "" with files "5", is
    // refused with the size message.
    const auto megabytes = whole(sizeText, 1'000'000);
    if (!megabytes) {
        check.refusal = QCoreApplication::translate(
            "pelzwick::CCaptureStartDialog", "ファイルを分ける大きさは 1 から 1000000 までの整数[MB]で指定してください。");
        return check;
    }
    std::optional<std::uint64_t> kept;
    // The assignment inside the condition is intended: kept stays empty when the field is blank
    // and otherwise holds the parsed count.
    if (!filesText.isEmpty() && !(kept = whole(filesText, 100'000))) {
        check.refusal = QCoreApplication::translate(
            "pelzwick::CCaptureStartDialog", "残すファイル数は 1 から 100000 までの整数で指定してください。");
        return check;
    }
    if (!saveFileNamed) {
        check.refusal = QCoreApplication::translate("pelzwick::CCaptureStartDialog",
                                                    "ファイルを分ける場合は、保存するファイル名を指定してください。");
        return check;
    }
    // Size "100" with files "5" gives 100 * kRingMegabyte bytes and 5 files; with the second field
    // blank maxFiles is 0. The count is at most 100000, so the narrowing cast loses nothing.
    check.ring.maxBytes = *megabytes * kRingMegabyte;
    check.ring.maxFiles = kept ? static_cast<std::uint32_t>(*kept) : 0;
    return check;
}

// The path is read once, so the one that is tested is also the one that is stored. Each failed
// check returns before any result member changes.
void CCaptureStartDialog::accept() {
    const QString typedDevice = logicalEdit->text();
    const QString typedFilter = filterEdit->text();
    const QString typedSaveFile = saveFileEdit->text();
    if (!AcceptFilter(filterEdit, filterReason)) {
        return;
    }
    if (!typedSaveFile.isEmpty() && !CanWriteSaveFile(typedSaveFile)) {
        ShowMessageBox(this, tr("指定したファイルに保存することはできません。"), tr("ファイル保存 NG"),
                       QMessageBox::Information);
        return;
    }
    const SaveRingCheck ring = CheckSaveRing(ringSizeEdit->text(), ringFilesEdit->text(), !typedSaveFile.isEmpty());
    if (!ring.refusal.isEmpty()) {
        ShowMessageBox(this, ring.refusal, tr("Pelzwick NG"), QMessageBox::Information);
        return;
    }
    // The refusal is dereferenced when ok is false, so Check() has to supply one with every
    // failure.
    const StreamCheck check = selector->Check(Ipv6FailureText::SideMessage);
    if (!check.ok) {
        ShowRefusal(this, *check.refusal);
        return;
    }
    // One save file is written from its start: an existing one is kept
    // unless the user says otherwise here or in the file dialog. Numbered
    // files never replace one.
    if (ring.ring.maxBytes == 0 && QFileInfo(typedSaveFile).isFile() && typedSaveFile != confirmedSaveFile &&
        !AskQuestion(this, tr("%1 は既にあります。\n上書きしますか? 今の内容は失われます。").arg(typedSaveFile),
                     tr("ファイル保存"))) {
        saveFileEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    // All checks have passed, so the results are stored together, before the dialog closes and the
    // caller reads them.
    deviceName = typedDevice;
    filter = typedFilter;
    saveFile = typedSaveFile;
    saveRing = ring.ring;
    streamResult = check;
    // The base version must be named: a plain accept() would call this override again.
    QDialog::accept();
}

}  // namespace pelzwick
