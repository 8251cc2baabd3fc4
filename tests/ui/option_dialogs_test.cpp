// The capture start and file load dialogs: enabling rules of the stream
// selector, the OK checks and what they return, the save-file test.
#include <gtest/gtest.h>

#include <netdb.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ui/dialogs/capture_start_dialog.h"
#include "ui/dialogs_fixture.h"
#include "ui/dialogs/file_load_dialog.h"
#include "ui/widgets/ipv4_address_edit.h"
#include "ui/dialogs/stream_selector.h"
#include "ui/dialogs/wait_dialog.h"
#include "ui/shell/option_settings.h"

namespace pelzwick {
namespace {

using testing::DialogsApp;
using testing::RecordedBoxes;
using testing::RecordedQuestions;

const QString kSourceMessage = QStringLiteral("送信元アドレスとポート番号に値を入力してください。");
const QString kDestinationMessage = QStringLiteral("送信先アドレスとポート番号に値を入力してください。");
// Title of the boxes that refuse an input at OK. The save-file refusal has a title of its own,
// which lets a test tell the two checks apart.
const QString kNg = QStringLiteral("Pelzwick NG");

// A fixed list, so the tests do not depend on the machine's network cards. The second entry has no
// description and makes the dialog fall back to the name.
std::vector<InterfaceEntry> TwoInterfaces() {
    return {{"eth0", "Intel Ethernet"}, {"lo", ""}};
}

// The selector's controls by the names the dialogs give them (their ids).
std::map<std::string, QAbstractButton*> Buttons(const CStreamSelector& s) {
    // The ids are the keys used by the clicks and checked lists of the enabling cases. Only
    // controls that can be clicked are here; the edits appear in EnabledSelectorControls.
    return {{"1040", s.ChecksumBox()},
            {"1008", s.RtpBox()},
            {"1023", s.SideRadio(StreamSide::Source)},
            {"1024", s.SideRadio(StreamSide::Destination)},
            {"1030", s.KindRadio(StreamSide::Source, AddressKind::IPv4)},
            {"1032", s.KindRadio(StreamSide::Source, AddressKind::IPv6)},
            {"1035", s.KindRadio(StreamSide::Destination, AddressKind::IPv4)},
            {"1033", s.KindRadio(StreamSide::Destination, AddressKind::IPv6)}};
}

// Returns the ids of the enabled side, kind, address and port controls. The checksum and RTP boxes
// are left out of the map, so a case's enabled set does not list them.
std::set<std::string> EnabledSelectorControls(const CStreamSelector& s) {
    const std::map<std::string, QWidget*> controls{
        {"1023", s.SideRadio(StreamSide::Source)},
        {"1024", s.SideRadio(StreamSide::Destination)},
        {"1030", s.KindRadio(StreamSide::Source, AddressKind::IPv4)},
        {"1032", s.KindRadio(StreamSide::Source, AddressKind::IPv6)},
        {"1019", s.Ipv4Edit(StreamSide::Source)},
        {"1031", s.Ipv6Edit(StreamSide::Source)},
        {"1020", s.PortEdit(StreamSide::Source)},
        {"1035", s.KindRadio(StreamSide::Destination, AddressKind::IPv4)},
        {"1033", s.KindRadio(StreamSide::Destination, AddressKind::IPv6)},
        {"1021", s.Ipv4Edit(StreamSide::Destination)},
        {"1034", s.Ipv6Edit(StreamSide::Destination)},
        {"1022", s.PortEdit(StreamSide::Destination)}};
    std::set<std::string> enabled;
    for (const auto& [id, widget] : controls) {
        if (widget->isEnabled()) {
            enabled.insert(id);
        }
    }
    return enabled;
}

// One row of the enabling table: a click sequence on a new dialog and the state it has to end in.
struct EnablingCase {
    const char* name;
    // Button ids, clicked in this order. The order counts, because a radio that is still disabled
    // ignores its click.
    std::vector<std::string> clicks;
    // The complete set: it is compared for equality, so a control that is enabled without being
    // listed fails the case as well.
    std::set<std::string> enabled;
    bool checksum;
    bool rtp;
    std::set<std::string> checked;  // radios that must be selected afterwards
};

// Example, "destination kind survives a side switch": 1008 turns RTP on, 1024 picks the
// destination, 1033 its IPv6 kind, 1023 goes back to the source and 1024 returns. The IPv6 edit
// 1034 is then enabled and the IPv4 edit 1021 is not, while the source still has its own kind
// 1030.
const std::vector<EnablingCase> kEnablingCases = {
    {"opening", {}, {}, false, false, {"1023", "1030", "1035"}},
    {"rtp on turns checksum on", {"1008"}, {"1023", "1024", "1030", "1032", "1019", "1020"}, true, true, {}},
    {"checksum off turns rtp off", {"1008", "1040"}, {}, false, false, {}},
    {"rtp off keeps checksum", {"1008", "1008"}, {}, true, false, {}},
    {"checksum alone enables nothing", {"1040"}, {}, true, false, {}},
    {"destination side", {"1008", "1024"}, {"1023", "1024", "1035", "1033", "1021", "1022"}, true, true, {"1024"}},
    {"source IPv6", {"1008", "1032"}, {"1023", "1024", "1030", "1032", "1031", "1020"}, true, true, {"1032"}},
    {"destination kind survives a side switch",
     {"1008", "1024", "1033", "1023", "1024"},
     {"1023", "1024", "1035", "1033", "1034", "1022"},
     true,
     true,
     {"1024", "1033", "1030"}},
    {"choices survive rtp off and on",
     {"1008", "1024", "1033", "1008", "1008"},
     {"1023", "1024", "1035", "1033", "1034", "1022"},
     true,
     true,
     {"1024", "1033"}},
    {"rtp off disables an IPv6 edit", {"1008", "1032", "1008"}, {}, true, false, {"1032"}},
    {"back to source disables the destination IPv6 edit",
     {"1008", "1024", "1033", "1023"},
     {"1023", "1024", "1030", "1032", "1019", "1020"},
     true,
     true,
     {"1023", "1033"}},
    {"disabled radios ignore clicks", {"1024", "1033"}, {}, false, false, {"1023", "1035"}},
};

// Lets the typed tests build either dialog by its type. The general form has no body, so a dialog
// type without a specialization fails at link time.
template <typename Dialog>
std::unique_ptr<Dialog> MakeDialog();
template <>
std::unique_ptr<CCaptureStartDialog> MakeDialog() {
    return std::make_unique<CCaptureStartDialog>(TwoInterfaces(), nullptr);
}
template <>
std::unique_ptr<CFileLoadDialog> MakeDialog() {
    return std::make_unique<CFileLoadDialog>(nullptr);
}

// Base of the tests that hold for both dialogs. DialogsApp runs once per type, before the first
// widget is made.
template <typename Dialog>
class OptionDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DialogsApp(); }
};
using DialogTypes = ::testing::Types<CCaptureStartDialog, CFileLoadDialog>;
// Each TYPED_TEST below is compiled and run once per dialog type, so both dialogs have to offer
// the accessors used there, such as Selector, FilterEdit and OkButton.
TYPED_TEST_SUITE(OptionDialogTest, DialogTypes);

