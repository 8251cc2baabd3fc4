#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/rtp_streams.h"
#include "store/capture_option.h"
#include "store/stream_endpoint.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace pelzwick {

class CIpv4AddressEdit;
class DialogUnits;

enum class AddressKind { IPv4, IPv6 };

// What the option dialogs show when an IPv6 text is not a numeric address:
// the capture start dialog shows the side's usual message, the file load
// dialog the resolver's own text.
enum class Ipv6FailureText { SideMessage, ResolverText };

// The result of the stream selector's part of the OK checks.
struct StreamCheck {
    bool ok = false;
    // On refusal: what to tell (ShowRefusal).
    std::optional<Refusal> refusal;
    // On success: the flags, addresses and ports (zero on a side that is not
    // used) and the family of the validated side (IPv4 when the RTP box is
    // off), as ApplyRunSelection takes them.
    RunSelection selection;
};

// The accessors both option dialogs offer for their selector's results,
// valid after OK.
class StreamOptionResults {
public:
    std::int32_t GetCheckChecksum() const { return Selection().checkChecksum ? 1 : 0; }
    std::int32_t GetRtpCheck() const { return Selection().rtpCheck ? 1 : 0; }
    // 2 or 23 for the validated side; 0 while the RTP check is off.
    std::int32_t GetAddressFamily() const { return Selection().rtpCheck ? Selection().family : 0; }
    const std::array<std::uint8_t, 16>& GetSourceAddress() const { return Selection().srcAddress; }
    std::uint16_t GetSourcePort() const { return Selection().srcPort; }
    const std::array<std::uint8_t, 16>& GetDestinationAddress() const {
        return Selection().dstAddress;
    }
    std::uint16_t GetDestinationPort() const { return Selection().dstPort; }
    // The results as ApplyRunSelection takes them.
    const RunSelection& GetRunSelection() const { return Selection(); }

protected:
    const RunSelection& Selection() const { return streamResult.selection; }

    StreamCheck streamResult;
};

// The checksum and RTP check boxes and the RTP stream selector the capture
// start and file load dialogs share. The widget itself is the untitled group
// around the RTP controls; the checksum box belongs to it logically but the
// dialog places it in its own group (ChecksumBox()).
//
// Enabling: the side radios follow the RTP box; the chosen side's kind
// radios and port follow as well, its IPv4 field and IPv6 edit by its kind;
// the other side stays disabled. The RTP box turns the checksum box on, and
// turning the checksum box off turns the RTP box off. The three choices
// (side, source kind, destination kind) never change one another.
class CStreamSelector : public QGroupBox {
    Q_OBJECT

public:
    explicit CStreamSelector(QWidget* parent = nullptr);

    // Both boxes off, side source, both kinds IPv4, selector disabled.
    // Typed texts are left alone.
    void Reset();

    // Steps 3 to 6 of the OK checks: flags, cleared addresses and ports, the
    // chosen side's address and port when the RTP box is on; the clock rate
    // for dynamic payload types (1 to 100,000,000 Hz) in every case.
    StreamCheck Check(Ipv6FailureText ipv6Failure) const;

    // Follows `stream`: the RTP box on, its source side with the stream's
    // address kind, address and port.
    void SelectStream(const RtpStreamSummary& stream);
    // Where "一覧から選ぶ…" finds the streams to choose from; without one
    // the button is hidden. The source may refuse (nothing to list).
    using StreamSource = std::function<std::optional<std::vector<RtpStreamSummary>>()>;
    void SetStreamSource(StreamSource source, QString listTitle);
    // Shows the list of the stream source and follows the chosen stream.
    void PickFromList();

    StreamSide GetSide() const;
    AddressKind GetKind(StreamSide side) const;

    QCheckBox* ChecksumBox() const { return checksumBox; }  // 1040
    QCheckBox* RtpBox() const { return rtpBox; }            // 1008
    QRadioButton* SideRadio(StreamSide side) const { return Part(side).sideRadio; }
    QRadioButton* KindRadio(StreamSide side, AddressKind kind) const {
        return kind == AddressKind::IPv4 ? Part(side).ipv4Radio : Part(side).ipv6Radio;
    }
    CIpv4AddressEdit* Ipv4Edit(StreamSide side) const { return Part(side).ipv4Edit; }
    QLineEdit* Ipv6Edit(StreamSide side) const { return Part(side).ipv6Edit; }
    QLineEdit* PortEdit(StreamSide side) const { return Part(side).portEdit; }
    QLineEdit* ClockRateEdit() const { return clockRateEdit; }
    // The slot of the peak rate (kPeakSlots, as their microseconds).
    QComboBox* PeakSlotBox() const { return peakSlotBox; }
    QPushButton* PickButton() const { return pickButton; }
    // Optional: the one SSRC to follow, hexadecimal; empty follows the first seen.
    QLineEdit* SsrcEdit() const { return ssrcEdit; }

    // The selector controls in tab order (1023, 1024, then the source
    // side's five, then the destination side's, then the SSRC field).
    std::vector<QWidget*> SelectorControls() const;

    // Sets the minimum widths of the fields in the dialog's units.
    void ApplyDialogUnits(const DialogUnits& units);

private:
    struct SidePart {
        QRadioButton* sideRadio = nullptr;
        QRadioButton* ipv4Radio = nullptr;
        QRadioButton* ipv6Radio = nullptr;
        CIpv4AddressEdit* ipv4Edit = nullptr;
        QLineEdit* ipv6Edit = nullptr;
        QLineEdit* portEdit = nullptr;
        QLabel* portLabel = nullptr;
        QButtonGroup* kindGroup = nullptr;
    };

    const SidePart& Part(StreamSide side) const { return side == StreamSide::Source ? source : destination; }
    QGroupBox* BuildSide(StreamSide side, SidePart& part);
    void UpdateEnabling();
    StreamCheck CheckSide(StreamSide side, Ipv6FailureText ipv6Failure) const;

    QCheckBox* checksumBox = nullptr;
    QCheckBox* rtpBox = nullptr;
    QLineEdit* clockRateEdit = nullptr;
    QComboBox* peakSlotBox = nullptr;
    QPushButton* pickButton = nullptr;
    StreamSource streamSource;
    QString pickTitle;
    QButtonGroup* sideGroup = nullptr;
    QLineEdit* ssrcEdit = nullptr;
    SidePart source;
    SidePart destination;
};

}  // namespace pelzwick
