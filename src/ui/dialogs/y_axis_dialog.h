#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace pelzwick {

// "Y軸設定": the automatic value scale or a fixed range. The caller sets
// the three values, runs the dialog and reads them back after OK.
class CYAxisDialog final : public QDialog {
    Q_OBJECT

public:
    explicit CYAxisDialog(QWidget* parent = nullptr);

    // Fill before exec(); read after OK.
    std::int32_t autoScale = 1;
    double maximum = 1;
    double minimum = 0;
    // The unit the two edits are in (the graph mode's: bps, packets, ms).
    void SetUnit(const QString& unit);

    // Shows a refused input (text, title). By default a message box owned
    // by the dialog with an OK button only; tests record the texts instead.
    std::function<void(const QString& text, const QString& title)> showInputError;

    QCheckBox* GetAutoBox() const { return autoBox; }
    QLineEdit* GetMaxEdit() const { return maxEdit; }
    QLineEdit* GetMinEdit() const { return minEdit; }

    // Validates and stores; the dialog stays open on refused input.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyReadOnlyRule();

    QCheckBox* autoBox = nullptr;
    QLineEdit* maxEdit = nullptr;
    QLineEdit* minEdit = nullptr;
    QLabel* minLabel = nullptr;
    QLabel* maxLabel = nullptr;
    bool initialised = false;
};

}  // namespace pelzwick