TYPED_TEST(OptionDialogTest, EnablingRules) {
    for (const EnablingCase& c : kEnablingCases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, so the clicks of one case leave nothing behind for the next.
        auto dialog = MakeDialog<TypeParam>();
        dialog->show();
        const CStreamSelector& selector = *dialog->Selector();
        auto buttons = Buttons(selector);
        for (const std::string& id : c.clicks) {
            // click() does nothing on a disabled button, which the case "disabled radios ignore
            // clicks" relies on. An id missing from the map makes at() throw.
            buttons.at(id)->click();
        }
        EXPECT_EQ(EnabledSelectorControls(selector), c.enabled);
        EXPECT_EQ(selector.ChecksumBox()->isChecked(), c.checksum);
        EXPECT_EQ(selector.RtpBox()->isChecked(), c.rtp);
        for (const std::string& id : c.checked) {
            EXPECT_TRUE(buttons.at(id)->isChecked()) << id;
        }
        // Each pair keeps exactly one member selected.
        EXPECT_NE(buttons.at("1023")->isChecked(), buttons.at("1024")->isChecked());
        EXPECT_NE(buttons.at("1030")->isChecked(), buttons.at("1032")->isChecked());
        EXPECT_NE(buttons.at("1035")->isChecked(), buttons.at("1033")->isChecked());
    }
}

// What the user types into the selector before pressing OK.
struct StreamInput {
    // The defaults describe an RTP check of an IPv4 source, so a case names just what differs.
    // Designated initializers have to keep the order of these members.
    bool rtp = true;
    StreamSide side = StreamSide::Source;
    AddressKind kind = AddressKind::IPv4;
    const char* ipv4 = "";  // dotted, typed into the address field
    const char* ipv6 = "";
    const char* port = "";
};

struct OkCase {
    const char* name;
    StreamInput input;
    // Refused: the message (null = accepted). resolverText: the file load
    // dialog shows the resolver's text instead.
    const char* message;
    bool resolverText;
    // From here on the expected results, compared for accepted cases alone; refused rows carry
    // zeros. The family is 2 in the IPv4 rows, 23 in the IPv6 rows and 0 with RTP off.
    std::int32_t family;
    // Always 16 bytes. An IPv4 address takes the first four and the rest stay zero, as in
    // kTen0002.
    std::array<std::uint8_t, 16> address;
    std::uint16_t port;
};

constexpr std::array<std::uint8_t, 16> kZero{};
constexpr std::array<std::uint8_t, 16> kTen0002{10, 0, 0, 2};
constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The ports are chosen around the 16-bit limit. 70540 - 65536 = 5004, so a port cut down to 16
// bits would pass as the valid 5004; the row demands a refusal that quotes the typed number. The
// rows with a missing port or address field expect the message of the chosen side instead.
const std::vector<OkCase> kOkCases = {
    {"rtp off ignores the selector",
     {.rtp = false, .ipv4 = "1.2", .ipv6 = "nonsense", .port = "x"},
     nullptr, false, 0, kZero, 0},
    {"source IPv4", {.ipv4 = "10.0.0.2", .port = "5004"}, nullptr, false, 2, kTen0002, 5004},
    {"port above 65535", {.ipv4 = "10.0.0.2", .port = "65536"}, "送信元ポート番号には 1 から 65535 までの整数を入力してください。\n65536", false, 0, kZero, 0},
    {"port 70540 is not 5004", {.ipv4 = "10.0.0.2", .port = "70540"}, "送信元ポート番号には 1 から 65535 までの整数を入力してください。\n70540", false, 0, kZero, 0},
    {"destination port 70000",
     {.side = StreamSide::Destination, .ipv4 = "10.0.0.2", .port = "70000"},
     "送信先ポート番号には 1 から 65535 までの整数を入力してください。\n70000", false, 0, kZero, 0},
    {"IPv6 port 70000",
     {.kind = AddressKind::IPv6, .ipv6 = "::1", .port = "70000"},
     "送信元ポート番号には 1 から 65535 までの整数を入力してください。\n70000", false, 0, kZero, 0},
    {"empty port", {.ipv4 = "10.0.0.2"}, "送信元アドレスとポート番号に値を入力してください。", false, 0, kZero, 0},
    {"three of four fields", {.ipv4 = "10.0.0", .port = "5004"}, "送信元アドレスとポート番号に値を入力してください。", false, 0, kZero, 0},
    {"destination IPv4",
     {.side = StreamSide::Destination, .ipv4 = "10.0.0.2", .port = "5004"},
     nullptr, false, 2, kTen0002, 5004},
    {"destination incomplete",
     {.side = StreamSide::Destination, .ipv4 = "10", .port = "5004"},
     "送信先アドレスとポート番号に値を入力してください。", false, 0, kZero, 0},
    {"destination IPv6 loopback",
     {.side = StreamSide::Destination, .kind = AddressKind::IPv6, .ipv6 = "::1", .port = "6004"},
     nullptr, false, 23, kLoopback6, 6004},
    {"host name is not numeric",
     {.kind = AddressKind::IPv6, .ipv6 = "localhost", .port = "5004"},
     "送信元アドレスとポート番号に値を入力してください。", true, 0, kZero, 0},
    {"IPv6 with port 0",
     {.kind = AddressKind::IPv6, .ipv6 = "2001:db8::1", .port = "0"},
     "送信元ポート番号には 1 から 65535 までの整数を入力してください。\n0", false, 0, kZero, 0},
    {"IPv4 address on the unused side is ignored",
     {.kind = AddressKind::IPv6, .ipv4 = "1.2.3.4", .ipv6 = "::1", .port = "9"},
     nullptr, false, 23, kLoopback6, 9},
};

