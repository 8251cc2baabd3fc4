#pragma once

// Checks of a translation against its sources: lupdate extracts every text
// the sources hold today, and each must have a finished translation.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <vector>

namespace pelzwick::test {

struct SourceText {
    QString context;
    QString source;
    QString comment;
    QString translation;  // as the .ts file holds it
};

// The texts of a .ts file that are still in the sources.
inline std::vector<SourceText> ReadTsFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    std::vector<SourceText> texts;
    QXmlStreamReader xml(&file);
    QString context;
    SourceText text;
    bool obsolete = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            if (xml.isEndElement() && xml.name() == QLatin1String("message") && !obsolete) {
                texts.push_back(text);
            }
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            text = SourceText{context, {}, {}, {}};
            obsolete = false;
        } else if (xml.name() == QLatin1String("source")) {
            text.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("comment")) {
            text.comment = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const auto type = xml.attributes().value(QLatin1String("type"));
            obsolete = type == QLatin1String("obsolete") || type == QLatin1String("vanished");
            text.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return texts;
}

// Runs lupdate (PELZWICK_LUPDATE) over the sources listed one a line in
// `sourcesFile`, with `options`, into a fresh file in `dir`.
inline std::vector<SourceText> ExtractTexts(const QTemporaryDir& dir, const QString& sourcesFile,
                                            const QStringList& options) {
    QFile list(sourcesFile);
    EXPECT_TRUE(list.open(QIODevice::ReadOnly)) << sourcesFile.toStdString();
    QStringList arguments = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    arguments << QStringLiteral("-I") << QStringLiteral(PELZWICK_SOURCE_DIR "/src") << options;
    const QString ts = dir.filePath(QStringLiteral("extracted.ts"));
    arguments << QStringLiteral("-ts") << ts;
    QProcess lupdate;
    lupdate.start(QStringLiteral(PELZWICK_LUPDATE), arguments);
    EXPECT_TRUE(lupdate.waitForFinished(60000));
    EXPECT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    return ReadTsFile(ts);
}

// "context: source" of every text the translator has no translation for.
inline QStringList Untranslated(const QTranslator& translator, const std::vector<SourceText>& texts) {
    QStringList untranslated;
    for (const SourceText& text : texts) {
        const QString translation =
            translator.translate(text.context.toUtf8().constData(), text.source.toUtf8().constData(),
                                 text.comment.isEmpty() ? nullptr : text.comment.toUtf8().constData());
        if (translation.isEmpty()) {
            untranslated << text.context + QStringLiteral(": ") + text.source;
        }
    }
    return untranslated;
}

// "context: source" of every text whose translation does not use the same
// placeholders (%1 ... %99) as its source: QString::arg fills the lowest
// number present, so a missing one would put an argument in the wrong place.
inline QStringList MismatchedPlaceholders(const std::vector<SourceText>& texts) {
    const auto placeholders = [](const QString& text) {
        QStringList found;
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == QLatin1Char('%') && text[i + 1].isDigit()) {
                qsizetype end = i + 1;
                while (end < text.size() && end < i + 3 && text[end].isDigit()) {
                    ++end;
                }
                found << text.mid(i, end - i);
            }
        }
        found.sort();
        found.removeDuplicates();
        return found;
    };
    QStringList mismatched;
    for (const SourceText& text : texts) {
        if (placeholders(text.source) != placeholders(text.translation)) {
            mismatched << text.context + QStringLiteral(": ") + text.source + QStringLiteral(" -> ") + text.translation;
        }
    }
    return mismatched;
}

// Whether a checked-in .ts still holds a text marked unfinished.
inline bool HasUnfinishedText(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll().contains("type=\"unfinished\"");
}

}  // namespace pelzwick::test
