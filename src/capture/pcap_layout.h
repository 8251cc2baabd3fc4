#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace pelzwick {

// The head of a file whose records the own reader walks itself.
// libpcap: the file header of the standard layout (microsecond or
// nanosecond time stamps, either byte order) of version 2.4. pcapng: the
// section header (version 1.0, either byte order) and the interface
// descriptions right after it, all of one link type and snapshot length, each
// with time stamps in microseconds or nanoseconds and no time offset.
// Anything else is left to libpcap.
struct PcapFileLayout {
    std::vector<std::uint8_t> header;  // the bytes before the first record or block the reader walks
    bool bigEndian = false;    // the byte order of every field
    bool nanoseconds = false;  // libpcap: time stamps in nanoseconds, read as libpcap reads them: to microseconds
    bool pcapng = false;
    // pcapng: per interface, its time stamps in nanoseconds (else microseconds).
    std::vector<bool> nanosecondInterfaces;
};
// The link types our reader takes: those whose frames libpcap hands out as
// the file stores them, as far as anything decoded here reads them.
bool IsPlainLinkType(std::uint32_t linkType);
std::optional<PcapFileLayout> ParsePcapLayout(std::span<const std::uint8_t> head);
// `peek(n)`: the first n bytes of the input, fewer only where it ends.
std::optional<PcapFileLayout>
ParsePcapngLayout(const std::function<std::span<const std::uint8_t>(std::size_t)>& peek);

}  // namespace pelzwick