// Types into the address field as a user would: each key goes to the field
// that has the focus, which moves on at '.' and after a third digit.
void TypeAddress(CIpv4AddressEdit& edit, const QString& text) {
    // Typing starts in the first field whatever had the focus before.
    edit.Field(0)->setFocus();
    for (QChar c : text) {
        QWidget* target = edit.window()->focusWidget();
        if (target == nullptr || !edit.isAncestorOf(target)) {
            // If the focus is missing or lies outside the control, the key goes to the first field
            // instead of to some other widget of the window.
            target = edit.Field(0);
        }
        QTest::keyClick(target, c.toLatin1());
    }
}

// Fills the selector by clicks and keys, so the enabling rules apply as they do for a user. Both
// dialogs can be passed, as nothing but Selector() is needed.
template <typename Dialog>
void TypeInput(Dialog& dialog, const StreamInput& in) {
    CStreamSelector& s = *dialog.Selector();
    // The order is fixed by the enabling rules: the radios are disabled until RTP is on, and the
    // kind radios of a side are enabled only while that side is chosen. With rtp false no button
    // is touched.
    if (in.rtp) {
        s.RtpBox()->click();
        s.SideRadio(in.side)->click();
        s.KindRadio(in.side, in.kind)->click();
    }
    // Typed into both sides' fields where enabled (disabled fields take no keys).
    for (StreamSide side : {StreamSide::Source, StreamSide::Destination}) {
        // The IPv4 control is skipped when disabled, because TypeAddress finds its target through
        // the focus and a disabled field cannot take it.
        if (s.Ipv4Edit(side)->isEnabled()) {
            TypeAddress(*s.Ipv4Edit(side), QString::fromLatin1(in.ipv4));
        }
        QTest::keyClicks(s.Ipv6Edit(side), QString::fromLatin1(in.ipv6));
        QTest::keyClicks(s.PortEdit(side), QString::fromLatin1(in.port));
    }
}

// Runs the whole table through both dialogs: type the input, press OK, then compare either the
// returned values or the one refusal box.
TYPED_TEST(OptionDialogTest, OkChecks) {
    for (const OkCase& c : kOkCases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the count of one box below refers to this case alone.
        RecordedBoxes boxes;
        auto dialog = MakeDialog<TypeParam>();
        if constexpr (std::is_same_v<TypeParam, CFileLoadDialog>) {
            // The file load dialog refuses an empty file name before it looks at the stream, so a
            // name is needed to reach the checks under test. The file need not exist.
            dialog->FileEdit()->setText(QStringLiteral("/nonexistent/capture.pcap"));
        }
        dialog->show();
        TypeInput(*dialog, c.input);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);

        if (c.message == nullptr) {
            EXPECT_TRUE(boxes.calls.empty());
            ASSERT_EQ(dialog->result(), QDialog::Accepted);
            // The checksum value below follows the same flag, since turning RTP on also turns the
            // checksum check on and these cases do not click the checksum box.
            EXPECT_EQ(dialog->GetRtpCheck(), c.input.rtp ? 1 : 0);
            EXPECT_EQ(dialog->GetCheckChecksum(), c.input.rtp ? 1 : 0);
            EXPECT_EQ(dialog->GetAddressFamily(), c.family);
            // Just the chosen side may carry values. The other one has to come back as address
            // zero and port 0, even where something was typed for it.
            const bool source = c.input.side == StreamSide::Source;
            EXPECT_EQ(dialog->GetSourceAddress(), source ? c.address : kZero);
            EXPECT_EQ(dialog->GetSourcePort(), source ? c.port : 0);
            EXPECT_EQ(dialog->GetDestinationAddress(), source ? kZero : c.address);
            EXPECT_EQ(dialog->GetDestinationPort(), source ? 0 : c.port);
            continue;
        }
        // A refusal leaves the dialog open for correction and shows exactly one box, so the checks
        // stop at the first failure.
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(boxes.calls.size(), 1u);
        const MessageBoxCall& box = boxes.calls.front();
        QString expected = QString::fromUtf8(c.message);
        // For "localhost" as an IPv6 address the two dialogs differ: the capture dialog shows the
        // side's message, the file load dialog the resolver's text for EAI_NONAME.
        if (c.resolverText && std::is_same_v<TypeParam, CFileLoadDialog>) {
            expected = QString::fromLocal8Bit(gai_strerror(EAI_NONAME));
            // Makes sure the two texts really differ; if they were equal, the comparison below
            // could not tell which one the dialog chose.
            EXPECT_NE(expected, kSourceMessage);
        }
        EXPECT_EQ(box.text, expected);
        EXPECT_EQ(box.title, kNg);
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.owner.data(), dialog.get());
    }
}

TYPED_TEST(OptionDialogTest, RunSelectionFollowsTheValidatedSide) {
    auto dialog = MakeDialog<TypeParam>();
    if constexpr (std::is_same_v<TypeParam, CFileLoadDialog>) {
        dialog->FileEdit()->setText(QStringLiteral("a.pcap"));
    }
    dialog->show();
    // Source is the default side, so the destination is chosen here to show that the values land
    // on the side that was validated.
    TypeInput(*dialog, {.side = StreamSide::Destination, .ipv4 = "10.0.0.2", .port = "5004"});
    dialog->OkButton()->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    const RunSelection selection = dialog->GetRunSelection();
    EXPECT_TRUE(selection.checkChecksum);
    EXPECT_TRUE(selection.rtpCheck);
    EXPECT_EQ(selection.family, 2);
    EXPECT_EQ(selection.srcPort, 0);
    EXPECT_EQ(selection.dstPort, 5004);
    EXPECT_EQ(selection.dstAddress, kTen0002);
}

