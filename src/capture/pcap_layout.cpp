#include "capture/pcap_layout.h"

#include "analysis/byte_reader.h"
#include "analysis/link_layer.h"
#include "capture/pcap_format.h"

namespace pelzwick {

using namespace pcap_format;

bool IsPlainLinkType(std::uint32_t linkType) {
    // libpcap rewrites what it reads of some link types: the USB headers
    // (and the length of some mmapped USB records), NFLOG's lengths, the
    // CAN identifier behind a Linux cooked header. None of them is decoded
    // here; the cooked types are read here all the same, since nothing
    // decoded here reads a CAN frame. So the types the decoder knows are
    // the ones read here, and every other type is left to libpcap.
    return linkType <= 0xFFFF && IsDecodedLinkType(static_cast<std::int32_t>(linkType));
}

std::optional<PcapFileLayout> ParsePcapLayout(std::span<const std::uint8_t> head) {
    if (head.size() < kFileHeaderSize) {
        return std::nullopt;
    }
    PcapFileLayout layout;
    layout.header.assign(head.begin(), head.begin() + kFileHeaderSize);
    ByteReader little(head.subspan(kFileMagic, 4));
    const std::uint32_t magic = little.le32();
    switch (magic) {
    case 0xA1B2C3D4: break;
    case 0xA1B23C4D: layout.nanoseconds = true; break;
    case 0xD4C3B2A1: layout.bigEndian = true; break;
    case 0x4D3CB2A1: layout.bigEndian = true, layout.nanoseconds = true; break;
    default: return std::nullopt;
    }
    ByteReader reader(head.subspan(kFileVersion, 4));
    const std::uint16_t major = layout.bigEndian ? reader.be16() : reader.le16();
    const std::uint16_t minor = layout.bigEndian ? reader.be16() : reader.le16();
    if (major != 2 || minor != 4) {
        return std::nullopt;  // older layouts swap the length fields
    }
    // The link type, with high bits (the length of a frame check sequence,
    // reserved bits) left to libpcap.
    ByteReader network(head.subspan(kFileLinkType, 4));
    if (!IsPlainLinkType(layout.bigEndian ? network.be32() : network.le32())) {
        return std::nullopt;
    }
    return layout;
}

std::optional<PcapFileLayout>
ParsePcapngLayout(const std::function<std::span<const std::uint8_t>(std::size_t)>& peek) {
    constexpr std::size_t kLongestHead = std::size_t{64} << 10;
    std::span<const std::uint8_t> head = peek(kBlockHeaderSize + 4);
    if (head.size() < kBlockHeaderSize + 4 || Field32(head.data() + kBlockType, false) != kSectionHeaderBlock) {
        return std::nullopt;
    }
    PcapFileLayout layout;
    layout.pcapng = true;
    const std::uint32_t byteOrder = Field32(head.data() + kSectionByteOrder, false);
    if (byteOrder == kByteOrderMagicSwapped) {
        layout.bigEndian = true;
    } else if (byteOrder != kByteOrderMagic) {
        return std::nullopt;
    }
    const bool big = layout.bigEndian;
    // A whole block at `at` of at least `least` bytes, within the head's bound.
    const auto block = [&](std::size_t at, std::size_t least) -> std::optional<std::uint32_t> {
        head = peek(at + kBlockHeaderSize);
        if (head.size() < at + kBlockHeaderSize) {
            return std::nullopt;
        }
        const std::uint32_t total = Field32(head.data() + at + kBlockTotal, big);
        if (total < least || total % 4 != 0 || total > kLongestHead - at) {
            return std::nullopt;
        }
        head = peek(at + total);
        if (head.size() < at + total || Field32(head.data() + at + total - kBlockTrailerSize, big) != total) {
            return std::nullopt;
        }
        return total;
    };
    const auto field16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(big ? head[at] << 8 | head[at + 1] : head[at + 1] << 8 | head[at]);
    };
    const std::optional<std::uint32_t> section = block(0, kSectionLeast);
    if (!section || field16(kSectionMajor) != 1 || field16(kSectionMinor) != 0) {
        return std::nullopt;
    }
    std::size_t at = *section;
    std::uint16_t linkType = 0;
    std::uint32_t snapshot = 0;
    for (;;) {
        head = peek(at + kBlockHeaderSize);
        if (head.size() < at + kBlockHeaderSize || Field32(head.data() + at + kBlockType, big) != kInterfaceBlock) {
            break;
        }
        const std::optional<std::uint32_t> total = block(at, kInterfaceLeast);
        if (!total) {
            return std::nullopt;
        }
        const std::uint16_t type = field16(at + kInterfaceLinkType);
        const std::uint32_t snapLength = Field32(head.data() + at + kInterfaceSnapshot, big);
        if (layout.nanosecondInterfaces.empty()) {
            if (!IsPlainLinkType(type)) {
                return std::nullopt;
            }
            linkType = type;
            snapshot = snapLength;
        } else if (type != linkType || snapLength != snapshot) {
            return std::nullopt;
        }
        // The options: a time stamp unit of 10^-6 or 10^-9 s at most once,
        // no time offset, each option within the block.
        bool nano = false;
        bool resolution = false;
        std::size_t option = at + kInterfaceOptions;
        const std::size_t optionsEnd = at + *total - kBlockTrailerSize;
        while (option < optionsEnd) {
            if (optionsEnd - option < 4) {
                return std::nullopt;
            }
            const std::uint16_t code = field16(option);
            const std::size_t length = field16(option + 2);
            const std::size_t padded = (length + 3) / 4 * 4;
            if (optionsEnd - option - 4 < padded) {
                return std::nullopt;
            }
            if (code == kOptionEnd) {
                break;
            }
            if (code == kOptionTimeResolution) {
                if (resolution || length != 1 || (head[option + 4] != 6 && head[option + 4] != 9)) {
                    return std::nullopt;
                }
                resolution = true;
                nano = head[option + 4] == 9;
            } else if (code == kOptionTimeOffset) {
                return std::nullopt;
            }
            option += 4 + padded;
        }
        layout.nanosecondInterfaces.push_back(nano);
        at += *total;
    }
    if (layout.nanosecondInterfaces.empty()) {
        return std::nullopt;
    }
    head = peek(at);
    layout.header.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(at));
    return layout;
}

}  // namespace pelzwick
