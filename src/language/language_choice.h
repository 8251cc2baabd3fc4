#pragma once

// Which language the program and pelzwick-report speak. Qt Core only, so the
// headless command shares the rule without the widgets.

#include <QString>

namespace pelzwick {

// The languages of the program: Japanese is the one the interface's texts
// are written in, English comes from the translation built with it.
enum class UiLanguage { Japanese, English };

// "ja"/"en" as UiLanguage; anything else gives nothing.
bool ParseLanguage(const QString& code, UiLanguage& language);
QString LanguageCode(UiLanguage language);

// The language of this start: PELZWICK_LANG (ja|en) first, then
// `settingsChoice` (the desktop program's menu choice, "ja"/"en"; empty for
// none), else the system locale (Japanese for ja, English for every other
// locale).
UiLanguage ChooseLanguage(const QString& settingsChoice = {});

}  // namespace pelzwick
