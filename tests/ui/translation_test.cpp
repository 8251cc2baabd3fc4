// The English translation: every text lupdate finds in today's sources has a
// finished translation in the .qm built into the program, and the main
// window built under it reads in English.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTranslator>

#include <algorithm>
#include <iterator>
#include <vector>

#include "graph/graph_renderer.h"
#include "ui/dialogs/capture_start_dialog.h"
#include "ui/dialogs/file_load_dialog.h"
#include "ui/dialogs/wait_dialog.h"
#include "ui/dialogs/y_axis_dialog.h"
#include "ui/shell/commands.h"
#include "ui/shell/language.h"
#include "ui/shell/main_frame.h"
#include "ui/shell/pelzwick_app.h"
#include "translation_support.h"
#include "ui/widgets/refusal_box.h"
#include "store/document.h"
#include "ui/toolwindows/x_axis_dialog.h"

namespace pelzwick {
namespace {

// The first call builds the application, and later calls return the same object. QApplication
// keeps references to argc and argv, so these are statics that live as long as it does. The object
// is created with new and never deleted, so no destructor of it runs at exit, whatever the order
// in which other statics go.
QApplication& App() {
    static int argc = 1;
    static char name[] = "translation_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// SetUp makes sure the application exists before a test builds a translator or a widget. TearDown
// takes the language out again even when an ASSERT has left the test early, so the next test
// doesn't start under a leftover translation.
class TranslationTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    void TearDown() override { RemoveLanguage(); }
};

// Compares two independent sources: the strings lupdate extracts now and the .qm read from the
// program's resources. A text added to the code without a rebuilt translation therefore shows up
// here.
TEST_F(TranslationTest, EveryTextOfTheSourcesHasAnEnglishTranslation) {
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/pelzwick_en.qm")));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The alias option adds PELZWICK_TEXT to the macros lupdate treats like QT_TRANSLATE_NOOP.
    // Without it, texts marked with that macro would be missing from the extraction and would go
    // unchecked.
    const std::vector<test::SourceText> texts =
        test::ExtractTexts(dir, QStringLiteral(PELZWICK_TRANSLATED_SOURCES_FILE),
                           {QStringLiteral("-tr-function-alias"), QStringLiteral("QT_TRANSLATE_NOOP+=PELZWICK_TEXT")});
    // An empty extraction would have nothing untranslated in it, and the check below would pass
    // without having tested a thing.
    ASSERT_GT(texts.size(), 100u);  // lupdate saw the interface
    const QStringList untranslated = test::Untranslated(english, texts);
    EXPECT_TRUE(untranslated.isEmpty()) << untranslated.join(QLatin1Char('\n')).toStdString();
}

// Works on the .ts file in the source tree, not on the built .qm. A translation can be finished
// and still lose a placeholder, in which case the value meant for it would not appear in the text,
// so the two are checked separately.
TEST_F(TranslationTest, TheCheckedInTranslationIsFinishedAndKeepsEveryPlaceholder) {
    const QString ts = QStringLiteral(PELZWICK_SOURCE_DIR "/translations/pelzwick_en.ts");
    EXPECT_FALSE(test::HasUnfinishedText(ts));
    const QStringList mismatched = test::MismatchedPlaceholders(test::ReadTsFile(ts));
    EXPECT_TRUE(mismatched.isEmpty()) << mismatched.join(QLatin1Char('\n')).toStdString();
}

// Titles come in menu bar order with their & mnemonics, so a comparison with the result also
// covers the order of the menus and their shortcut letters.
QStringList MenuTitles(const CMainFrame& frame) {
    QStringList titles;
    for (QAction* action : frame.menuBar()->actions()) {
        titles << action->text();
    }
    return titles;
}

// Goes from English straight to Japanese without removing the first language, so it also covers
// replacing one installed language by another.
TEST_F(TranslationTest, TheMainWindowReadsInTheInstalledLanguage) {
    ASSERT_EQ(InstallLanguage(UiLanguage::English), UiLanguage::English);
    {
        // The frame is built after the language is installed and destroyed at the end of this
        // block, so the Japanese half starts with a new window and not with one whose texts were
        // set under English.
        CMainFrame frame;
        EXPECT_EQ(MenuTitles(frame), (QStringList{QStringLiteral("&File"), QStringLiteral("&View"),
                                                  QStringLiteral("&Capture"), QStringLiteral("&Help")}));
        EXPECT_EQ(frame.GetAction(kCmdFileOpen)->text(), QStringLiteral("Open File"));
        EXPECT_EQ(frame.GetAction(kCmdModeChecksum)->text(), QStringLiteral("Checksum Errors"));
        EXPECT_EQ(frame.GetAction(kCmdModeRtp)->text(), QStringLiteral("RTP Packet Loss"));
        // Looked up by object name, because the title is itself translated and would differ
        // between languages.
        auto* language = frame.findChild<QMenu*>(QStringLiteral("languageMenu"));
        ASSERT_NE(language, nullptr);
        EXPECT_EQ(language->title(), QStringLiteral("&Language"));
    }
    EXPECT_EQ(CurrentGraphTexts().jitterHint, "To show RTP jitter, turn on the RTP packet loss check.");

    ASSERT_EQ(InstallLanguage(UiLanguage::Japanese), UiLanguage::Japanese);
    CMainFrame frame;
    EXPECT_EQ(MenuTitles(frame), (QStringList{QStringLiteral("ファイル(&F)"), QStringLiteral("表示(&V)"),
                                              QStringLiteral("キャプチャー(&C)"), QStringLiteral("ヘルプ(&H)")}));
    // Under Japanese the text must equal the constant in the source, while the English half
    // compares with a literal translation.
    EXPECT_EQ(CurrentGraphTexts().jitterHint, kJitterHint);
}

// The X-axis window's caption and times, in either language, with a run's
// times in place of the template texts.
TEST_F(TranslationTest, TheXAxisWindowShowsEveryLabelWhole) {
    for (const UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
        ASSERT_EQ(InstallLanguage(language), language);
        CMainFrame frame;
        // Thirty records one second apart, from 1700000000 to 1700000029, give the window a real
        // time span to label.
        for (int i = 0; i < 30; ++i) {
            frame.GetDocument().AddSample(CTrafficRecord(1'700'000'000 + i, 1000));
        }
        frame.InitialUpdate();
        frame.show();
        ASSERT_TRUE(frame.ExecuteCommand(kCmdShowXAxis));
        // The new texts' layout request, then the resize it asks for.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
        QWidget* window = frame.xAxisDialog;
        ASSERT_TRUE(window->isVisible());
        // Visibility is asserted first, since a hidden window need not have been laid out, and its
        // label widths would then say nothing.
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            SCOPED_TRACE(label->text().toStdString());
            // The size hint of a label is the room its text asks for; a narrower label would cut
            // the text off. The hint depends on the text, so a longer translation raises the bar
            // by itself.
            EXPECT_GE(label->width(), label->sizeHint().width());
        }
        EXPECT_GE(window->width(), window->minimumSizeHint().width());
        window->hide();
        RemoveLanguage();
    }
}

// Every text a window and its children show that still holds Japanese.
QStringList JapaneseTexts(const QWidget& window) {
    QStringList found;
    // Adds a text at most once, at its first matching character. The ranges take in kana, the
    // common ideographs, Japanese punctuation and the full-width and half-width forms. Entries
    // have the form "where: text", and NoWindowShowsJapaneseUnderEnglish relies on the ": " when
    // it filters out the language menu's entry.
    auto check = [&found](const QString& where, const QString& text) {
        for (const QChar c : text) {
            if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9fff) || (c.unicode() >= 0xff00 && c.unicode() <= 0xffef)) {
                found << where + QStringLiteral(": ") + text;
                return;
            }
        }
    };
    check(QStringLiteral("title"), window.windowTitle());
    // findChildren leaves out the widget it is called on, so the window is put in first. Hidden
    // children are included, as nothing here asks for visibility.
    QList<const QWidget*> widgets{&window};
    for (const QWidget* child : window.findChildren<QWidget*>()) {
        widgets << child;
    }
    for (const QWidget* widget : widgets) {
        const QString name = QString::fromLatin1(widget->metaObject()->className());
        check(name + QStringLiteral(" tooltip"), widget->toolTip());
        if (auto* label = qobject_cast<const QLabel*>(widget)) {
            check(name, label->text());
        } else if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            check(name, button->text());
        } else if (auto* group = qobject_cast<const QGroupBox*>(widget)) {
            check(name, group->title());
        } else if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
            // The placeholder is a text of the interface, while the content of the field may be
            // user data and is not looked at.
            check(name, edit->placeholderText());
        } else if (auto* menu = qobject_cast<const QMenu*>(widget)) {
            check(name, menu->title());
        } else if (auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
            // A view may have no model; the null check in both loop conditions then skips the
            // loops. Rows are read at the top level and in column 0.
            const QAbstractItemModel* model = view->model();
            for (int column = 0; model != nullptr && column < model->columnCount(); ++column) {
                check(name, model->headerData(column, Qt::Horizontal).toString());
            }
            for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
                check(name, model->data(model->index(row, 0)).toString());
            }
            if (auto* tree = qobject_cast<const QTreeWidget*>(widget)) {
                check(name, tree->headerItem()->text(0));
            }
        }
        // The entries of a menu are actions of the QMenu widget, so this reaches them too. An
        // action without its own tooltip returns one derived from its text, so one Japanese entry
        // can be reported twice under different labels.
        for (QAction* action : widget->actions()) {
            check(name + QStringLiteral(" action"), action->text());
            check(name + QStringLiteral(" action tooltip"), action->toolTip());
        }
    }
    return found;
}

