#pragma once

// The language of pelzwick-report's messages on standard error and the Qt
// application that carries their translator.

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

#include <memory>
#include <string>

#include "language/language_choice.h"
#include "report_text.h"

namespace pelzwick::report {

// The messages are English in the sources; Japanese comes from the
// translation built into the command (:/i18n/pelzwick-report_ja.qm). The
// language follows PELZWICK_LANG (ja|en), else the locale, as the desktop
// program's; the desktop program's menu choice is not read, so what a script
// sees does not change with a setting of the interface. The loss report on
// standard output is not translated.
//
// A QCoreApplication exists from the start so that every message is
// translated (the graph is drawn with cairo and needs no more). The C library's
// locale stays as it was before Qt set it from the environment: the tables'
// numbers and the system's reasons do not change with it.
class CommandApplication {
public:
    CommandApplication();
    ~CommandApplication();
    CommandApplication(const CommandApplication&) = delete;
    CommandApplication& operator=(const CommandApplication&) = delete;

    // The language the messages come out in.
    UiLanguage Language() const { return language; }

private:
    void Create();

    int argc = 1;
    char name[16] = "pelzwick-report";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTranslator> translator;
    UiLanguage language = UiLanguage::English;
};

}  // namespace pelzwick::report
