#pragma once

#include <QString>

#include "language/language_choice.h"

namespace pelzwick {

// The settings key of the language chosen in 表示 → 言語 ("ja" or "en").
inline const char* const kLanguageSettingsKey = "Settings/Language";

// Installs the translators of the language (the program's own texts, Qt's
// texts, the graphs' hint lines). English falls back to Japanese, the source
// texts, when the translation cannot be loaded; the result says which
// language the interface speaks.
UiLanguage InstallLanguage(UiLanguage language);
// Removes what InstallLanguage installed.
void RemoveLanguage();

}  // namespace pelzwick
