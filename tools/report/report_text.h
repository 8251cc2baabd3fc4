#pragma once

// The lines pelzwick-report prints on standard error, filled in the language
// of its messages (see report_language.h).

#include <QString>
#include <QStringList>

#include <string>

namespace pelzwick::report {

// A std::string as an argument of a translated text, and a finished text
// as the bytes to print. A path or a reason need not be UTF-8: each byte that
// is not part of a UTF-8 character becomes a lone surrogate (U+DC80 to
// U+DCFF) and Bytes turns it back into that byte, so a name comes out as it
// was given.
QString Arg(const std::string& text);
inline QString Arg(const char* text) { return Arg(std::string(text)); }
std::string Bytes(const QString& text);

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
