// Fuzz target: the frame decoder and the RTP stream match on arbitrary bytes.
//
// Input: a 26-byte control block, then the frame.
//   [0..3]   wire length, little-endian, taken as signed 32 bits
//   [4..5]   captured length cut, little-endian: the decoder sees
//            min(cut, frame bytes) bytes (0xFFFF: all of them)
//   [6]      selection flags, see below
//   [7]      selector byte (used when flag kRawSelection is set)
//   [8..9]   port, big-endian
//   [10..25] address
// The captured bytes are copied into a buffer of exactly their size, so that
// AddressSanitizer sees any read past the captured length.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/checksum.h"
#include "analysis/packet_info.h"
#include "fuzz_check.h"

namespace {

using namespace pelzwick;

constexpr std::size_t kControl = 26;

constexpr std::uint8_t kIpv6 = 0x01;          // family 23 instead of 2
constexpr std::uint8_t kSource = 0x02;        // match the source instead of the destination
constexpr std::uint8_t kOwnEndpoint = 0x04;   // take address and port from the decoded frame
constexpr std::uint8_t kRawSelection = 0x08;  // selector and family as raw bytes
constexpr std::uint8_t kNoHeader = 0x10;      // construct without a capture header

bool IsVerdict(std::int8_t v) {
    return v == kVerdictNotExamined || v == kVerdictCorrect || v == kVerdictWrong || v == kVerdictFragment;
}

// Splitting a stream into ranges anywhere must not change its checksum.
void CheckChecksumSplit(std::span<const std::uint8_t> bytes, std::size_t cut) {
    if (bytes.empty()) return;
    cut %= bytes.size() + 1;
    const std::uint16_t whole = InternetChecksum(bytes);
    const std::uint16_t split = InternetChecksum({bytes.first(cut), bytes.subspan(cut)});
    PELZWICK_FUZZ_CHECK(whole == split);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kControl) return 0;
    ByteReader control(std::span<const std::uint8_t>(data, kControl));
    const auto wireLength = static_cast<std::int32_t>(control.le32());
    const std::uint16_t cut = control.le16();
    const std::uint8_t flags = control.u8();
    const std::uint8_t rawSelector = control.u8();
    std::uint16_t port = control.be16();
    std::array<std::uint8_t, 16> address{};
    control.copy(address);
    PELZWICK_FUZZ_CHECK(control.ok());

    const std::span<const std::uint8_t> rest(data + kControl, size - kControl);
    const std::size_t captured = cut == 0xFFFF ? rest.size() : std::min<std::size_t>(cut, rest.size());
    std::vector<std::uint8_t> frame(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(captured));

    CaptureHeader header;
    header.seconds = wireLength;
    header.microseconds = cut;
    header.capturedLength = static_cast<std::uint32_t>(captured);
    header.wireLength = static_cast<std::uint32_t>(wireLength);
    CPacketInfo info((flags & kNoHeader) != 0 ? nullptr : &header, frame, wireLength);
    PELZWICK_FUZZ_CHECK(info.HasFrame() == (wireLength > 0 && !frame.empty()));
    info.Decode();

    std::uint8_t selector = (flags & kSource) != 0 ? kSelectSource : kSelectDestination;
    std::int32_t family = (flags & kIpv6) != 0 ? kFamilyIPv6 : kFamilyIPv4;
    if ((flags & kRawSelection) != 0) {
        selector = rawSelector & 0x03;
        family = rawSelector >> 2;
    }
    if ((flags & kOwnEndpoint) != 0) {
        const bool source = selector == kSelectSource;
        port = source ? info.GetSrcPort() : info.GetDstPort();
        if (family == kFamilyIPv6) {
            const auto& own = source ? info.GetSrcAddr6() : info.GetDstAddr6();
            if (own) address = *own;
        } else {
            const auto& own = source ? info.GetSrcAddr() : info.GetDstAddr();
            std::copy(own.begin(), own.end(), address.begin());
        }
    }
    // An address shorter than the family needs must be refused, not read past.
    const std::size_t addressLength = flags >> 5 == 7 ? 3 : (family == kFamilyIPv6 ? 16 : 4);
    const std::vector<std::uint8_t> selected(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(addressLength));
    info.MatchRtpStream(selected, port, selector, family);

    for (const auto verdict : info.GetChecksumVerdicts()) PELZWICK_FUZZ_CHECK(IsVerdict(verdict));
    PELZWICK_FUZZ_CHECK(info.GetRtpSeq() >= -1 && info.GetRtpSeq() <= 0xFFFF);
    if (info.GetRtpSeq() != -1) PELZWICK_FUZZ_CHECK(info.GetProtocol() == 17);
    if (const auto& upper = info.GetUpperOffset()) PELZWICK_FUZZ_CHECK(*upper >= 54);

    // The record must stay whole once its frame is released (the document's copy).
    info.ReleaseFrame();
    PELZWICK_FUZZ_CHECK(!info.HasFrame());
    info.Decode();
    const CPacketInfo copy = info;
    PELZWICK_FUZZ_CHECK(copy.GetRtpSeq() == info.GetRtpSeq());

    CheckChecksumSplit(frame, port);
    return 0;
}
