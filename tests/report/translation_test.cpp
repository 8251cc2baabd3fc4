// The Japanese translation of pelzwick-report's messages: every text lupdate
// finds in the command's sources today has a finished translation in the .qm
// the build puts into the command.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTranslator>

#include "translation_support.h"

namespace pelzwick {
namespace {

TEST(ReportTranslationTest, EveryMessageOfTheSourcesHasAJapaneseTranslation) {
    QTranslator japanese;
    ASSERT_TRUE(japanese.load(QStringLiteral(PELZWICK_REPORT_QM)));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<test::SourceText> texts =
        test::ExtractTexts(dir, QStringLiteral(PELZWICK_REPORT_TRANSLATED_SOURCES_FILE),
                           {QStringLiteral("-I"), QStringLiteral(PELZWICK_SOURCE_DIR "/tools/report")});
    ASSERT_GT(texts.size(), 40u);  // lupdate saw the command's messages
    const QStringList untranslated = test::Untranslated(japanese, texts);
    EXPECT_TRUE(untranslated.isEmpty()) << untranslated.join(QLatin1Char('\n')).toStdString();
}

TEST(ReportTranslationTest, TheCheckedInTranslationIsFinishedAndKeepsEveryPlaceholder) {
    const QString ts = QStringLiteral(PELZWICK_SOURCE_DIR "/translations/pelzwick-report_ja.ts");
    EXPECT_FALSE(test::HasUnfinishedText(ts));
    const QStringList mismatched = test::MismatchedPlaceholders(test::ReadTsFile(ts));
    EXPECT_TRUE(mismatched.isEmpty()) << mismatched.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace pelzwick