// The optional SSRC field: empty follows the first SSRC seen; a typed one is
// followed exactly; one the field cannot hold as an SSRC is refused.
TYPED_TEST(OptionDialogTest, SsrcField) {
    struct Case {
        const char* typed;
        // No value means that the run follows the first SSRC it sees, so an empty field is
        // accepted and differs from a typed zero.
        std::optional<std::uint32_t> ssrc;
        bool accepted;
    };
    // The prefix is optional and the case of the digits does not matter: "ff" is hexadecimal and
    // gives 255. "0x" can be typed but holds no digit, so it is refused at OK.
    const Case cases[] = {{"", std::nullopt, true}, {"0x1A2b3C4d", 0x1a2b3c4du, true}, {"ff", 0xffu, true},
                          {"0x", std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RecordedBoxes boxes;
        auto dialog = MakeDialog<TypeParam>();
        if constexpr (std::is_same_v<TypeParam, CFileLoadDialog>) {
            dialog->FileEdit()->setText(QStringLiteral("a.pcap"));
        }
        dialog->show();
        // Read before TypeInput turns RTP on; the second check, after it, has to find the field
        // enabled.
        EXPECT_FALSE(dialog->Selector()->SsrcEdit()->isEnabled());  // follows the RTP box
        TypeInput(*dialog, {.side = StreamSide::Destination, .ipv4 = "10.0.0.2", .port = "5004"});
        ASSERT_TRUE(dialog->Selector()->SsrcEdit()->isEnabled());
        QTest::keyClicks(dialog->Selector()->SsrcEdit(), QString::fromLatin1(c.typed));
        // If the field took these keys, the value would change or be refused. In the first case
        // the field has to stay empty and still give no SSRC.
        QTest::keyClicks(dialog->Selector()->SsrcEdit(), QStringLiteral("g-"));  // not hexadecimal: not taken
        dialog->OkButton()->click();
        if (!c.accepted) {
            EXPECT_NE(dialog->result(), QDialog::Accepted);
            ASSERT_EQ(boxes.calls.size(), 1u);
            EXPECT_EQ(boxes.calls.front().text, QStringLiteral("SSRCは16進数8桁以内で入力してください。"));
            EXPECT_EQ(boxes.calls.front().title, kNg);
            continue;
        }
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->GetRunSelection().ssrc, c.ssrc);
    }
}

// The focus chain visits the controls in the dialogs' tab order.
std::vector<QWidget*> ExpectedTabOrder(CCaptureStartDialog& d) {
    // The controls above the stream selector, in tab order. The overload is picked by the dialog
    // type; the part both dialogs share is appended in the TabOrder test.
    return {d.InterfaceCombo(), d.LogicalInterfaceEdit(), d.FilterEdit(), d.SaveFileEdit(), d.BrowseButton(),
            d.RingSizeEdit(),   d.RingFilesEdit()};
}
std::vector<QWidget*> ExpectedTabOrder(CFileLoadDialog& d) {
    return {d.FileEdit(), d.BrowseButton(), d.FilterEdit()};
}

TYPED_TEST(OptionDialogTest, TabOrder) {
    auto dialog = MakeDialog<TypeParam>();
    std::vector<QWidget*> expected = ExpectedTabOrder(*dialog);
    const CStreamSelector& s = *dialog->Selector();
    expected.push_back(s.ChecksumBox());
    expected.push_back(s.RtpBox());
    for (QWidget* control : s.SelectorControls()) {
        // A control with a focus proxy hands its focus to another widget, and that widget is the
        // one to look for in the chain.
        expected.push_back(control->focusProxy() != nullptr ? control->focusProxy() : control);
    }
    expected.push_back(dialog->OkButton());
    expected.push_back(dialog->CancelButton());

    std::vector<QWidget*> visited;
    QWidget* w = expected.front();
    // The focus chain is a ring, so the walk ends when it is back at the first control. Widgets
    // that are not expected, such as inner parts of a compound control, are passed over.
    do {
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) {
            visited.push_back(w);
        }
        w = w->nextInFocusChain();
    } while (w != expected.front());
    // Compares order and completeness together: a control missing from the chain makes the visited
    // list shorter and fails as well.
    EXPECT_EQ(visited, expected);
}

class CaptureStartDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DialogsApp(); }
};

TEST_F(CaptureStartDialogTest, InterfaceListIsReadOnce) {
    const std::vector<InterfaceEntry>& first = GetInterfaceList();
    // Copied by value, because the list is compared again after ReleaseInterfaceList, when the
    // reference should no longer be relied on.
    const std::vector<InterfaceEntry> copy = first;
    // The same address means that the second call returned the stored list instead of building a
    // new one.
    EXPECT_EQ(&GetInterfaceList(), &first);
    ReleaseInterfaceList();
    const std::vector<InterfaceEntry>& again = GetInterfaceList();
    ASSERT_EQ(again.size(), copy.size());
    for (std::size_t i = 0; i < copy.size(); ++i) {
        EXPECT_EQ(again[i].name, copy[i].name);
    }
    // Releases the list again, so this test leaves no stored list for the following ones.
    ReleaseInterfaceList();
}

TEST_F(CaptureStartDialogTest, NoInterfaceClosesAsCancelled) {
    RecordedBoxes boxes;
    CCaptureStartDialog dialog(std::vector<InterfaceEntry>{}, nullptr);
    // exec has to return by itself here. With an empty interface list it gives one warning and
    // ends as Rejected, with no click from the test.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("ネットワークカードをインストールしてください。"));
    EXPECT_EQ(boxes.calls[0].title, QStringLiteral("Pelzwick"));
    EXPECT_EQ(boxes.calls[0].icon, QMessageBox::Warning);
}

