#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>

#include "capture/sinks.h"

namespace pelzwick {

// The small window shown while a capture file loads. It has no controls; the
// progress text is drawn at the top left of its white client area. The load
// runs on the UI thread, so each repaint is done at once; repaints are spaced
// at least kRepaintInterval apart and Finish() always shows the last text.
class CWaitDialog : public QDialog, public IProgressSink {
    Q_OBJECT

public:
    static constexpr int kRepaintIntervalMs = 40;

    explicit CWaitDialog(QWidget* parent = nullptr);

    // IProgressSink
    void ReportProgress(double percent, const std::string& text) override;
    void Finish() override;

    const QString& GetText() const { return text; }
    double GetPercent() const { return percent; }
    // How often the text was actually painted (tests).
    int GetPaintCount() const { return paintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintNow();

    QString text;
    double percent = 0.0;
    bool pending = false;
    QElapsedTimer sinceRepaint;
    int paintCount = 0;
};

}  // namespace pelzwick
