#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;

namespace pelzwick {

// "パケットメモリ設定": how much memory the packets of a run may take
// (K, M, G suffixes). The caller sets `bytes`, runs the dialog and reads it
// back after OK; the setting is kept with QSettings (LoadPacketMemory,
// SavePacketMemory). A running capture uses the new size from its next
// block of packets on.
class CPacketMemoryDialog final : public QDialog {
    Q_OBJECT

public:
    explicit CPacketMemoryDialog(QWidget* parent = nullptr);

    std::uint64_t bytes = 0;  // fill before exec(); read after OK

    // Shows a refused input (text, title); by default a message box.
    std::function<void(const QString& text, const QString& title)> showInputError;

    QLineEdit* GetSizeEdit() const { return sizeEdit; }
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* sizeEdit = nullptr;
};

// The setting kept with QSettings, or nothing when none was saved (or the
// saved text is no size).
std::optional<std::uint64_t> LoadPacketMemory();
void SavePacketMemory(std::uint64_t bytes);

}  // namespace pelzwick
