/*
 * Holds the choice of one RTP stream and turns it into a RunSelection when OK is pressed. The
 * check boxes and radio buttons are the only record of the state: their signals lead to
 * UpdateEnabling, which works out afresh what may be edited. Check reads the clock rate first,
 * then the chosen side through CheckSide, then the SSRC, and adds the flags last. A stream picked
 * from a list is written into the same fields, so it passes the same checks as typed input.
 */
#include "ui/dialogs/stream_selector.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "analysis/packet_info.h"
#include "store/rtp_stream_table.h"
#include "ui/toolwindows/rtp_streams_dialog.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/ipv4_address_edit.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/refusal_box.h"

namespace pelzwick {

namespace {

// The clock rate field takes up to nine digits, so 200000000 can be typed; this limit is what
// makes Check refuse it.
constexpr qulonglong kMaxClockRate = 100'000'000;

// The resolver's text as a box shows it: one line, bounded in length.

}  // namespace

CStreamSelector::CStreamSelector(QWidget* parent) : QGroupBox(parent) {
    checksumBox = new QCheckBox(tr("チェックサムエラーのチェックを実施する"), this);
    checksumBox->setObjectName(QStringLiteral("checksumBox"));
    rtpBox = new QCheckBox(tr("RTPパケットロスチェックを実施する"), this);
    rtpBox->setObjectName(QStringLiteral("rtpBox"));

    // Makes the two side radios exclude each other. The kind radios get a group per side in
    // BuildSide, which keeps the three choices independent.
    sideGroup = new QButtonGroup(this);
    source.sideRadio = new QRadioButton(tr("送信元IPアドレスとポート番号"), this);
    source.sideRadio->setObjectName(QStringLiteral("sourceSide"));
    destination.sideRadio = new QRadioButton(tr("送信先IPアドレスとポート番号"), this);
    destination.sideRadio->setObjectName(QStringLiteral("destinationSide"));
    sideGroup->addButton(source.sideRadio);
    sideGroup->addButton(destination.sideRadio);

    pickButton = new QPushButton(tr("一覧から選ぶ…"), this);
    pickButton->setObjectName(QStringLiteral("pickStream"));
    pickButton->setAutoDefault(false);
    // Stays hidden until SetStreamSource supplies something to list.
    pickButton->hide();
    clockRateEdit = new QLineEdit(QString::number(kDefaultRtpClockRate), this);
    clockRateEdit->setObjectName(QStringLiteral("clockRate"));
    clockRateEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), clockRateEdit));
    auto* clockLabel = new QLabel(tr("動的ペイロードタイプのクロックレート[Hz]"), this);
    clockLabel->setBuddy(clockRateEdit);

    auto* layout = new QGridLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(rtpBox);
    top->addStretch(1);
    top->addWidget(pickButton);
    layout->addLayout(top, 0, 0, 1, 2);
    layout->addWidget(source.sideRadio, 1, 0);
    layout->addWidget(destination.sideRadio, 1, 1);
    layout->addWidget(BuildSide(StreamSide::Source, source), 2, 0);
    layout->addWidget(BuildSide(StreamSide::Destination, destination), 2, 1);
    auto* clockRow = new QHBoxLayout;
    clockRow->addWidget(clockLabel);
    clockRow->addWidget(clockRateEdit);
    clockRow->addStretch(1);
    layout->addLayout(clockRow, 3, 0, 1, 2);
    connect(pickButton, &QPushButton::clicked, this, &CStreamSelector::PickFromList);
    ssrcEdit = new QLineEdit(this);
    ssrcEdit->setObjectName(QStringLiteral("ssrc"));
    ssrcEdit->setPlaceholderText(tr("空欄: 最初に受信したSSRC"));
    // Eight hexadecimal digits cover the 32 bits of an SSRC. Unfinished input such as a bare 0x
    // can still be typed, so Check parses the text again.
    ssrcEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("(0[xX])?[0-9a-fA-F]{0,8}")), ssrcEdit));
    auto* ssrcLabel = new QLabel(tr("SSRC (16進数)"), this);
    ssrcLabel->setBuddy(ssrcEdit);
    auto* ssrcRow = new QHBoxLayout;
    ssrcRow->addWidget(ssrcLabel);
    ssrcRow->addWidget(ssrcEdit, 1);
    layout->addLayout(ssrcRow, 4, 0, 1, 2);
    peakSlotBox = new QComboBox(this);
    peakSlotBox->setObjectName(QStringLiteral("peakSlot"));
    // The label shows milliseconds while the item's data keeps microseconds: 100000 would read
    // "100 ms". Check and Reset work with the data, so the label can change freely.
    for (const PeakSlotChoice& slot : kPeakSlots) {
        peakSlotBox->addItem(QStringLiteral("%1 ms").arg(slot.micros / 1000), slot.micros);
    }
    auto* peakLabel = new QLabel(tr("ピークレートの区間"), this);
    peakLabel->setBuddy(peakSlotBox);
    auto* peakRow = new QHBoxLayout;
    peakRow->addWidget(peakLabel);
    peakRow->addWidget(peakSlotBox);
    peakRow->addStretch(1);
    layout->addLayout(peakRow, 5, 0, 1, 2);

    // The two handlers keep one rule: the RTP box is never left on with the checksum box off. They
    // can't call each other endlessly, because toggled is sent only when a state really changes;
    // ticking RTP ticks checksum, whose handler then has nothing to undo.
    connect(rtpBox, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            checksumBox->setChecked(true);
        }
        UpdateEnabling();
    });
    connect(checksumBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) {
            rtpBox->setChecked(false);
        }
        UpdateEnabling();
    });
    // A change of side sends this twice, once for the radio going off and once for the one going
    // on. UpdateEnabling can run any number of times, and the last call leaves the final state.
    connect(sideGroup, &QButtonGroup::buttonToggled, this, [this] { UpdateEnabling(); });

    // Must stay last: Reset sets the boxes, the radios of both sides and the peak slot, and
    // UpdateEnabling touches the SSRC field too.
    Reset();
}

