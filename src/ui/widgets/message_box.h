#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "capture/sinks.h"

namespace pelzwick {

// The title of boxes that have none of their own.
inline const char* const kApplicationTitle = "Pelzwick";

// One OK-only message box as the program shows it.
struct MessageBoxCall {
    QPointer<QWidget> owner;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows the box (modal, OK only) through the current presenter. Call on the
// UI thread.
void ShowMessageBox(QWidget* owner, const QString& text, const QString& title,
                    QMessageBox::Icon icon = QMessageBox::NoIcon);

// Replaces how boxes are presented (tests record them instead of blocking
// in exec()); an empty presenter restores QMessageBox. Returns the previous.
using MessageBoxPresenter = std::function<void(const MessageBoxCall&)>;
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Asks a question in a box with Yes and No, No the default (Enter) and the
// answer of Escape and the close box; true only for Yes. Call on the UI
// thread.
bool AskQuestion(QWidget* owner, const QString& text, const QString& title);

// The question box as AskQuestion shows it (tests look at its buttons).
std::unique_ptr<QMessageBox> MakeQuestionBox(const MessageBoxCall& call);

// Replaces how questions are put (tests answer them instead of blocking in
// exec()); an empty presenter restores the box. Returns the previous.
using QuestionPresenter = std::function<bool(const MessageBoxCall&)>;
QuestionPresenter SetQuestionPresenter(QuestionPresenter presenter);

// A live capture's refusals as message boxes (DescribeRefusal), owned by
// the main window or the graph view as the kind says. On the UI thread the
// box is shown at once; from any other thread it is queued to the UI thread,
// so a worker never waits for the user.
class CMessageBoxSink final : public IRefusalSink {
public:
    CMessageBoxSink(QWidget* mainWindowWidget, QWidget* viewWidget) : mainWindow(mainWindowWidget), view(viewWidget) {}

    void Report(const Refusal& refusal) override;

private:
    QPointer<QWidget> mainWindow;
    QPointer<QWidget> view;
};

}  // namespace pelzwick
