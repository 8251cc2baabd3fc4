#pragma once

#include <QString>

class QCoreApplication;

namespace pelzwick {

// The languages of the interface: Japanese is the one its texts are written
// in, English comes from the translation built with the program.
enum class UiLanguage { Japanese, English };

// The settings key of the language chosen in 表示 → 言語 ("ja" or "en").
inline const char* const kLanguageSettingsKey = "Settings/Language";

// "ja"/"en" as UiLanguage; anything else gives nothing.
bool ParseLanguage(const QString& code, UiLanguage& language);
QString LanguageCode(UiLanguage language);

// The language of this start: PELZWICK_LANG (ja|en) first, then the one
// chosen in the menu, else the system locale (Japanese for ja, English for
// every other locale).
UiLanguage ChooseLanguage(const QString& settingsChoice);

// Installs the translators of the language (the program's own texts, Qt's
// texts, the graphs' hint lines). English falls back to Japanese, the source
// texts, when the translation cannot be loaded; the result says which
// language the interface speaks.
UiLanguage InstallLanguage(UiLanguage language);
// Removes what InstallLanguage installed.
void RemoveLanguage();

}  // namespace pelzwick
