/*
 * Picks the interface language by trying the environment, the saved choice and the system locale
 * in turn.
 */
#include "language/language_choice.h"

#include <QLocale>

namespace pelzwick {

bool ParseLanguage(const QString& code, UiLanguage& language) {
    if (code == QLatin1String("ja")) {
        language = UiLanguage::Japanese;
        return true;
    }
    if (code == QLatin1String("en")) {
        language = UiLanguage::English;
        return true;
    }
    // The caller's value stays untouched, so a failed attempt can be followed by another.
    return false;
}

QString LanguageCode(UiLanguage language) {
    return language == UiLanguage::English ? QStringLiteral("en") : QStringLiteral("ja");
}

UiLanguage ChooseLanguage(const QString& settingsChoice) {
    UiLanguage language = UiLanguage::Japanese;
    // An unset variable reads as an empty text, which matches no code and passes the decision on.
    if (ParseLanguage(qEnvironmentVariable("PELZWICK_LANG"), language) || ParseLanguage(settingsChoice, language)) {
        return language;
    }
    return QLocale::system().language() == QLocale::Japanese ? UiLanguage::Japanese : UiLanguage::English;
}

}  // namespace pelzwick