TEST_F(CaptureStartDialogTest, InterfacesFillTheComboAndTheLogicalField) {
    CCaptureStartDialog dialog(TwoInterfaces(), nullptr);
    ASSERT_EQ(dialog.InterfaceCombo()->count(), 2);
    EXPECT_EQ(dialog.InterfaceCombo()->itemText(0), QStringLiteral("Intel Ethernet"));
    EXPECT_EQ(dialog.InterfaceCombo()->itemText(1), QStringLiteral("lo"));  // no description: its name
    EXPECT_EQ(dialog.InterfaceCombo()->currentIndex(), 0);
    EXPECT_EQ(dialog.LogicalInterfaceEdit()->text(), QStringLiteral("eth0"));
    EXPECT_TRUE(dialog.LogicalInterfaceEdit()->isReadOnly());

    dialog.show();
    // Selecting an entry also has to change the read-only field, and the device returned later is
    // the name "lo", not the text shown in the combo.
    dialog.InterfaceCombo()->setCurrentIndex(1);
    EXPECT_EQ(dialog.LogicalInterfaceEdit()->text(), QStringLiteral("lo"));
    QTest::keyClicks(dialog.FilterEdit(), QStringLiteral("udp port 5004"));
    dialog.OkButton()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetDeviceName(), QStringLiteral("lo"));
    EXPECT_EQ(dialog.GetFilter(), QStringLiteral("udp port 5004"));
    EXPECT_TRUE(dialog.GetSaveFile().isEmpty());
}

TEST_F(CaptureStartDialogTest, SaveFileCheckDestroysNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("keep.pcap"));
    {
        // The inner block closes the file, so its content is on disk before a dialog tests the
        // path.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier capture");
    }
    const QString fresh = dir.filePath(QStringLiteral("new.pcap"));
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/folder/x.pcap"));

    struct Case {
        QString path;
        bool accepted;
    };
    // Two paths that can be written and two that cannot: one in a folder that does not exist, and
    // the temporary directory itself, which is no file.
    for (const Case& c : {Case{existing, true}, Case{fresh, true}, Case{missingFolder, false}, Case{dir.path(), false}}) {
        SCOPED_TRACE(c.path.toStdString());
        RecordedBoxes boxes;
        // Answers Yes, so for the existing file the dialog goes past the question and really runs
        // its writing test.
        RecordedQuestions questions(true);  // the existing file: replace it
        CCaptureStartDialog dialog(TwoInterfaces(), nullptr);
        dialog.show();
        dialog.SaveFileEdit()->setText(c.path);
        dialog.OkButton()->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(boxes.calls.empty());
            EXPECT_EQ(dialog.GetSaveFile(), c.path);
        } else {
            ASSERT_EQ(boxes.calls.size(), 1u);
            EXPECT_EQ(boxes.calls[0].text, QStringLiteral("指定したファイルに保存することはできません。"));
            EXPECT_EQ(boxes.calls[0].title, QStringLiteral("ファイル保存 NG"));
            EXPECT_EQ(boxes.calls[0].icon, QMessageBox::Information);
        }
    }
    // Read after the whole loop: even with the replacement confirmed, the dialog's writing test
    // must not have cut the file.
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier capture"));
    EXPECT_FALSE(QFile::exists(fresh));  // the test's own file is gone again
}

// An existing save file is replaced only when the user says so: asked at
// OK (No keeps the dialog open and the file as it is), or already in the
// file dialog that chose it. Numbered files never replace one.
TEST_F(CaptureStartDialogTest, AnExistingSaveFileIsReplacedOnlyWhenConfirmed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("capture.pcap"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("sixteen megabytes of capture");
    }
    const QString fresh = dir.filePath(QStringLiteral("fresh.pcap"));
    // asked says whether the question has to appear. answer is what the recorder replies, so it
    // has no effect in rows that expect no question.
    struct Case {
        const char* name;
        QString path;
        bool chosenInFileDialog;
        bool ring;
        bool answer;
        bool asked;
        bool accepted;
    };
    // The first two rows differ just in the answer, so the result hangs on it: No keeps the dialog
    // open, Yes accepts. The other three must be accepted without a question although answer is
    // false, so an unexpected question would also block OK.
    const Case cases[] = {
        {"existing, answered No", existing, false, false, false, true, false},
        {"existing, answered Yes", existing, false, false, true, true, true},
        {"existing, chosen in the file dialog", existing, true, false, false, false, true},
        {"existing, numbered files", existing, false, true, false, false, true},
        {"new file", fresh, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBoxes boxes;
        RecordedQuestions questions(c.answer);
        CCaptureStartDialog dialog(TwoInterfaces(), nullptr);
        dialog.show();
        if (c.chosenInFileDialog) {
            // Stands in for the file dialog and returns the path at once. The lambda holds c by
            // reference, which works because the dialog is gone before the loop moves on.
            dialog.SetFileChooser([&c](QWidget*) { return c.path; });
            dialog.BrowseButton()->click();
        } else {
            // Typed by keys, as opposed to chosen through Browse: a typed name has not been
            // confirmed anywhere, so OK has to ask about it.
            QTest::keyClicks(dialog.SaveFileEdit(), c.path);
        }
        if (c.ring) {
            // A size switches to numbered files. The named file itself is then not replaced, so no
            // question is due.
            dialog.RingSizeEdit()->setText(QStringLiteral("10"));
        }
        dialog.OkButton()->click();
        EXPECT_TRUE(boxes.calls.empty());
        // An ASSERT, because the lines below read the first recorded question and need it to
        // exist.
        ASSERT_EQ(questions.calls.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_TRUE(questions.calls[0].text.contains(existing)) << questions.calls[0].text.toStdString();
            EXPECT_EQ(questions.calls[0].owner.data(), &dialog);
        }
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        QFile kept(existing);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("sixteen megabytes of capture"));  // the dialog writes nothing
    }
    EXPECT_FALSE(QFile::exists(fresh));
}

TEST(QuestionBoxTest, NoIsTheDefaultAndTheAnswerOfEscape) {
    DialogsApp();
    // The box is built without being shown, so its buttons can be examined before exec runs it.
    const std::unique_ptr<QMessageBox> box =
        MakeQuestionBox({nullptr, QStringLiteral("replace?"), QStringLiteral("Pelzwick"), QMessageBox::Question});
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->text(), QStringLiteral("replace?"));
    // Enter takes the default: No.
    QTimer::singleShot(0, box.get(), [&box] { QTest::keyClick(box.get(), Qt::Key_Return); });
    // exec blocks, so the key press has to be queued beforehand and arrives in the box's own event
    // loop.
    EXPECT_EQ(box->exec(), QMessageBox::No);
}

