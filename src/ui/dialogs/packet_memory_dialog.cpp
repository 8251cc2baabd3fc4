/*
 * Lets the user edit the packet memory limit as text and keeps that limit in QSettings. The number
 * travels through `bytes`: showEvent() formats it into the edit, and accept() parses the edit back
 * into it. The load and save functions use the same text form but do not touch the dialog, so the
 * caller connects the two.
 */
#include "ui/dialogs/packet_memory_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

#include "store/packet_store.h"
#include "ui/widgets/message_box.h"

namespace pelzwick {

namespace {

constexpr const char* kSettingsKey = "Settings/PacketMemory";

}  // namespace

CPacketMemoryDialog::CPacketMemoryDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("パケットメモリ設定"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        tr("パケット一覧と RTP の解析に使うメモリの上限 (例: 512M, 2G)。\n"
           "上限に達すると、解析の済んだ古いパケットから一覧に残さなくなります。\n"
           "秒ごとのデータと RTP のカウントには影響しません。"),
        this);
    layout->addWidget(label);
    sizeEdit = new QLineEdit(this);
    sizeEdit->setObjectName(QStringLiteral("sizeEdit"));
    layout->addWidget(sizeEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPacketMemoryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPacketMemoryDialog::reject);
    // A replaceable function, so a caller can take refusals without a message box opening. It
    // captures this and must not be called after the dialog is gone.
    showInputError = [this](const QString& text, const QString& title) {
        ShowMessageBox(this, text, title, QMessageBox::Warning);
    };
}

void CPacketMemoryDialog::showEvent(QShowEvent* event) {
    // Filled here and not in the constructor, because the caller sets `bytes` between construction
    // and showing.
    sizeEdit->setText(QString::fromStdString(FormatMemorySize(bytes)));
    QDialog::showEvent(event);
}

void CPacketMemoryDialog::accept() {
    const std::optional<std::uint64_t> parsed = ParseMemorySize(sizeEdit->text().trimmed().toStdString());
    // Refused text stays in the edit for correction, the dialog stays open and `bytes` keeps its
    // old value.
    if (!parsed) {
        showInputError(tr("メモリの大きさを、バイト数か K, M, G を付けた数 (例: 512M) で入力してください。"),
                       QStringLiteral("Pelzwick NG"));
        return;
    }
    bytes = *parsed;
    QDialog::accept();
}

std::optional<std::uint64_t> LoadPacketMemory() {
    // A default-constructed QSettings uses the organization and application names of
    // QCoreApplication, so these must be set before loading or saving.
    const QSettings settings;
    const QString text = settings.value(QString::fromLatin1(kSettingsKey)).toString();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return ParseMemorySize(text.toStdString());
}

void SavePacketMemory(std::uint64_t bytes) {
    QSettings settings;
    settings.setValue(QString::fromLatin1(kSettingsKey), QString::fromStdString(FormatMemorySize(bytes)));
}

}  // namespace pelzwick
