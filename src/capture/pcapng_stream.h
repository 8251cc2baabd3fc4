#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The pcapng stream between the capture helper and the program that runs it:
// one section in the writer's byte order, one interface, its frames as
// enhanced packet blocks with microsecond time stamps, and interface
// statistics blocks with the drop counts since the capture opened. The
// writer builds the blocks; the reader takes them apart again as bytes come
// in, in any pieces.
namespace pelzwick::pcapng_stream {

// Statistics option codes (isb_*).
inline constexpr std::uint16_t kOptionComment = 1;
inline constexpr std::uint16_t kIsbReceived = 4;       // isb_ifrecv
inline constexpr std::uint16_t kIsbInterfaceDrops = 5;  // isb_ifdrop: dropped by the interface
inline constexpr std::uint16_t kIsbKernelDrops = 7;     // isb_osdrop: dropped by the operating system

inline constexpr std::uint32_t kStatisticsBlock = 5;

// A block no larger than this is taken; a frame of the largest snapshot
// length fits well.
inline constexpr std::size_t kLargestBlock = 1 << 20;

// The counters of one statistics block; a counter the capture could not
// read is absent.
struct Statistics {
    std::uint64_t timeMicroseconds = 0;
    std::optional<std::uint64_t> received;
    std::optional<std::uint64_t> kernelDrops;
    std::optional<std::uint64_t> interfaceDrops;
};

// Appends blocks to `out`.
void AppendSectionHeader(std::vector<std::uint8_t>& out);
void AppendInterface(std::vector<std::uint8_t>& out, std::uint16_t linkType, std::uint32_t snapshotLength);
void AppendPacket(std::vector<std::uint8_t>& out, std::uint64_t timeMicroseconds, std::span<const std::uint8_t> data,
                  std::uint32_t wireLength);
void AppendStatistics(std::vector<std::uint8_t>& out, const Statistics& statistics);

// One frame of the stream; `data` points into the reader's buffer and stays
// valid until the next Feed or Next.
struct Frame {
    std::uint64_t timeMicroseconds = 0;
    std::uint32_t wireLength = 0;
    std::span<const std::uint8_t> data;
};

// Takes the stream apart. Feed hands it bytes as they arrive; Next gives
// what the complete blocks among them hold, one at a time. The first blocks
// must be the section header and the interface; anything that does not
// follow the layout above stops the reader for good (Failure says what).
class CReader {
public:
    enum class Item { None, Interface, Frame, Statistics, Failed };

    // Room for up to `count` more bytes, to be filled and given to Fed.
    std::span<std::uint8_t> Room(std::size_t count);
    void Fed(std::size_t count);
    // Copies `bytes` in (Room and Fed in one).
    void Feed(std::span<const std::uint8_t> bytes);

    // The next complete block's item: None when more bytes are needed.
    Item Next();
    const Frame& GetFrame() const { return frame; }
    const Statistics& GetStatistics() const { return statistics; }
    // Known after Item::Interface.
    std::uint16_t GetLinkType() const { return linkType; }
    std::uint32_t GetSnapshotLength() const { return snapshotLength; }
    bool HasInterface() const { return interfaceSeen; }
    const std::string& Failure() const { return failure; }
    // Bytes taken that no complete block holds yet.
    std::size_t Pending() const { return end - begin; }

private:
    Item Fail(std::string reason);
    Item ReadStatistics(std::span<const std::uint8_t> body);

    std::vector<std::uint8_t> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool sectionSeen = false;
    bool interfaceSeen = false;
    std::uint16_t linkType = 0;
    std::uint32_t snapshotLength = 0;
    Frame frame;
    Statistics statistics;
    std::string failure;
};

}  // namespace pelzwick::pcapng_stream