// A filter libpcap refuses keeps either option dialog open, with libpcap's
// reason under the field and no box; editing the filter clears it.
TYPED_TEST(OptionDialogTest, ARefusedFilterKeepsTheDialogOpenWithTheReason) {
    RecordedBoxes boxes;
    auto dialog = MakeDialog<TypeParam>();
    if constexpr (std::is_same_v<TypeParam, CFileLoadDialog>) {
        // Gives the file load dialog a name, so that its file check passes and the filter is what
        // stops OK.
        dialog->FileEdit()->setText(QStringLiteral("/nonexistent/capture.pcap"));
    }
    dialog->show();
    QLabel* reason = dialog->FilterReasonLabel();
    EXPECT_FALSE(reason->isVisible());
    // The expression lacks its port number, so libpcap cannot compile it. Adding " 80" further
    // down completes it.
    QTest::keyClicks(dialog->FilterEdit(), QStringLiteral("tcp port"));
    dialog->OkButton()->click();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_TRUE(reason->isVisible());
    // Just the fixed part is compared: the heading, then the filter as typed and a colon. The
    // wording that follows is libpcap's and may vary, so the next check asks only that some text
    // is there.
    EXPECT_TRUE(reason->text().startsWith(QStringLiteral("フィルターの書き方が間違っています。\ntcp port: ")))
        << reason->text().toStdString();
    EXPECT_GT(reason->text().size(), QStringLiteral("フィルターの書き方が間違っています。\ntcp port: ").size());
    // The focus goes back to the filter, so the user can go on typing where the mistake is.
    EXPECT_EQ(dialog->focusWidget(), dialog->FilterEdit());

    // The reason has to vanish with the edit itself, before OK is pressed again, as it no longer
    // describes what is in the field.
    QTest::keyClicks(dialog->FilterEdit(), QStringLiteral(" 80"));
    EXPECT_FALSE(reason->isVisible());
    dialog->OkButton()->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->GetFilter(), QStringLiteral("tcp port 80"));
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(CaptureStartDialogTest, SaveFileIsCheckedBeforeTheStream) {
    RecordedBoxes boxes;
    CCaptureStartDialog dialog(TwoInterfaces(), nullptr);
    dialog.show();
    dialog.SaveFileEdit()->setText(QStringLiteral("/nonexistent-dir/x.pcap"));
    // The stream is wrong too, with two of four address fields and no port. A single box with the
    // save-file title shows that this check comes first and ends the sequence.
    TypeInput(dialog, {.ipv4 = "1.2"});
    dialog.OkButton()->click();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].title, QStringLiteral("ファイル保存 NG"));
}

// Tests the check as a plain function on texts, without a dialog. named tells whether a save file
// is given.
TEST(SaveRingCheck, FieldsGiveTheRingOrTheReason) {
    const QString sizeText = QStringLiteral("ファイルを分ける大きさは 1 から 1000000 までの整数[MB]で指定してください。");
    const QString filesText = QStringLiteral("残すファイル数は 1 から 100000 までの整数で指定してください。");
    const QString nameText = QStringLiteral("ファイルを分ける場合は、保存するファイル名を指定してください。");
    struct Case {
        const char* size;
        const char* files;
        bool named;
        // Zero both for a refused input and for a single file without splitting; the refusal text
        // tells the two apart.
        std::uint64_t bytes;
        std::uint32_t kept;
        QString refusal;
    };
    // A megabyte is counted as 1,000,000 bytes, so "100" gives 100,000,000. The largest size,
    // 1000000, gives 1,000,000,000,000 bytes, which needs the 64-bit field. Blanks around a number
    // are accepted, but "1e3" is not read as 1000. An empty number of files gives 0.
    for (const Case& c : {
             Case{"", "", true, 0, 0, {}},  // one file, as without the fields
             Case{"", "", false, 0, 0, {}},
             Case{"100", "", true, 100'000'000, 0, {}},
             Case{" 1 ", "10", true, 1'000'000, 10, {}},
             Case{"1000000", "100000", true, 1'000'000'000'000, 100'000, {}},
             Case{"0", "", true, 0, 0, sizeText},
             Case{"1000001", "", true, 0, 0, sizeText},
             Case{"-5", "", true, 0, 0, sizeText},
             Case{"1e3", "", true, 0, 0, sizeText},
             Case{"", "5", true, 0, 0, sizeText},  // a number of files needs a size
             Case{"10", "0", true, 0, 0, filesText},
             Case{"10", "x", true, 0, 0, filesText},
             Case{"10", "5", false, 0, 0, nameText},
         }) {
        SCOPED_TRACE(std::string(c.size) + " / " + c.files);
        const SaveRingCheck check = CheckSaveRing(QString::fromUtf8(c.size), QString::fromUtf8(c.files), c.named);
        EXPECT_EQ(check.refusal, c.refusal);
        EXPECT_EQ(check.ring.maxBytes, c.bytes);
        EXPECT_EQ(check.ring.maxFiles, c.kept);
    }
}

TEST_F(CaptureStartDialogTest, RingFieldsAreCheckedAndReturned) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // The block ends the first dialog and its recorder before the next recorder is created, so
        // the boxes of the two attempts do not mix.
        RecordedBoxes boxes;
        CCaptureStartDialog dialog(TwoInterfaces(), nullptr);
        dialog.show();
        dialog.RingSizeEdit()->setText(QStringLiteral("50"));
        dialog.OkButton()->click();  // no save file named
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_EQ(boxes.calls[0].title, QStringLiteral("Pelzwick NG"));
    }
    RecordedBoxes boxes;
    CCaptureStartDialog dialog(TwoInterfaces(), nullptr);
    dialog.show();
    dialog.SaveFileEdit()->setText(dir.filePath(QStringLiteral("ring.pcap")));
    dialog.RingSizeEdit()->setText(QStringLiteral("50"));
    dialog.RingFilesEdit()->setText(QStringLiteral("4"));
    dialog.OkButton()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(dialog.GetSaveRing().maxBytes, 50'000'000u);
    EXPECT_EQ(dialog.GetSaveRing().maxFiles, 4u);
    // The two ring fields set a size and a number of files. No time limit comes from them, so this
    // member stays 0.
    EXPECT_EQ(dialog.GetSaveRing().maxSeconds, 0u);
}