// Creates one side's address and port fields, stores them in `part` and returns the box for the
// caller to lay out. The side radio is not made here but in the constructor. The prefix keeps
// object names apart, such as sourcePort and destinationPort.
QGroupBox* CStreamSelector::BuildSide(StreamSide side, SidePart& part) {
    const bool src = side == StreamSide::Source;
    const QString prefix = src ? QStringLiteral("source") : QStringLiteral("destination");
    auto* box = new QGroupBox(this);
    part.ipv4Radio = new QRadioButton(src ? tr("送信元IPv4アドレス") : tr("送信先IPv4アドレス"), box);
    part.ipv4Radio->setObjectName(prefix + QStringLiteral("Ipv4Kind"));
    part.ipv6Radio = new QRadioButton(src ? tr("送信元IPv6アドレス") : tr("送信先IPv6アドレス"), box);
    part.ipv6Radio->setObjectName(prefix + QStringLiteral("Ipv6Kind"));
    part.ipv4Edit = new CIpv4AddressEdit(box);
    part.ipv4Edit->setObjectName(prefix + QStringLiteral("Ipv4"));
    part.ipv6Edit = new QLineEdit(box);
    part.ipv6Edit->setObjectName(prefix + QStringLiteral("Ipv6"));
    part.portLabel = new QLabel(src ? tr("送信元ポート番号") : tr("送信先ポート番号"), box);
    part.portEdit = new QLineEdit(box);
    part.portEdit->setObjectName(prefix + QStringLiteral("Port"));
    // Digits only, as typed; the number is read when OK is pressed.
    part.portEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), part.portEdit));
    part.portLabel->setBuddy(part.portEdit);

    part.kindGroup = new QButtonGroup(this);
    part.kindGroup->addButton(part.ipv4Radio);
    part.kindGroup->addButton(part.ipv6Radio);
    connect(part.kindGroup, &QButtonGroup::buttonToggled, this, [this] { UpdateEnabling(); });

    auto* column = new QVBoxLayout(box);
    column->addWidget(part.ipv4Radio);
    column->addWidget(part.ipv4Edit);
    column->addSpacing(4);
    column->addWidget(part.ipv6Radio);
    column->addWidget(part.ipv6Edit);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(part.portLabel);
    portRow->addStretch(1);
    portRow->addWidget(part.portEdit);
    column->addLayout(portRow);
    column->addStretch(1);
    return box;
}

