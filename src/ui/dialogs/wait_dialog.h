#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <atomic>

#include "capture/sinks.h"

class QPushButton;

namespace pelzwick {

// The window shown while a capture file loads: the progress text at the top
// left of a white area, and a cancel button. The loader reports from its own
// thread; the window takes the newest value on the UI thread at most every
// kRepaintIntervalMs and always paints the final value (Finish, or
// ShowLatest once the load has ended). Cancelling (the button, Escape, the
// close box) only asks the load to stop; the caller closes the window when
// the load has ended.
class CWaitDialog : public QDialog, public IProgressSink {
    Q_OBJECT

public:
    static constexpr int kRepaintIntervalMs = 40;

    explicit CWaitDialog(QWidget* parent = nullptr);

    // IProgressSink; any thread.
    void ReportProgress(double percent) override;
    void Finish() override;
    bool IsCancelled() const override { return cancelled.load(std::memory_order_relaxed); }

    // UI thread: paints the newest reported value now if it is not shown yet.
    void ShowLatest();
    // UI thread: what the cancel button does.
    void Cancel();

    const QString& GetText() const { return text; }
    double GetPercent() const { return percent; }
    QPushButton* CancelButton() const { return cancelButton; }
    // How often the text was actually painted (tests).
    int GetPaintCount() const { return paintCount; }

public slots:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString text;
    double percent = 0.0;
    // Written by the loader, read by the UI thread.
    std::atomic<double> latestPercent{0.0};
    std::atomic<std::uint64_t> reports{0};
    std::atomic<bool> cancelled{false};
    std::uint64_t shownReports = 0;
    QTimer repaintTimer;
    QPushButton* cancelButton = nullptr;
    int textHeight = 0;
    int paintCount = 0;
};

}  // namespace pelzwick
