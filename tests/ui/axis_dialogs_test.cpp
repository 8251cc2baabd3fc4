/*
 * Drives the X axis and Y axis dialogs through their widgets and checks what they show, store and
 * post. The X axis tests put samples into a document, move the slider or send a redraw command,
 * and compare the window start in the shared view state with the slider and its labels. The Y axis
 * tests set the dialog's public fields, show it, edit its controls and accept it, then read the
 * fields back or look at the recorded error messages. In both, showing the dialog loads its
 * controls and accepting it writes them back.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "graph/y_axis_range.h"
#include "tools_fixture.h"
#include "ui/toolwindows/x_axis_dialog.h"
#include "ui/dialogs/y_axis_dialog.h"

namespace pelzwick::test {
namespace {

// Slider and window start count from opposite ends: the slider from the oldest sample, the start
// from the newest. With n samples the slider value is n - 1 - start, which the expected numbers in
// these tests follow.
class XAxisTest : public ::testing::Test {
protected:
    void AddSeconds(int count) {
        for (int i = 0; i < count; ++i) {
            // next carries on between calls, so later calls append seconds after the earlier ones,
            // as a growing live run does.
            h.doc.AddSample(CTrafficRecord(kDay + next++, 1000));
        }
    }
    // The time of sample `index` (0 = newest).
    QString TimeOf(int index) const {
        // After 1000 seconds next is 1000, so index 0 gives kDay + 999 and index 600 gives kDay +
        // 399.
        return QString::fromStdString(FormatTime(kDay + next - 1 - index, kDateTimeFormat));
    }

    // Must stay declared before the dialog, whose initializer takes the host from it; members are
    // also destroyed in reverse, so the harness outlives the dialog.
    ToolHarness h;
    CXAxisDialog dialog{h.Host()};
    int next = 0;
};

TEST_F(XAxisTest, BeforeAnyRunTheTemplateTextsStay) {
    dialog.ShowFromCommand();
    EXPECT_EQ(dialog.windowTitle(), "X軸描画設定");
    EXPECT_EQ(dialog.GetSlider()->minimum(), 0);
    EXPECT_EQ(dialog.GetSlider()->maximum(), 0);
    EXPECT_EQ(dialog.GetSlider()->pageStep(), 5);
    EXPECT_EQ(dialog.GetSlider()->singleStep(), 1);
    EXPECT_EQ(dialog.GetSlider()->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(dialog.GetOldestLabel()->text(), "XXXX/XX/XX XX:XX:XX");
    EXPECT_EQ(dialog.GetRightEdgeLabel()->text(), "XXXX/XX/XX XX:XX:XX");
    EXPECT_EQ(dialog.GetNewestLabel()->text(), "XXXX/XX/XX XX:XX:XX");
    dialog.hide();
}

TEST_F(XAxisTest, ActivationMapsTheSamplesOntoTheSlider) {
    AddSeconds(1000);
    dialog.ShowFromCommand();
    EXPECT_EQ(dialog.GetSlider()->maximum(), 999);
    EXPECT_EQ(dialog.GetSlider()->value(), 999);
    EXPECT_EQ(dialog.GetOldestLabel()->text(), TimeOf(999));
    EXPECT_EQ(dialog.GetNewestLabel()->text(), TimeOf(0));
    EXPECT_EQ(dialog.GetRightEdgeLabel()->text(), TimeOf(0));
    EXPECT_TRUE(h.Posted().empty());  // a refresh does not redraw the graph
    dialog.hide();
}

TEST_F(XAxisTest, DraggingStoresWindowStartAndRedrawsAtOnce) {
    AddSeconds(1000);
    dialog.ShowFromCommand();
    dialog.GetSlider()->setSliderPosition(399);  // a tracking drag
    // 999 - 399 = 600.
    EXPECT_EQ(h.state.GetWindowStart(), 600);
    EXPECT_EQ(dialog.GetRightEdgeLabel()->text(), TimeOf(600));
    EXPECT_EQ(h.Posted(), std::vector<int>{kCmdRedraw});

    QTest::keyClick(dialog.GetSlider(), Qt::Key_PageDown);  // any scroll stores
    // Computed from the slider instead of a fixed number, so the check does not depend on how far
    // or which way a page step goes.
    EXPECT_EQ(h.state.GetWindowStart(), 999 - dialog.GetSlider()->value());
    // Posted keeps the earlier command, so 2 means this scroll added exactly one redraw.
    EXPECT_EQ(h.Posted().size(), 2u);
    dialog.hide();
}

// Moved away from the right end, the view holds its seconds while a live
// run grows: the right edge stays on the same second, and so does the
// slider; at the right end both follow the newest second.
TEST_F(XAxisTest, LiveTicksHoldTheSecondsTheUserChose) {
    AddSeconds(1000);
    // The start goes together with the sample count it was chosen at, here 1000.
    h.state.SetWindowStart(600, 1000);
    dialog.ShowFromCommand();
    EXPECT_EQ(dialog.GetSlider()->value(), 399);
    // Taken before the run grows: TimeOf counts from the newest sample, so TimeOf(600) would name
    // a later second after each tick.
    const QString rightEdge = TimeOf(600);
    for (int tick = 1; tick <= 3; ++tick) {
        AddSeconds(1);
        // On the first tick there are 1001 samples: the maximum becomes 1000, the start 601, and
        // the slider stays at 1000 - 601 = 399.
        SendCommand(&dialog, kCmdRedraw, 0);
        EXPECT_EQ(dialog.GetSlider()->maximum(), 999 + tick);
        EXPECT_EQ(dialog.GetSlider()->value(), 399);
        EXPECT_EQ(dialog.GetRightEdgeLabel()->text(), rightEdge);
        EXPECT_EQ(dialog.GetNewestLabel()->text(), TimeOf(0));
        EXPECT_EQ(h.state.GetWindowStart(), 600 + tick);
    }
    // The dialog moved the start by itself on each tick, but only a scroll by the user may post a
    // redraw.
    EXPECT_TRUE(h.Posted().empty());

    h.state.SetWindowStart(0, h.doc.GetSampleCount());
    AddSeconds(1);
    SendCommand(&dialog, kCmdRedraw, 0);
    EXPECT_EQ(h.state.GetWindowStart(), 0);
    EXPECT_EQ(dialog.GetSlider()->value(), dialog.GetSlider()->maximum());
    EXPECT_EQ(dialog.GetRightEdgeLabel()->text(), TimeOf(0));
    dialog.hide();
}

TEST_F(XAxisTest, AWindowStartBeyondTheRunHoldsTheSliderAtItsEnd) {
    AddSeconds(10);
    h.state.SetWindowStart(600);  // left over from a longer run
    dialog.ShowFromCommand();
    // Ten samples give a maximum of 9, and 9 - 600 is negative, so the slider stops at its
    // minimum.
    EXPECT_EQ(dialog.GetSlider()->value(), 0);
    EXPECT_EQ(dialog.GetRightEdgeLabel()->text(), "XXXX/XX/XX XX:XX:XX");  // no such sample
    dialog.hide();
}

TEST_F(XAxisTest, CloseStoresTheSliderPosition) {
    AddSeconds(100);
    dialog.ShowFromCommand();
    h.state.SetWindowStart(5);  // the slider still says 0
    // Accepting stores from the slider, not from the state: it still stands at its maximum of 99,
    // and 99 - 99 = 0 replaces the 5.
    dialog.accept();
    EXPECT_EQ(h.state.GetWindowStart(), 0);
    EXPECT_FALSE(dialog.isVisible());
}

class YAxisTest : public ::testing::Test {
protected:
    YAxisTest() {
        // Rejected input is reported through this callback; recording it lets the tests check text
        // and title without a message box waiting for an answer.
        dialog.showInputError = [this](const QString& text, const QString& title) {
            messages.push_back(text);
            titles.push_back(title);
        };
    }
    void Open(std::int32_t autoScale, double maximum, double minimum) {
        // The fields must be set before show, which is when the dialog copies them into its
        // controls.
        dialog.autoScale = autoScale;
        dialog.maximum = maximum;
        dialog.minimum = minimum;
        dialog.show();
    }
    ~YAxisTest() override { dialog.hide(); }

    // Qt needs the application object to exist before any widget is built, and members are
    // initialized in the order they are declared.
    QApplication& app = App();  // before the dialog
    CYAxisDialog dialog;
    QStringList messages;
    QStringList titles;
};

TEST_F(YAxisTest, OpensFromTheDocumentsSettings) {
    Open(1, 1, 0);
    EXPECT_EQ(dialog.windowTitle(), "Y軸設定");
    EXPECT_TRUE(dialog.GetAutoBox()->isChecked());
    EXPECT_EQ(dialog.GetMaxEdit()->text(), "");
    EXPECT_EQ(dialog.GetMinEdit()->text(), "");
    EXPECT_TRUE(dialog.GetMaxEdit()->isReadOnly());
    EXPECT_TRUE(dialog.GetMinEdit()->isReadOnly());
    // The edits are empty here, which in manual mode would be rejected; with the box ticked they
    // are not judged, and 1 and 0 are stored.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.autoScale, 1);
    EXPECT_EQ(dialog.maximum, 1);
    EXPECT_EQ(dialog.minimum, 0);
}

TEST_F(YAxisTest, ManualRangeIsShownEditable) {
    Open(0, 5000, 1000);
    EXPECT_FALSE(dialog.GetAutoBox()->isChecked());
    EXPECT_EQ(dialog.GetMaxEdit()->text(), "5000");
    EXPECT_EQ(dialog.GetMinEdit()->text(), "1000");
    EXPECT_FALSE(dialog.GetMaxEdit()->isReadOnly());
    EXPECT_FALSE(dialog.GetMinEdit()->isReadOnly());
    dialog.GetAutoBox()->click();  // the read-only rule follows the box
    EXPECT_TRUE(dialog.GetMaxEdit()->isReadOnly());
    EXPECT_EQ(dialog.GetMaxEdit()->text(), "5000");
}

TEST_F(YAxisTest, InputsGiveStoredValuesOrTheMessage) {
    const char* const kYAxisNegativeMessage = "負の数を入力することはできません。";
    const char* const kYAxisOrderMessage = "最大値 > 最小値となるように入力してください。";
    const char* const kYAxisTooLargeMessage = "1000000000000000 以下の数値を入力してください。";
    struct Case {
        const char* minText;
        const char* maxText;
        // When a message is expected the two numbers below are not compared, so the rejected cases
        // just hold 0.
        const char* message;  // nullptr: accepted
        std::int64_t minimum;
        std::int64_t maximum;
    };
    // Text is read up to the first character that does not belong to a number, so 12abc gives 12,
    // while x and an empty text count as 0. That is why two empty edits fail the order rule: 0 is
    // not above 0. Twenty nines do not fit in 64 bits and must still get the too large message
    // instead of wrapping.
    const Case cases[] = {
        {"100", "101", nullptr, 100, 101},
        {"100", "100", kYAxisOrderMessage, 0, 0},
        {"", "", kYAxisOrderMessage, 0, 0},
        {"0", "12abc", nullptr, 0, 12},
        {" +5", "x", kYAxisOrderMessage, 0, 0},
        {"10", "-5", kYAxisNegativeMessage, 0, 0},  // negative comes first
        {"-1", "5", kYAxisNegativeMessage, 0, 0},
        {"0", "10000000000", nullptr, 0, 10000000000},
        {"0", "1000000000000001", kYAxisTooLargeMessage, 0, 0},
        {"0", "99999999999999999999", kYAxisTooLargeMessage, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minText) + " / " + c.maxText);
        messages.clear();
        titles.clear();
        Open(0, 1, 0);
        // The same dialog serves all cases, so an Accepted left from an earlier one must be
        // cleared first.
        dialog.setResult(0);
        // setText does not pass through the filter on typed keys, so signs and letters can reach
        // accept.
        dialog.GetMinEdit()->setText(QString::fromUtf8(c.minText));  // as pasted
        dialog.GetMaxEdit()->setText(QString::fromUtf8(c.maxText));
        dialog.accept();
        if (c.message == nullptr) {
            EXPECT_TRUE(messages.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.autoScale, 0);
            EXPECT_EQ(dialog.minimum, c.minimum);
            EXPECT_EQ(dialog.maximum, c.maximum);
        } else {
            // Stops the test here if nothing was recorded, since the next lines read element 0.
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages[0], QString::fromUtf8(c.message));
            EXPECT_EQ(titles[0], "入力エラー");
            EXPECT_TRUE(dialog.isVisible());  // stays open
            EXPECT_EQ(dialog.GetMaxEdit()->text(), QString::fromUtf8(c.maxText));
        }
        // A rejected case leaves the dialog open, and show does nothing on a visible window, so
        // without this the next Open would not load its values.
        dialog.hide();
    }
}

TEST_F(YAxisTest, TickingTheBoxAfterTypingStoresTheAutomaticScale) {
    Open(0, 5000, 1000);
    dialog.GetMaxEdit()->setText("9");
    dialog.GetAutoBox()->click();
    // Read as a manual range, 9 would be below the minimum of 1000 and bring up the order message;
    // the ticked box makes accept pass over both texts.
    dialog.accept();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(dialog.autoScale, 1);
    EXPECT_EQ(dialog.maximum, 1);
    EXPECT_EQ(dialog.minimum, 0);
}

TEST_F(YAxisTest, TypingTakesDigitsAndTheDecimalPointOnly) {
    Open(0, 1, 0);
    // Open wrote the minimum 0 into this edit, and it would otherwise remain in the typed text.
    dialog.GetMinEdit()->clear();
    // The minus sign, the letter and the space are dropped one by one, and the rest joins up to
    // 12.3.
    QTest::keyClicks(dialog.GetMinEdit(), "1-2a .3");
    EXPECT_EQ(dialog.GetMinEdit()->text(), "12.3");
}

// The labels name the graph mode's unit; a range below 1 ms is kept and
// shown again as typed.
TEST_F(YAxisTest, NamesTheUnitAndTakesDecimals) {
    dialog.SetUnit("ms");
    Open(0, 0.8, 0.25);
    EXPECT_EQ(dialog.GetMaxEdit()->text(), "0.8");
    EXPECT_EQ(dialog.GetMinEdit()->text(), "0.25");
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    QStringList texts;
    for (const QLabel* label : labels) texts << label->text();
    EXPECT_TRUE(texts.contains("最小値[ms]")) << texts.join(',').toStdString();
    EXPECT_TRUE(texts.contains("最大値[ms]"));
    // Both ends are now below 1; cut to whole numbers they would both be 0 and fail the order
    // rule.
    dialog.GetMaxEdit()->setText("0.6");
    dialog.accept();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_DOUBLE_EQ(dialog.maximum, 0.6);
    EXPECT_DOUBLE_EQ(dialog.minimum, 0.25);
}

}  // namespace
}  // namespace pelzwick::test