TEST_F(TranslationTest, NoWindowShowsJapaneseUnderEnglish) {
    ASSERT_EQ(InstallLanguage(UiLanguage::English), UiLanguage::English);
    CMainFrame frame;
    frame.InitialUpdate();
    QStringList found;
    // The frame is scanned again after each mode, because a switch can change the texts it shows.
    for (int mode : {kCmdModeTraffic, kCmdModeChecksum, kCmdModeRtp, kCmdModeJitter}) {
        frame.ExecuteCommand(mode);
        found << JapaneseTexts(frame);
    }
    for (int window : {kCmdShowCaptureData, kCmdShowCheckSum, kCmdShowRtpCheck, kCmdShowXAxis, kCmdShowRtpStreams}) {
        frame.ExecuteCommand(window);
    }
    // The list includes hidden top-level widgets and the frame itself, which was already scanned
    // above; removeDuplicates below folds the repeats.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        found << JapaneseTexts(*top);
    }
    // These dialogs are built but never shown, so what is checked are the texts they hold after
    // construction. The capture dialog gets an empty interface list.
    CYAxisDialog yAxis;
    CCaptureStartDialog capture(std::vector<InterfaceEntry>{}, nullptr);
    CFileLoadDialog load;
    CWaitDialog wait;
    // The element type is spelled out because the four addresses have different types, from which
    // no common one could be deduced.
    for (const QWidget* dialog : std::initializer_list<const QWidget*>{&yAxis, &capture, &load, &wait}) {
        found << JapaneseTexts(*dialog);
    }
    found.removeDuplicates();
    // The language menu names Japanese in Japanese.
    found.removeIf([](const QString& text) { return text.endsWith(QStringLiteral(": 日本語")); });
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// Uses the same ranges as the check in JapaneseTexts; a change to one belongs in the other as
// well.
bool HasJapanese(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff) || (c.unicode() >= 0xff00 && c.unicode() <= 0xffef);
    });
}

