/*
 * Shows notices and yes/no questions, either through a replaceable presenter or, when none is set,
 * in a modal QMessageBox. CMessageBoxSink feeds the same path: it turns a refusal into text, title
 * and icon and calls ShowMessageBox, directly on the UI thread or queued from another one.
 */
#include "ui/widgets/message_box.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>
#include <utility>

#include "ui/widgets/dialog_frame.h"
#include "ui/widgets/refusal_box.h"

namespace pelzwick {

namespace {

// Guards both presenters below; it is held only to copy or swap them.
std::mutex presenterMutex;
MessageBoxPresenter presenter;
QuestionPresenter questionPresenter;

void PresentWithQMessageBox(const MessageBoxCall& call) {
    QMessageBox box(call.icon, call.title, call.text, QMessageBox::Ok, call.owner.data());
    UseDialogFrame(&box);
    box.exec();
}

}  // namespace

void ShowMessageBox(QWidget* owner, const QString& text, const QString& title, QMessageBox::Icon icon) {
    MessageBoxPresenter current;
    {
        // The presenter is copied under the lock and called after its release. A box may stay open
        // for as long as the user likes, and a presenter may itself install another one, which
        // would deadlock if the mutex were still held.
        std::lock_guard guard(presenterMutex);
        current = presenter;
    }
    const MessageBoxCall call{owner, text, title, icon};
    if (current) {
        current(call);
    } else {
        PresentWithQMessageBox(call);
    }
}

std::unique_ptr<QMessageBox> MakeQuestionBox(const MessageBoxCall& call) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, call.title, call.text,
                                             QMessageBox::Yes | QMessageBox::No, call.owner.data());
    UseDialogFrame(box.get());
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

bool AskQuestion(QWidget* owner, const QString& text, const QString& title) {
    QuestionPresenter current;
    {
        std::lock_guard guard(presenterMutex);
        current = questionPresenter;
    }
    const MessageBoxCall call{owner, text, title, QMessageBox::Question};
    if (current) {
        return current(call);
    }
    // The temporary box lives until the comparison is done, so it is destroyed only after exec()
    // has returned the answer.
    return MakeQuestionBox(call)->exec() == QMessageBox::Yes;
}

QuestionPresenter SetQuestionPresenter(QuestionPresenter replacement) {
    std::lock_guard guard(presenterMutex);
    // The previous presenter is handed back, so a caller can reinstall it later.
    return std::exchange(questionPresenter, std::move(replacement));
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter replacement) {
    std::lock_guard guard(presenterMutex);
    return std::exchange(presenter, std::move(replacement));
}

void CMessageBoxSink::Report(const Refusal& refusal) {
    const RefusalBox box = DescribeRefusal(refusal);
    QPointer<QWidget> ownerWidget = box.ownedByView ? view : mainWindow;
    // The queued lambda runs after this call has returned, so it captures its own copies of the
    // texts and a QPointer rather than a raw widget pointer.
    const QString boxText = box.text;
    const QString boxTitle = box.title;
    const QMessageBox::Icon boxIcon = box.icon;
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no UI thread to show the box on, and the refusal is
    // dropped.
    if (app == nullptr) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        ShowMessageBox(ownerWidget.data(), boxText, boxTitle, boxIcon);
        return;
    }
    // A box of a worker: shown later by the UI thread; an owner that is gone
    // by then leaves the box without one.
    QMetaObject::invokeMethod(
        app, [ownerWidget, boxText, boxTitle, boxIcon] { ShowMessageBox(ownerWidget.data(), boxText, boxTitle, boxIcon); },
        Qt::QueuedConnection);
}

}  // namespace pelzwick
