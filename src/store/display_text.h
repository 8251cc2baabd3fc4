#pragma once

// Marks a display text of the code that has no Qt (the series and mode
// tables, the graphs) for the translation tools (lupdate reads it like
// QT_TRANSLATE_NOOP); in the code it stays the literal itself. The program's
// interface looks the text up under the context given here and translates it
// where it shows it.
#define PELZWICK_TEXT(context, text) text
