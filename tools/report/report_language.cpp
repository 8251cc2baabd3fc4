#include "report_language.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace pelzwick::report {

namespace {

// Qt's own messages in the command's form; Qt's notice that there is no
// runtime directory is not passed on.
void ForwardQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg || text.startsWith(QStringLiteral("QStandardPaths: "))) {
        return;
    }
    std::fprintf(stderr, "pelzwick-report: Qt: %s\n", text.toUtf8().constData());
}

}  // namespace

CommandApplication::CommandApplication() {
    qInstallMessageHandler(ForwardQtMessage);
    Create();
    language = ChooseLanguage();
    if (language == UiLanguage::Japanese) {
        translator = std::make_unique<QTranslator>();
        if (translator->load(QStringLiteral(":/i18n/pelzwick-report_ja.qm"))) {
            QCoreApplication::installTranslator(translator.get());
        } else {
            translator.reset();
            language = UiLanguage::English;  // the source texts
        }
    }
}

CommandApplication::~CommandApplication() {
    if (translator) {
        QCoreApplication::removeTranslator(translator.get());
    }
    app.reset();
}

void CommandApplication::Create() {
    // Qt sets the C library's locale from the environment; the command's
    // printf and strerror keep the one it started with.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    app = std::make_unique<QCoreApplication>(argc, argv);
    std::setlocale(LC_ALL, locale.c_str());
}

}  // namespace pelzwick::report
