#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

#include "ui/widgets/message_box.h"

namespace pelzwick::testing {

inline QApplication& DialogsApp() {
    static int argc = 1;
    static char name[] = "dialogs_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt Test's input devices are global statics that go
    // before a static application object would, and its destructor would
    // touch them at exit.
    static QApplication* app = new QApplication(argc, argv);
    // A box no test waits for would block in exec(): fail instead.
    static const bool guarded = [] {
        SetMessageBoxPresenter([](const MessageBoxCall& call) {
            ADD_FAILURE() << "unexpected message box: " << call.title.toStdString() << ": "
                          << call.text.toStdString();
        });
        SetQuestionPresenter([](const MessageBoxCall& call) {
            ADD_FAILURE() << "unexpected question: " << call.title.toStdString() << ": " << call.text.toStdString();
            return false;
        });
        return true;
    }();
    (void)guarded;
    return *app;
}

// Records every message box instead of showing it, for one test's duration.
class RecordedBoxes {
public:
    RecordedBoxes() {
        previous = SetMessageBoxPresenter([this](const MessageBoxCall& call) { calls.push_back(call); });
    }
    ~RecordedBoxes() { SetMessageBoxPresenter(previous); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    std::vector<MessageBoxCall> calls;

private:
    MessageBoxPresenter previous;
};

// Answers every question with `answer` and records it, for one test's duration.
class RecordedQuestions {
public:
    explicit RecordedQuestions(bool answer) {
        previous = SetQuestionPresenter([this, answer](const MessageBoxCall& call) {
            calls.push_back(call);
            return answer;
        });
    }
    ~RecordedQuestions() { SetQuestionPresenter(previous); }
    RecordedQuestions(const RecordedQuestions&) = delete;
    RecordedQuestions& operator=(const RecordedQuestions&) = delete;

    std::vector<MessageBoxCall> calls;

private:
    QuestionPresenter previous;
};

// Runs `act` on the first modal dialog of type T that appears (polled every
// 10 ms while the test's own modal loop runs).
template <typename T>
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(T&)> act) {
        QObject::connect(&timer, &QTimer::timeout, [this, act] {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                timer.stop();
                seen = true;
                act(*dialog);
            }
        });
        timer.start(10);
    }
    bool seen = false;

private:
    QTimer timer;
};

}  // namespace pelzwick::testing
