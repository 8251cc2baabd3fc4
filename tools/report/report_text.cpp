/*
 * Carries text between raw bytes and QString for the messages on standard error. Arg turns a byte
 * string into an argument, escaping the bytes that Utf8Length rejects; the translated text is
 * filled in, and PrintMessage sends it through Bytes, which undoes the escapes. Arg and Bytes must
 * therefore agree on the same escape range. FillArguments stands apart and works on QStrings
 * alone.
 */
#include "report_text.h"

#include <QCoreApplication>

#include <cstdio>

namespace pelzwick::report {

namespace {

// The length of the UTF-8 character at `at`, or 0 when the bytes there are
// not one (a stray continuation byte, a truncated or overlong sequence, a
// surrogate, a value past U+10FFFF).
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
    // negative. `at` must lie inside the text.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // Leads 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 only values past
    // U+10FFFF, so neither has a branch.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0u) != 0x80u) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3fu);
    }
    // Indexed by length, this is the least value that needs that many bytes. The bytes e0 9f bf
    // decode to 0x7ff, below 0x800, and are rejected as overlong.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return 0;
    }
    return length;
}

}  // namespace

QString Arg(const std::string& text) {
    QString result;
    std::size_t start = 0;  // of the valid run not yet appended
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = Utf8Length(text, at);
        if (length != 0) {
            at += length;
            continue;
        }
        result += QString::fromUtf8(text.data() + start, static_cast<qsizetype>(at - start));
        // Bytes below 0x80 are always valid, so the result stays within U+DC80 to U+DCFF: 0xff
        // becomes U+DCFF. Only this one byte is skipped, and decoding resumes at the next.
        result += QChar(static_cast<char16_t>(0xdc00u + static_cast<unsigned char>(text[at])));
        start = ++at;
    }
    result += QString::fromUtf8(text.data() + start, static_cast<qsizetype>(at - start));
    return result;
}

std::string Bytes(const QString& text) {
    std::string bytes;
    qsizetype start = 0;  // of the run not yet appended
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A low surrogate after a high one belongs to a real character and is kept. U+1F480 is
        // stored as D83D DC80, whose second unit would otherwise be taken for an escaped 0x80.
        const bool escaped = unit >= 0xdc80 && unit <= 0xdcff && (i == 0 || !text[i - 1].isHighSurrogate());
        if (escaped) {
            bytes += text.mid(start, i - start).toStdString();
            bytes += static_cast<char>(unit - 0xdc00);
            start = i + 1;
        }
    }
    bytes += text.mid(start).toStdString();
    return bytes;
}

QString FillArguments(const QString& text, const QStringList& arguments) {
    QString filled;
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype end = i + 1;
        int number = 0;
        // Reads at most two digits, so `%123` is placeholder 12 followed by a 3. A `%` without
        // digits leaves the number at 0 and is copied.
        while (text[i] == QLatin1Char('%') && end < text.size() && end < i + 3 && text[end].isDigit()) {
            number = number * 10 + text[end].digitValue();
            ++end;
        }
        if (number >= 1 && number <= arguments.size()) {
            filled += arguments[number - 1];
            i = end - 1;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

void PrintMessage(const QString& text) {
    std::fprintf(stderr, "pelzwick-report: %s\n", Bytes(text).c_str());
}

void PrintFilterRefused(const std::string& filter, const std::string& source) {
    // Both arguments go into one arg call, so a filter that contains `%2` is not filled in again.
    PrintMessage(QCoreApplication::translate("pelzwick-report",
                                             "--filter '%1': libpcap refuses it for the link type of %2; nothing "
                                             "written")
                     .arg(Arg(filter), Arg(source)));
}

}  // namespace pelzwick::report