// Address fields may grow beyond the given width, while the port field is fixed at its own.
void CStreamSelector::ApplyDialogUnits(const DialogUnits& units) {
    for (SidePart* part : {&source, &destination}) {
        part->ipv4Edit->setMinimumWidth(units.X(100));
        part->ipv6Edit->setMinimumWidth(units.X(100));
        part->portEdit->setFixedWidth(units.X(42));
    }
}

void CStreamSelector::Reset() {
    // The checksum box first: turning it off also turns the RTP box off.
    checksumBox->setChecked(false);
    rtpBox->setChecked(false);
    source.sideRadio->setChecked(true);
    source.ipv4Radio->setChecked(true);
    destination.ipv4Radio->setChecked(true);
    // The default slot has to be one of kPeakSlots; for a value not in the list findData gives -1,
    // which leaves the box with nothing selected.
    peakSlotBox->setCurrentIndex(peakSlotBox->findData(SeriesOptions{}.peakSlotMicros));
    // Called directly because setting a box or radio to the state it already has sends no signal.
    UpdateEnabling();
}

// Source is the answer whenever the destination radio is off, so there is a result even before any
// radio is checked. GetKind falls back to IPv4 in the same way.
StreamSide CStreamSelector::GetSide() const {
    return destination.sideRadio->isChecked() ? StreamSide::Destination : StreamSide::Source;
}

AddressKind CStreamSelector::GetKind(StreamSide side) const {
    return Part(side).ipv6Radio->isChecked() ? AddressKind::IPv6 : AddressKind::IPv4;
}

// The order of this list matters: the file load dialog chains its tab order from it.
std::vector<QWidget*> CStreamSelector::SelectorControls() const {
    std::vector<QWidget*> controls{source.sideRadio, destination.sideRadio};
    for (const SidePart* part : {&source, &destination}) {
        controls.insert(controls.end(),
                        {part->ipv4Radio, part->ipv6Radio, part->ipv4Edit, part->ipv6Edit, part->portEdit});
    }
    controls.push_back(ssrcEdit);
    return controls;
}

// Works only from the current boxes and radios. With RTP on, side destination and kind IPv6, the
// destination's kind radios, port and IPv6 edit are enabled, while its IPv4 field and the source's
// fields are disabled. Disabled fields keep their text. The clock rate and peak slot are left out
// because Check reads them even with RTP off.
void CStreamSelector::UpdateEnabling() {
    const bool rtp = rtpBox->isChecked();
    source.sideRadio->setEnabled(rtp);
    destination.sideRadio->setEnabled(rtp);
    ssrcEdit->setEnabled(rtp);
    for (StreamSide side : {StreamSide::Source, StreamSide::Destination}) {
        const SidePart& part = Part(side);
        const bool active = rtp && GetSide() == side;
        const bool ipv4 = GetKind(side) == AddressKind::IPv4;
        part.ipv4Radio->setEnabled(active);
        part.ipv6Radio->setEnabled(active);
        part.portEdit->setEnabled(active);
        part.ipv4Edit->setEnabled(active && ipv4);
        part.ipv6Edit->setEnabled(active && !ipv4);
    }
}

// Reads just the field of the chosen kind, so text left in the other address field or on the other
// side can't cause a refusal.
StreamCheck CStreamSelector::CheckSide(StreamSide side, Ipv6FailureText ipv6Failure) const {
    const SidePart& part = Part(side);
    const std::string portText = part.portEdit->text().toStdString();
    const bool ipv6 = GetKind(side) == AddressKind::IPv6;
    const EndpointCheck check = ipv6 ? CheckIpv6Endpoint(side, part.ipv6Edit->text().toStdString(), portText)
                                     : CheckIpv4Endpoint(side, part.ipv4Edit->GetFields(), portText);
    StreamCheck result;
    if (!check.ok()) {
        const std::string& reason = check.refusal->reason;
        const bool addressRefused = check.refusal->kind == RefusalKind::SourceEndpointRefused ||
                                    check.refusal->kind == RefusalKind::DestinationEndpointRefused;
        // The resolver's text replaces the usual message only if the IPv6 address itself was
        // refused and there is a text to show. A bad port, an IPv4 address or an empty reason
        // passes the original refusal on unchanged.
        const bool resolverText =
            ipv6 && addressRefused && ipv6Failure == Ipv6FailureText::ResolverText && !reason.empty();
        result.refusal = resolverText ? Refusal{RefusalKind::EndpointAddressRefused, {}, 0, reason} : *check.refusal;
        return result;
    }
    result.ok = true;
    result.selection = SelectionFor(side, *check.endpoint);
    return result;
}