TEST_F(CaptureStartDialogTest, BrowseReplacesTheSaveFileOnlyWhenChosen) {
    CCaptureStartDialog dialog(TwoInterfaces(), nullptr);
    dialog.SaveFileEdit()->setText(QStringLiteral("before"));
    // An empty path is what a cancelled file dialog returns. The name already in the field has to
    // survive it.
    dialog.SetFileChooser([](QWidget*) { return QString(); });
    dialog.BrowseButton()->click();
    EXPECT_EQ(dialog.SaveFileEdit()->text(), QStringLiteral("before"));
    dialog.SetFileChooser([](QWidget*) { return QStringLiteral("/tmp/chosen.pcap"); });
    dialog.BrowseButton()->click();
    EXPECT_EQ(dialog.SaveFileEdit()->text(), QStringLiteral("/tmp/chosen.pcap"));
}

class FileLoadDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DialogsApp(); }
};

TEST_F(FileLoadDialogTest, EmptyFileNameIsRefusedFirst) {
    RecordedBoxes boxes;
    CFileLoadDialog dialog;
    dialog.show();
    // The stream would be refused as well, so the single box shows that the file name is checked
    // first.
    TypeInput(dialog, {.kind = AddressKind::IPv6, .ipv6 = "not an address"});
    dialog.OkButton()->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("ファイル名を入力してください。"));
    EXPECT_EQ(boxes.calls[0].title, kNg);
}

TEST_F(FileLoadDialogTest, ReturnsFileAndFilter) {
    CFileLoadDialog dialog;
    dialog.show();
    // The file does not exist and is accepted all the same: the dialog checks that a name is
    // given, not that the file can be opened.
    QTest::keyClicks(dialog.FileEdit(), QStringLiteral("/no/such/file.pcap"));
    QTest::keyClicks(dialog.FilterEdit(), QStringLiteral("udp and not port 53"));
    dialog.OkButton()->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetFileNames(), QStringList{QStringLiteral("/no/such/file.pcap")});
    EXPECT_EQ(dialog.GetFilter(), QStringLiteral("udp and not port 53"));
    EXPECT_EQ(dialog.GetRtpCheck(), 0);
}

TEST(Ipv4AddressEditTest, CountsFilledFields) {
    DialogsApp();
    struct Case {
        const char* typed;
        // Counts the fields that hold a number. An empty field is std::nullopt in fields, so it
        // stays distinct from a typed 0.
        int filled;
        Ipv4Fields fields;
    };
    // Example "300": 3 and 30 fit, the last 0 would make 300, above 255, and is not taken. The
    // field keeps 30, and as no third digit was accepted the focus stays there.
    const std::vector<Case> cases = {
        {"10.0.0.2", 4, {10, 0, 0, 2}},
        {"192168001002", 4, {192, 168, 1, 2}},  // a third digit moves on
        {"1.2.3", 3, {1, 2, 3, std::nullopt}},
        {"300", 1, {30, std::nullopt, std::nullopt, std::nullopt}},  // 300 is refused as typed
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CIpv4AddressEdit edit;
        edit.show();
        TypeAddress(edit, QString::fromLatin1(c.typed));
        EXPECT_EQ(edit.FilledFieldCount(), c.filled);
        EXPECT_EQ(edit.GetFields(), c.fields);
    }
}

TEST(Ipv4AddressEditTest, TabLeavesTheControlFromAnyField) {
    DialogsApp();
    QWidget window;
    // The window is the parent and deletes these three widgets; they are made with new because Qt
    // parents delete their children.
    auto* before = new QLineEdit(&window);
    auto* edit = new CIpv4AddressEdit(&window);
    auto* after = new QLineEdit(&window);
    QWidget::setTabOrder(before, edit);
    QWidget::setTabOrder(edit, after);
    window.show();
    // Tab from whichever field has to leave the whole control, as the fields are passed with '.'
    // or by a third digit. Both directions are tried from each of the four.
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        edit->Field(field)->setFocus();
        QTest::keyClick(edit->Field(field), Qt::Key_Tab);
        EXPECT_EQ(window.focusWidget(), after);
        edit->Field(field)->setFocus();
        // Qt reports Shift+Tab as its own key, Key_Backtab, so that key is sent together with the
        // modifier.
        QTest::keyClick(edit->Field(field), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(window.focusWidget(), before);
    }
}

TEST(WaitDialogTest, ThrottlesRepaintsAndShowsTheFinalText) {
    DialogsApp();
    CWaitDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("しばらくおまちください。"));
    dialog.show();
    // Lets the paints caused by opening the window happen first, so they are not counted as
    // progress paints.
    QCoreApplication::processEvents();
    const int before = dialog.GetPaintCount();
    // 20000 reports in steps of 0.005 percent. Fewer than 2000 of them may lead to a paint, so
    // most have to be dropped.
    constexpr int kFrames = 20000;
    for (int i = 1; i <= kFrames; ++i) {
        dialog.ReportProgress(i * 100.0 / kFrames);
    }
    // The last report may fall to the throttle, so Finish is needed before the text and the
    // picture are read.
    dialog.Finish();
    const int painted = dialog.GetPaintCount() - before;
    EXPECT_GE(painted, 1);
    EXPECT_LT(painted, kFrames / 10);
    EXPECT_EQ(dialog.GetText(), QStringLiteral("100.00%ロードしました。"));

    // Black text at the top left of a white area.
    const QImage image = dialog.grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), QColor(Qt::white));
    // Looks for one dark pixel within the first 20 columns, in whatever row. The limit of 100 on a
    // scale up to 255 also accepts text with smoothed edges.
    bool dark = false;
    for (int y = 0; y < image.height() && !dark; ++y) {
        for (int x = 0; x < std::min(image.width(), 20) && !dark; ++x) {
            dark = image.pixelColor(x, y).lightness() < 100;
        }
    }
    EXPECT_TRUE(dark);
}

}  // namespace
}  // namespace pelzwick

