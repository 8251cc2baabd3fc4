#pragma once

// The language of pelzwick-report's messages on standard error and the Qt
// application that carries their translator.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>
#include <string>

#include "language/language_choice.h"

namespace pelzwick::report {

// The messages are English in the sources; Japanese comes from the
// translation built into the command (:/i18n/pelzwick-report_ja.qm). The
// language follows PELZWICK_LANG (ja|en), else the locale, as the desktop
// program's; the desktop program's menu choice is not read, so what a script
// sees does not change with a setting of the interface. The loss report on
// standard output is not translated.
//
// A QCoreApplication exists from the start so that every message is
// translated; a graph needs a QGuiApplication, which replaces it (Qt allows
// one application at a time) and keeps it to the end. The C library's
// locale stays as it was before Qt set it from the environment: the tables'
// numbers and the system's reasons do not change with it.
class CommandApplication {
public:
    CommandApplication();
    ~CommandApplication();
    CommandApplication(const CommandApplication&) = delete;
    CommandApplication& operator=(const CommandApplication&) = delete;

    // Makes the application a QGuiApplication (offscreen unless the user chose
    // another platform).
    void EnsureGui();
    // The language the messages come out in.
    UiLanguage Language() const { return language; }

private:
    void Create(bool gui);

    int argc = 1;
    char name[16] = "pelzwick-report";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTranslator> translator;
    UiLanguage language = UiLanguage::English;
};

// A std::string (UTF-8) as an argument of a translated text.
inline QString Arg(const std::string& text) { return QString::fromStdString(text); }
inline QString Arg(const char* text) { return QString::fromUtf8(text); }

// `text` with each %1..%99 replaced by its argument in one pass, so that an
// argument holding "%2" stays as it is; a placeholder without an argument
// stays too.
QString FillArguments(const QString& text, const QStringList& arguments);

// "pelzwick-report: " and the message as one line on standard error.
void PrintMessage(const QString& text);
// The filter compiled for Ethernet but libpcap refused it for the link type
// of `source` (a file or an interface): nothing is written.
void PrintFilterRefused(const std::string& filter, const std::string& source);

}  // namespace pelzwick::report
