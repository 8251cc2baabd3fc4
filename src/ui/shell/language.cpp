#include "ui/shell/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

#include "graph/graph_renderer.h"

namespace pelzwick {

namespace {

std::unique_ptr<QTranslator> programTranslator;
std::unique_ptr<QTranslator> qtTranslator;

// The hint lines of the graphs in the installed language.
void TranslateGraphTexts() {
    auto translate = [](const char* text) {
        return QCoreApplication::translate("pelzwick::GraphTexts", text).toStdString();
    };
    GraphTexts texts;
    texts.checksumHint = translate(kChecksumHint);
    texts.rtpHint = translate(kRtpHint);
    texts.rtpStreamAbsentHint = translate(kRtpStreamAbsentHint);
    texts.jitterHint = translate(kJitterHint);
    SetGraphTexts(std::move(texts));
}

}  // namespace

UiLanguage InstallLanguage(UiLanguage language) {
    RemoveLanguage();
    if (language == UiLanguage::English) {
        auto translator = std::make_unique<QTranslator>();
        // Built into the program, so a build tree and an installed program
        // find it alike.
        if (translator->load(QStringLiteral(":/i18n/pelzwick_en.qm"))) {
            programTranslator = std::move(translator);
            QCoreApplication::installTranslator(programTranslator.get());
        } else {
            language = UiLanguage::Japanese;
        }
    }
    // Qt's own texts (file and print dialogs, standard buttons, system
    // messages) in the same language; Qt's source texts are English.
    if (language == UiLanguage::Japanese) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qt"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            qtTranslator = std::move(translator);
            QCoreApplication::installTranslator(qtTranslator.get());
        }
    }
    TranslateGraphTexts();
    return language;
}

void RemoveLanguage() {
    for (auto* translator : {&programTranslator, &qtTranslator}) {
        if (*translator) {
            QCoreApplication::removeTranslator(translator->get());
            translator->reset();
        }
    }
    SetGraphTexts(GraphTexts{});
}

}  // namespace pelzwick
