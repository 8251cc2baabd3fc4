#pragma once

#include <QGroupBox>
#include <QMessageBox>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "capture/stream_endpoint.h"
#include "store/capture_option.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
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
    // On refusal: the box to show.
    QString message;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // On success: the flags, addresses and ports (zero on a side that is not
    // used) and the family of the validated side (0 when the RTP box is off).
    bool checkChecksum = false;
    bool rtpCheck = false;
    std::int32_t family = 0;
    std::array<std::uint8_t, 16> srcAddress{};
    std::uint16_t srcPort = 0;
    std::array<std::uint8_t, 16> dstAddress{};
    std::uint16_t dstPort = 0;

    RunSelection ToRunSelection() const;
};

// The accessors both option dialogs offer for their selector's results,
// valid after OK.
class StreamOptionResults {
public:
    std::int32_t GetCheckChecksum() const { return streamResult.checkChecksum ? 1 : 0; }
    std::int32_t GetRtpCheck() const { return streamResult.rtpCheck ? 1 : 0; }
    // 2 or 23 for the validated side; 0 while the RTP check is off.
    std::int32_t GetAddressFamily() const { return streamResult.family; }
    const std::array<std::uint8_t, 16>& GetSourceAddress() const { return streamResult.srcAddress; }
    std::uint16_t GetSourcePort() const { return streamResult.srcPort; }
    const std::array<std::uint8_t, 16>& GetDestinationAddress() const { return streamResult.dstAddress; }
    std::uint16_t GetDestinationPort() const { return streamResult.dstPort; }
    // The results as ApplyRunSelection takes them.
    RunSelection GetRunSelection() const { return streamResult.ToRunSelection(); }

protected:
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
    // chosen side's address and port when the RTP box is on.
    StreamCheck Check(Ipv6FailureText ipv6Failure) const;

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

    // The twelve selector controls in tab order (1023, 1024, then the
    // source side's five, then the destination side's).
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
    QButtonGroup* sideGroup = nullptr;
    SidePart source;
    SidePart destination;
};

}  // namespace pelzwick
