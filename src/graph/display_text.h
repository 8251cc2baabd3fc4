#pragma once

// Marks a display text of the graph code, which has no Qt, for the
// translation tools (lupdate reads it like QT_TRANSLATE_NOOP); in the code it
// stays the literal itself. The program's interface looks the text up under
// the context given here and hands the graph its translation (GraphTexts).
#define PELZWICK_TEXT(context, text) text
