/*
 * Shows the progress of a load and takes the user's request to cancel it. Reports come in through
 * atomics, so the loading thread touches no widget; a timer on the UI thread picks up the newest
 * value and repaints the text when it has changed. Cancelling only sets a flag and leaves the
 * window open.
 */
#include "ui/dialogs/wait_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "capture/file_loader.h"
#include "ui/widgets/dialog_frame.h"
#include "ui/widgets/dialog_units.h"

namespace pelzwick {

CWaitDialog::CWaitDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("しばらくおまちください。"));
    UseDialogFrame(this);
    setModal(false);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    const DialogUnits units(fontMetrics());
    textHeight = std::max(units.Y(17), fontMetrics().height() + 4);
    cancelButton = new QPushButton(tr("キャンセル"), this);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &CWaitDialog::Cancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    // The top margin reserves the strip in which paintEvent() draws the text; ShowLatest()
    // repaints this same height.
    layout->setContentsMargins(0, textHeight, 4, 4);
    layout->addLayout(buttons);

    // 187 dialog units; wide enough for "100.00%ロードしました。" in any font.
    const int width =
        std::max(units.X(187), fontMetrics().horizontalAdvance(tr("%1%ロードしました。").arg(QStringLiteral("100.00"))) + 8);
    setFixedSize(width, textHeight + cancelButton->sizeHint().height() + 4);

    repaintTimer.setInterval(kRepaintIntervalMs);
    connect(&repaintTimer, &QTimer::timeout, this, &CWaitDialog::ShowLatest);
    repaintTimer.start();
}

void CWaitDialog::ReportProgress(double value) {
    // The text follows from the percentage; the UI thread formats it when it
    // paints, so a frame costs two relaxed stores.
    latestPercent.store(value, std::memory_order_relaxed);
    // The release pairs with the acquire in ShowLatest(): a reader that sees this count also sees
    // this percentage or a newer one. The order of the two writes therefore matters.
    reports.fetch_add(1, std::memory_order_release);
}

// Shows the last report without waiting for the next timer tick. Widgets may be used only on the
// UI thread, so a call from another thread is queued to it and returns before the text is drawn.
void CWaitDialog::Finish() {
    if (QThread::currentThread() == thread()) {
        ShowLatest();
    } else {
        QMetaObject::invokeMethod(this, &CWaitDialog::ShowLatest, Qt::QueuedConnection);
    }
}

void CWaitDialog::ShowLatest() {
    const std::uint64_t count = reports.load(std::memory_order_acquire);
    if (count == shownReports) {
        return;
    }
    shownReports = count;
    const double value = latestPercent.load(std::memory_order_relaxed);
    // The number as the loader rounds it, in the sentence of the language.
    const QString newText = tr("%1%ロードしました。").arg(QString::fromStdString(FormatLoadPercent(value)));
    percent = value;
    // Different percentages can round to the same text; these cost no repaint.
    if (newText == text) {
        return;
    }
    text = newText;
    // The timer already runs before the window is shown, so the text is stored here and drawn by
    // the first paint.
    if (isVisible()) {
        // Unlike update(), repaint() draws at once, without waiting for the event loop, and here
        // covers just the text strip.
        repaint(0, 0, width(), textHeight);
    }
}

// Calling this again changes nothing. The disabled button tells the user that the request was
// taken.
void CWaitDialog::Cancel() {
    cancelled.store(true, std::memory_order_relaxed);
    cancelButton->setEnabled(false);
}

// QDialog calls this for Escape; its own version would hide the window while the load may still be
// running.
void CWaitDialog::reject() { Cancel(); }

void CWaitDialog::closeEvent(QCloseEvent* event) {
    // The close box cancels; the window goes when the load has ended.
    Cancel();
    event->ignore();
}

void CWaitDialog::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    const QFontMetrics metrics = painter.fontMetrics();
    // drawText() takes the baseline as y, so the ascent puts the top of the text at the window's
    // upper edge.
    painter.drawText(0, metrics.ascent(), text);
    ++paintCount;
}

}  // namespace pelzwick