namespace pelzwick {
namespace {

// The last options of both dialogs, kept in a settings file of the test's own.
TEST(OptionSettingsTest, DialogsStartFromTheLastOptions) {
    testing::DialogsApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An INI file in the temporary folder keeps the test away from the user's own settings and
    // starts it with none saved.
    QSettings settings(dir.filePath(QStringLiteral("options.ini")), QSettings::IniFormat);
    const std::vector<InterfaceEntry> interfaces{{"eth0", "first"}, {"lo", "loopback"}};

    {
        CFileLoadDialog first;
        RestoreFileLoadOptions(settings, first);  // nothing saved yet: the opening state
        EXPECT_FALSE(first.Selector()->RtpBox()->isChecked());
        first.FilterEdit()->setText(QStringLiteral("udp port 5004"));
        CStreamSelector& s = *first.Selector();
        // RTP first, then side, then kind, because each click works only once the one before has
        // enabled its radio.
        s.RtpBox()->click();
        s.SideRadio(StreamSide::Destination)->click();
        s.KindRadio(StreamSide::Destination, AddressKind::IPv6)->click();
        s.Ipv6Edit(StreamSide::Destination)->setText(QStringLiteral("2001:db8::2"));
        s.PortEdit(StreamSide::Destination)->setText(QStringLiteral("5004"));
        // Set on the side that is not chosen and with a gap in the third field, to show that
        // unused and incomplete input is kept as it stands.
        s.Ipv4Edit(StreamSide::Source)->SetFields({10, 0, std::nullopt, 1});
        EXPECT_EQ(s.Check(Ipv6FailureText::SideMessage).selection.series.peakSlotMicros, 10'000);  // the default slot
        // Chosen by its stored value in microseconds, not by its position in the list. It has to
        // differ from the default 10'000, or the restored value would prove nothing.
        s.PeakSlotBox()->setCurrentIndex(s.PeakSlotBox()->findData(1'000));
        // Given a name so that the dialog can be accepted; the checks below make sure it is not
        // among the restored options.
        first.FileEdit()->setText(QStringLiteral("/x.pcap"));
        first.accept();
        ASSERT_EQ(first.result(), QDialog::Accepted);
        SaveFileLoadOptions(settings, first);
    }
    // A new dialog filled from the settings alone. The first one ended with its block, so the
    // values cannot come from it.
    CFileLoadDialog next;
    RestoreFileLoadOptions(settings, next);
    CStreamSelector& s = *next.Selector();
    EXPECT_EQ(next.FilterEdit()->text(), QStringLiteral("udp port 5004"));
    EXPECT_TRUE(next.FileEdit()->text().isEmpty());  // the file comes from the recent files, not from here
    EXPECT_TRUE(s.ChecksumBox()->isChecked());
    EXPECT_TRUE(s.RtpBox()->isChecked());
    EXPECT_EQ(s.GetSide(), StreamSide::Destination);
    EXPECT_EQ(s.GetKind(StreamSide::Destination), AddressKind::IPv6);
    EXPECT_EQ(s.Ipv6Edit(StreamSide::Destination)->text(), QStringLiteral("2001:db8::2"));
    EXPECT_TRUE(s.Ipv6Edit(StreamSide::Destination)->isEnabled());
    EXPECT_FALSE(s.Ipv4Edit(StreamSide::Source)->isEnabled());  // the other side stays off
    EXPECT_EQ(s.Ipv4Edit(StreamSide::Source)->GetFields(), (Ipv4Fields{10, 0, std::nullopt, 1}));
    EXPECT_EQ(s.PeakSlotBox()->currentData().toInt(), 1'000);
    // The restored slot is also read through Check, since that selection is what the dialog hands
    // on, not the box itself.
    EXPECT_EQ(s.Check(Ipv6FailureText::SideMessage).selection.series.peakSlotMicros, 1'000);

    // The capture dialog: interface, filter, save file; a save file that
    // exists by now is not offered again, so OK cannot truncate it.
    const QString saveFile = dir.filePath(QStringLiteral("run.pcap"));
    {
        CCaptureStartDialog first(interfaces, nullptr);
        // Index 0 is the opening state, so the second interface is chosen to make a restored
        // choice visible.
        first.InterfaceCombo()->setCurrentIndex(1);
        first.FilterEdit()->setText(QStringLiteral("icmp"));
        first.SaveFileEdit()->setText(saveFile);
        first.RingSizeEdit()->setText(QStringLiteral("20"));
        first.accept();
        ASSERT_EQ(first.result(), QDialog::Accepted);
        SaveCaptureOptions(settings, first);
    }
    {
        // The save file does not exist yet at this point, so its name is offered again. The number
        // of files was left empty and has to come back empty, not as 0.
        CCaptureStartDialog again(interfaces, nullptr);
        RestoreCaptureOptions(settings, again);
        EXPECT_EQ(again.InterfaceCombo()->currentIndex(), 1);
        EXPECT_EQ(again.LogicalInterfaceEdit()->text(), QStringLiteral("lo"));
        EXPECT_EQ(again.FilterEdit()->text(), QStringLiteral("icmp"));
        EXPECT_EQ(again.SaveFileEdit()->text(), saveFile);
        EXPECT_EQ(again.RingSizeEdit()->text(), QStringLiteral("20"));
        EXPECT_TRUE(again.RingFilesEdit()->text().isEmpty());
    }
    {
        // The file is created between the two restores and the settings stay the same, so the
        // empty field below can only come from the file being there now.
        QFile written(saveFile);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write("the capture of the last run");
    }
    CCaptureStartDialog after(interfaces, nullptr);
    RestoreCaptureOptions(settings, after);
    EXPECT_TRUE(after.SaveFileEdit()->text().isEmpty());
}

}  // namespace
}  // namespace pelzwick
