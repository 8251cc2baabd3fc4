// The lines of pelzwick-report's messages: names that are not UTF-8 survive
// the translated texts byte for byte, and arguments go in in one pass.
#include <gtest/gtest.h>

#include <string>

#include "report_text.h"

namespace pelzwick::report {
namespace {

TEST(ReportTextTest, EveryByteStringComesBackAsItWas) {
    const std::string cases[] = {
        "",
        "plain.pcap",
        "ja-\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.pcap",  // UTF-8 Japanese
        "emoji-\xf0\x9f\x93\x88",                                    // four bytes
        "latin1-\xe9t\xe9.pcap",                                     // not UTF-8
        "\xe3\x83",                                                  // cut inside a character
        "\xc0\xaf",                                                  // overlong '/'
        "\xed\xa0\x80",                                              // a surrogate written as UTF-8
        "\xf4\x90\x80\x80",                                          // past U+10FFFF
        "\x80\xff\xfe",                                              // stray bytes only
        "\xed\xb2\x80",                                              // U+DC80 itself written as UTF-8: refused too
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(Bytes(Arg(text)), text) << text;
    }
    // Valid UTF-8 reads as Qt reads it.
    EXPECT_EQ(Arg("ja-\xe3\x83\x95"), QString::fromUtf8("ja-\xe3\x83\x95"));
    EXPECT_EQ(Arg("emoji-\xf0\x9f\x93\x88"), QString::fromUtf8("emoji-\xf0\x9f\x93\x88"));
    // A byte that is not UTF-8 inside a translated text.
    const QString line = QStringLiteral("%1: ディレクトリがありません").arg(Arg("d\xe9.csv"));
    EXPECT_EQ(Bytes(line), "d\xe9.csv: \xe3\x83\x87\xe3\x82\xa3\xe3\x83\xac\xe3\x82\xaf\xe3\x83\x88\xe3\x83\xaa\xe3\x81\x8c"
                           "\xe3\x81\x82\xe3\x82\x8a\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93");
}

TEST(ReportTextTest, ArgumentsGoInInOnePass) {
    const auto fill = [](const char* text, const QStringList& arguments) {
        return FillArguments(QString::fromUtf8(text), arguments).toStdString();
    };
    EXPECT_EQ(fill("%1 requires %2", {"--a%2", "--b"}), "--a%2 requires --b");
    EXPECT_EQ(fill("%2 と %1", {"x", "y"}), "y と x");
    EXPECT_EQ(fill("%1 of %3", {"a", "b"}), "a of %3");  // no third argument
    EXPECT_EQ(fill("100% of %1%", {"n"}), "100% of n%");
    EXPECT_EQ(fill("%10 and %1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}), "j and a");
}

}  // namespace
}  // namespace pelzwick::report