// Every kind of refusal has its box: the Japanese texts exactly as the
// program has always shown them, and an English text under English.
TEST_F(TranslationTest, EveryRefusalKindHasItsBoxInBothLanguages) {
    // One expected box. Text and title are the Japanese ones; for English the test asks for a
    // non-empty text without Japanese and the same icon.
    struct Case {
        RefusalKind kind;
        const char* text;
        const char* title;
        QMessageBox::Icon icon;
        bool ownedByView;
    };
    constexpr auto W = QMessageBox::Warning;
    constexpr auto C = QMessageBox::Critical;
    constexpr auto N = QMessageBox::NoIcon;
    const Case cases[] = {
        {RefusalKind::FileOpenFailed, "ファイルを開けませんでした。\n/tmp/a.pcap: why", "Pelzwick", W, false},
        {RefusalKind::FileFormatUnsupported, "ファイルのフォーマットが対応していません。\n/tmp/a.pcap: why", "Pelzwick", W,
         false},
        {RefusalKind::LoadFilterRefused, "フィルターの書き方が間違っています。\n/tmp/a.pcap: why", "Pelzwick NG", N, false},
        {RefusalKind::LoadOutOfMemory, "メモリが足りなくなったため、12 フレームで読み込みを止めました。", "Pelzwick Error",
         C, false},
        {RefusalKind::LoadCutShort, "ファイルは途中で終わっています。読み込めた 12 フレームを表示します。\nwhy",
         "Pelzwick Error", W, false},
        {RefusalKind::LoadFewerThreads, "スレッドを必要なだけ起動できなかったため、12 個のスレッドで読み込みました。\nwhy",
         "Pelzwick", W, false},
        {RefusalKind::CaptureOpenFailed, "キャプチャーに失敗しました。\nwhy", "Pelzwick Error", C, false},
        {RefusalKind::CaptureReadFailed, "キャプチャーに失敗しました。\n/tmp/a.pcap: why", "Pelzwick Error", C, true},
        {RefusalKind::CaptureFilterNotCompiled, "フィルターの書き方が間違っています。\n/tmp/a.pcap: why", "Pelzwick NG", N,
         false},
        {RefusalKind::CaptureFilterNotSet, "フィルターの書き方が間違っています。\n/tmp/a.pcap: why", "Pelzwick NG", N, false},
        {RefusalKind::SaveFileNotCreated, "指定したファイルに保存することはできません。\nwhy", "ファイル保存 NG", C, true},
        {RefusalKind::SaveFileWriteFailed, "指定したファイルに保存することはできません。\nwhy", "ファイル保存 NG", C, true},
        {RefusalKind::CaptureOutOfMemory,
         "メモリが足りなくなったため、キャプチャーを止めました。それまでのデータは残っています。", "Pelzwick Error", C, true},
        {RefusalKind::SourceEndpointRefused, "送信元アドレスとポート番号に値を入力してください。", "Pelzwick NG", N, false},
        {RefusalKind::DestinationEndpointRefused, "送信先アドレスとポート番号に値を入力してください。", "Pelzwick NG", N,
         false},
        {RefusalKind::SourcePortOutOfRange, "送信元ポート番号には 1 から 65535 までの整数を入力してください。\nwhy",
         "Pelzwick NG", N, false},
        {RefusalKind::DestinationPortOutOfRange, "送信先ポート番号には 1 から 65535 までの整数を入力してください。\nwhy",
         "Pelzwick NG", N, false},
        {RefusalKind::EndpointAddressRefused, "why", "Pelzwick NG", N, false},
        {RefusalKind::ClockRateOutOfRange,
         "動的ペイロードタイプのクロックレートには1から100000000までの数値を入力してください。", "Pelzwick NG", N, false},
        {RefusalKind::SsrcMalformed, "SSRCは16進数8桁以内で入力してください。", "Pelzwick NG", N, false},
        {RefusalKind::SsrcWithoutStream, "SSRCを指定する場合は、送信元か送信先のアドレスとポート番号を入力してください。",
         "Pelzwick NG", N, false},
        {RefusalKind::FilterNotCompiled, "フィルターの書き方が間違っています。\n/tmp/a.pcap: why", "Pelzwick NG", N, false},
        {RefusalKind::YAxisNegative, "負の数を入力することはできません。", "入力エラー", N, false},
        {RefusalKind::YAxisTooLarge, "1000000000000000 以下の数値を入力してください。", "入力エラー", N, false},
        {RefusalKind::YAxisOrder, "最大値 > 最小値となるように入力してください。", "入力エラー", N, false},
    };
    // The loop runs over the program's list of kinds and not over the table, so a kind added there
    // without a row fails instead of being passed over. The order of the rows doesn't matter.
    for (const RefusalKind kind : kAllRefusalKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto c = std::find_if(std::begin(cases), std::end(cases), [kind](const Case& x) { return x.kind == kind; });
        // Has to be an ASSERT, since c is dereferenced below.
        ASSERT_NE(c, std::end(cases)) << "a kind without its Japanese box in this table";
        // The same path, count and detail go to each kind, and the row shows which of them its
        // text uses. LoadCutShort, for example, shows 12 and "why", FileOpenFailed shows the path
        // and "why", and YAxisNegative shows none.
        const Refusal refusal{kind, "/tmp/a.pcap", 12, "why"};

        ASSERT_EQ(InstallLanguage(UiLanguage::Japanese), UiLanguage::Japanese);
        // Described after the language is installed; the same refusal is described again under
        // English below.
        const RefusalBox japanese = DescribeRefusal(refusal);
        EXPECT_EQ(japanese.text, QString::fromUtf8(c->text));
        EXPECT_EQ(japanese.title, QString::fromUtf8(c->title));
        EXPECT_EQ(japanese.icon, c->icon);
        EXPECT_EQ(japanese.ownedByView, c->ownedByView);

        ASSERT_EQ(InstallLanguage(UiLanguage::English), UiLanguage::English);
        const RefusalBox english = DescribeRefusal(refusal);
        // An empty text would pass the check for Japanese, so emptiness is ruled out separately.
        EXPECT_FALSE(english.text.isEmpty());
        EXPECT_FALSE(HasJapanese(english.text)) << english.text.toStdString();
        EXPECT_FALSE(HasJapanese(english.title)) << english.title.toStdString();
        EXPECT_EQ(english.icon, c->icon);
        RemoveLanguage();
    }
}