StreamCheck CStreamSelector::Check(Ipv6FailureText ipv6Failure) const {
    StreamCheck result;
    bool rateRead = false;
    const qulonglong rate = clockRateEdit->text().toULongLong(&rateRead);
    // Empty text fails the conversion and 0 fails the lower bound; 100000000 is still accepted.
    // This stands before the RTP test, so a bad rate blocks OK even with the RTP box off.
    if (!rateRead || rate < 1 || rate > kMaxClockRate) {
        result.refusal = Refusal{RefusalKind::ClockRateOutOfRange, {}, 0, {}};
        return result;
    }
    if (rtpBox->isChecked()) {
        // Replaces the whole result, selection included. Flags, rate and peak slot therefore have
        // to be filled in after this point, or they would be lost.
        result = CheckSide(GetSide(), ipv6Failure);
        if (!result.ok) {
            return result;
        }
        // An empty or blank field is no error and leaves the ssrc member as CheckSide returned it.
        if (const QString text = ssrcEdit->text().trimmed(); !text.isEmpty()) {
            result.selection.ssrc = ParseSsrcText(text.toStdString());
            if (!result.selection.ssrc) {
                // CheckSide had already set ok, so it must be cleared again for the refusal to
                // count.
                result.ok = false;
                result.refusal = Refusal{RefusalKind::SsrcMalformed, {}, 0, {}};
                return result;
            }
        }
    }
    result.ok = true;
    result.selection.checkChecksum = checksumBox->isChecked();
    result.selection.rtpCheck = rtpBox->isChecked();
    // The value fits 32 bits because it was held to kMaxClockRate above.
    result.selection.rtpClockRate = static_cast<std::uint32_t>(rate);
    result.selection.series.peakSlotMicros = peakSlotBox->currentData().toInt();
    return result;
}

// Overwrites the source side and the SSRC; the destination fields, clock rate and peak slot stay
// as they are. Ticking the RTP box also ticks the checksum box through its handler.
void CStreamSelector::SelectStream(const RtpStreamSummary& stream) {
    rtpBox->setChecked(true);
    source.sideRadio->setChecked(true);
    if (stream.key.family == kFamilyIPv6) {
        source.ipv6Radio->setChecked(true);
        source.ipv6Edit->setText(QString::fromStdString(FormatRtpAddress(stream.key.family, stream.key.src)));
    } else {
        source.ipv4Radio->setChecked(true);
        Ipv4Fields fields;
        // An IPv4 address takes the first four bytes of the key's address, one for each field.
        for (std::size_t i = 0; i < 4; ++i) {
            fields[i] = stream.key.src[i];
        }
        source.ipv4Edit->SetFields(fields);
    }
    source.portEdit->setText(QString::number(stream.key.srcPort));
    // The listed stream is one SSRC: follow exactly that one.
    ssrcEdit->setText(QString::fromStdString(FormatSsrc(stream.key.ssrc)));
    UpdateEnabling();
}

// An empty function takes the list away again and hides the button.
void CStreamSelector::SetStreamSource(StreamSource sourceOfStreams, QString listTitle) {
    streamSource = std::move(sourceOfStreams);
    pickTitle = std::move(listTitle);
    pickButton->setVisible(static_cast<bool>(streamSource));
}

void CStreamSelector::PickFromList() {
    if (!streamSource) {
        return;
    }
    const auto streams = streamSource();
    // The source had nothing to offer, so no dialog opens and the selector stays as it was.
    if (!streams) {
        return;
    }
    // Uses the enclosing window as parent, so the list is modal to the whole option dialog and not
    // just to this group.
    CRtpStreamPickDialog dialog(*streams, pickTitle, window());
    // Cancelling, or accepting with no stream chosen, changes nothing.
    if (dialog.exec() == QDialog::Accepted && dialog.GetChosen()) {
        SelectStream(*dialog.GetChosen());
    }
}

}  // namespace pelzwick
