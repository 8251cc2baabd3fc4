/*
 * Writes packets and drop counters as pcapng blocks and cuts a byte stream back into them. Append
 * functions put their fields between OpenBlock and CloseBlock, which go in pairs. On the reading
 * side bytes enter through Room and Fed, or Feed, and Next takes blocks off the front of
 * buffer[begin, end), leaving what they held in the reader's fields. The first failure sticks. A
 * writer must append the section header, then the interface, then the rest, since Next demands
 * that order.
 */
#include "capture/pcapng_stream.h"

#include <cstring>
#include <string>


namespace pelzwick::pcapng_stream {

namespace {

constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

// Fields are written in the host's order, as a section of pcapng may be.
template <typename T>
void Put(std::vector<std::uint8_t>& out, T value) {
    const std::size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// The caller must have checked that a T fits at `at`. Copying also serves offsets that are not
// aligned for T.
template <typename T>
T Get(std::span<const std::uint8_t> bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8, 0 stays 0.
std::size_t Padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// Opens a block: its type and a total length that CloseBlock fills in.
std::size_t OpenBlock(std::vector<std::uint8_t>& out, std::uint32_t type) {
    const std::size_t start = out.size();
    Put(out, type);
    Put(out, std::uint32_t{0});
    return start;
}

void CloseBlock(std::vector<std::uint8_t>& out, std::size_t start) {
    // The extra 4 counts the trailing length, not yet written: a section header has 24 bytes here
    // and a total of 28.
    const auto total = static_cast<std::uint32_t>(out.size() - start + 4);
    std::memcpy(out.data() + start + 4, &total, sizeof total);
    Put(out, total);
}

// An absent counter writes nothing, so the reader finds it absent too rather than zero. Its eight
// bytes of value need no padding.
void PutCounter(std::vector<std::uint8_t>& out, std::uint16_t code, const std::optional<std::uint64_t>& value) {
    if (value) {
        Put(out, code);
        Put(out, std::uint16_t{8});
        Put(out, *value);
    }
}

}  // namespace

void AppendSectionHeader(std::vector<std::uint8_t>& out) {
    const std::size_t start = OpenBlock(out, kSectionHeaderBlock);
    Put(out, kByteOrderMagic);
    Put(out, std::uint16_t{1});
    Put(out, std::uint16_t{0});
    Put(out, ~std::uint64_t{0});  // section length not given
    CloseBlock(out, start);
}

void AppendInterface(std::vector<std::uint8_t>& out, std::uint16_t linkType, std::uint32_t snapshotLength) {
    const std::size_t start = OpenBlock(out, kInterfaceBlock);
    Put(out, linkType);
    Put(out, std::uint16_t{0});
    Put(out, snapshotLength);
    CloseBlock(out, start);
}

void AppendPacket(std::vector<std::uint8_t>& out, std::uint64_t timeMicroseconds, std::span<const std::uint8_t> data,
                  std::uint32_t wireLength) {
    const std::size_t start = OpenBlock(out, kEnhancedPacketBlock);
    Put(out, std::uint32_t{0});  // the one interface
    Put(out, static_cast<std::uint32_t>(timeMicroseconds >> 32));
    Put(out, static_cast<std::uint32_t>(timeMicroseconds));
    Put(out, static_cast<std::uint32_t>(data.size()));
    Put(out, wireLength);
    out.insert(out.end(), data.begin(), data.end());
    // 28 is the 8-byte block head plus five 4-byte fields. Five data bytes are padded to 8, so the
    // block reaches 36 bytes here and closes at 40.
    out.resize(start + 28 + Padded(data.size()), 0);
    CloseBlock(out, start);
}

void AppendStatistics(std::vector<std::uint8_t>& out, const Statistics& statistics) {
    const std::size_t start = OpenBlock(out, kStatisticsBlock);
    Put(out, std::uint32_t{0});
    Put(out, static_cast<std::uint32_t>(statistics.timeMicroseconds >> 32));
    Put(out, static_cast<std::uint32_t>(statistics.timeMicroseconds));
    PutCounter(out, kIsbReceived, statistics.received);
    PutCounter(out, kIsbInterfaceDrops, statistics.interfaceDrops);
    PutCounter(out, kIsbKernelDrops, statistics.kernelDrops);
    Put(out, std::uint16_t{0});  // end of options
    Put(out, std::uint16_t{0});
    CloseBlock(out, start);
}

// Unread bytes move to the front only when the tail is too short: with a buffer of 100, begin 60,
// end 90 and a count of 20, 30 bytes move and 70 are free, so nothing grows. A move or growth
// leaves an earlier frame's `data` stale.
std::span<std::uint8_t> CReader::Room(std::size_t count) {
    if (begin == end) {
        begin = end = 0;
    } else if (begin > 0 && buffer.size() - end < count) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    if (buffer.size() - end < count) {
        buffer.resize(end + count);
    }
    return {buffer.data() + end, count};
}

// `count` may be less than the room asked for but not more, and the bytes must already be in
// place.
void CReader::Fed(std::size_t count) { end += count; }

void CReader::Feed(std::span<const std::uint8_t> bytes) {
    const std::span<std::uint8_t> room = Room(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    Fed(bytes.size());
}

CReader::Item CReader::Fail(std::string reason) {
    if (failure.empty()) {
        failure = std::move(reason);
    }
    return Item::Failed;
}

CReader::Item CReader::ReadStatistics(std::span<const std::uint8_t> body) {
    if (body.size() < 12) {
        return Fail("interface statistics block too short");
    }
    // Cleared first, so a counter missing from this block does not keep the value of an earlier
    // one.
    statistics = Statistics{};
    statistics.timeMicroseconds = (std::uint64_t{Get<std::uint32_t>(body, 4)} << 32) | Get<std::uint32_t>(body, 8);
    std::size_t at = 12;
    while (at + 4 <= body.size()) {
        const auto code = Get<std::uint16_t>(body, at);
        const auto length = Get<std::uint16_t>(body, at + 2);
        at += 4;
        if (code == 0) {
            break;
        }
        if (at + length > body.size()) {
            return Fail("interface statistics option beyond its block");
        }
        if (length == 8) {
            const auto value = Get<std::uint64_t>(body, at);
            if (code == kIsbReceived) {
                statistics.received = value;
            } else if (code == kIsbKernelDrops) {
                statistics.kernelDrops = value;
            } else if (code == kIsbInterfaceDrops) {
                statistics.interfaceDrops = value;
            }
        }
        at += Padded(length);
    }
    return Item::Statistics;
}

CReader::Item CReader::Next() {
    if (!failure.empty()) {
        return Item::Failed;
    }
    const std::span<const std::uint8_t> held(buffer.data() + begin, end - begin);
    if (held.size() < 12) {
        return Item::None;
    }
    const auto type = Get<std::uint32_t>(held, 0);
    const auto total = Get<std::uint32_t>(held, 4);
    // Checked before waiting for the rest, so a bad length fails at once instead of holding the
    // reader for bytes that may not come. 12 is the type and both lengths around an empty body.
    if (total < 12 || total % 4 != 0 || total > kLargestBlock) {
        return Fail("block of " + std::to_string(total) + " bytes");
    }
    if (held.size() < total) {
        return Item::None;
    }
    if (Get<std::uint32_t>(held, total - 4) != total) {
        return Fail("block whose lengths differ");
    }
    const std::span<const std::uint8_t> body = held.subspan(8, total - 12);
    // Only the cursor moves; the bytes stay put until room is made for more, so `body` and the
    // frame cut from it remain readable.
    begin += total;
    if (!sectionSeen) {
        if (type != kSectionHeaderBlock || body.size() < 16 || Get<std::uint32_t>(body, 0) != kByteOrderMagic) {
            return Fail("no section header in this machine's byte order");
        }
        sectionSeen = true;
        // The section header yields no item, so the block behind it is tried; `sectionSeen` keeps
        // this to one level of recursion.
        return Next();
    }
    if (!interfaceSeen) {
        if (type != kInterfaceBlock || body.size() < 8) {
            return Fail("no interface description");
        }
        linkType = Get<std::uint16_t>(body, 0);
        snapshotLength = Get<std::uint32_t>(body, 4);
        interfaceSeen = true;
        return Item::Interface;
    }
    switch (type) {
    case kEnhancedPacketBlock: {
        if (body.size() < 20) {
            return Fail("packet block too short");
        }
        const auto captured = Get<std::uint32_t>(body, 12);
        // The size check above keeps the subtraction from wrapping. Five captured bytes in a
        // 40-byte block pass, as the body of 28 leaves 8.
        if (Get<std::uint32_t>(body, 0) != 0 || captured > body.size() - 20) {
            return Fail("packet block of another interface or beyond its length");
        }
        frame.timeMicroseconds = (std::uint64_t{Get<std::uint32_t>(body, 4)} << 32) | Get<std::uint32_t>(body, 8);
        frame.wireLength = Get<std::uint32_t>(body, 16);
        frame.data = body.subspan(20, captured);
        return Item::Frame;
    }
    case kStatisticsBlock:
        return ReadStatistics(body);
    default:
        return Fail("unexpected block of type " + std::to_string(type));
    }
}

}  // namespace pelzwick::pcapng_stream