// A refused --rtp-dst is said in the interface's language and names what is
// wrong with it: the port's range.
TEST_F(TranslationTest, ARefusedOptionIsSaidInTheInterfacesLanguage) {
    const QByteArray saved = qgetenv("PELZWICK_LANG");
    const struct {
        const char* language;
        const char* words;
    } cases[] = {
        {"en", "Enter a destination port from 1 to 65535.\n70000"},
        {"ja", "送信先ポート番号には 1 から 65535 までの整数を入力してください。\n70000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Set before the application object is created and initialized, so that the start itself
        // runs under this language.
        qputenv("PELZWICK_LANG", c.language);
        CPelzwickApp app;
        ::testing::internal::CaptureStderr();
        // Port 70000 lies above 65535, so the start must fail and the message must repeat the
        // number.
        EXPECT_FALSE(app.InitInstance({QStringLiteral("pelzwick"), QStringLiteral("--load"), QStringLiteral("a.pcap"),
                                       QStringLiteral("--rtp-dst"), QStringLiteral("10.0.0.2:70000")}));
        // Ends the capture, which has to happen before the next round starts another; googletest
        // allows one stderr capture at a time.
        const QString error = QString::fromLocal8Bit(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(app.GetStartFailureCode(), 2);
        // Looks for the words within the output, so other lines on stderr don't make the test
        // fail.
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.words))) << error.toStdString();
        app.ExitInstance(app.GetStartFailureCode());
    }
    qputenv("PELZWICK_LANG", saved);
}

TEST_F(TranslationTest, TheEnvironmentOverridesTheChoiceOfTheMenu) {
    const QByteArray saved = qgetenv("PELZWICK_LANG");
    // The first two rows set the variable against the menu's setting, and the variable wins. With
    // an empty variable the setting decides, so "" and "ja" give Japanese.
    const struct {
        const char* environment;
        const char* setting;
        UiLanguage expected;
    } cases[] = {
        {"ja", "en", UiLanguage::Japanese},
        {"en", "ja", UiLanguage::English},
        {"", "en", UiLanguage::English},
        {"", "ja", UiLanguage::Japanese},
        {"fr", "en", UiLanguage::English},  // not a language of the program: the next rule decides
    };
    for (const auto& c : cases) {
        qputenv("PELZWICK_LANG", c.environment);
        EXPECT_EQ(ChooseLanguage(QString::fromLatin1(c.setting)), c.expected) << c.environment << "/" << c.setting;
    }
    // If the variable was unset, saved is empty and this leaves it set but empty, which the rows
    // above show to count as no choice.
    qputenv("PELZWICK_LANG", saved);
}

}  // namespace
}  // namespace pelzwick
