// The capture helper's pcapng stream: what the writer builds, the reader
// takes apart again however the bytes arrive, and a stream that does not
// follow the layout stops the reader instead of being read past its blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/pcapng_stream.h"

namespace pelzwick::pcapng_stream {
namespace {

using Item = CReader::Item;

// Builds the shared fixture of six blocks. The two edge cases are a packet whose five bytes need
// padding and an empty packet. The last statistics block has a kernel drop count too large for 32
// bits and leaves the interface drops unset, so an absent count can be told from the zeros of the
// first block.
std::vector<std::uint8_t> Stream() {
    std::vector<std::uint8_t> out;
    AppendSectionHeader(out);
    AppendInterface(out, 1, 262144);
    AppendStatistics(out, {.timeMicroseconds = 5, .received = 0, .kernelDrops = 0, .interfaceDrops = 0});
    const std::vector<std::uint8_t> odd{1, 2, 3, 4, 5};  // padded to 8
    AppendPacket(out, 1700000000123456, odd, 60);
    AppendPacket(out, 1700000001000000, {}, 0);
    AppendStatistics(out, {.timeMicroseconds = 7, .received = 9, .kernelDrops = 0x1'0000'0003, .interfaceDrops = {}});
    return out;
}

// Every item of the stream, fed `piece` bytes at a time.
std::vector<std::string> ReadAll(const std::vector<std::uint8_t>& bytes, std::size_t piece, CReader& reader) {
    std::vector<std::string> items;
    // `piece` must not be zero, or `at` would never advance. The last piece is trimmed to what is
    // left: with 10 bytes and a piece of 3, the final feed is 1 byte.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.Feed({bytes.data() + at, std::min(piece, bytes.size() - at)});
        // One feed may complete several blocks or none, so the reader is drained until it reports
        // None before more bytes go in.
        for (Item item = reader.Next(); item != Item::None; item = reader.Next()) {
            if (item == Item::Failed) {
                items.push_back("failed: " + reader.Failure());
                // A failed reader keeps answering Failed, so without this return the loop would
                // never end.
                return items;
            }
            if (item == Item::Interface) {
                items.push_back("interface " + std::to_string(reader.GetLinkType()) + " " +
                                std::to_string(reader.GetSnapshotLength()));
            } else if (item == Item::Frame) {
                const Frame& frame = reader.GetFrame();
                std::string text = "frame " + std::to_string(frame.timeMicroseconds) + " " +
                                   std::to_string(frame.wireLength) + " [";
                for (const std::uint8_t byte : frame.data) {
                    // Bytes are joined as decimals, so 1 to 5 give "12345"; padding wrongly
                    // counted as data would show up as "12345000".
                    text += std::to_string(byte);
                }
                items.push_back(text + "]");
            } else {
                const Statistics& s = reader.GetStatistics();
                // An unset count prints as "-", which keeps it distinct from a count of 0.
                items.push_back("statistics " + std::to_string(s.timeMicroseconds) + " " +
                                (s.kernelDrops ? std::to_string(*s.kernelDrops) : "-") + " " +
                                (s.interfaceDrops ? std::to_string(*s.interfaceDrops) : "-"));
            }
        }
    }
    return items;
}

TEST(PcapngStreamTest, WhatTheWriterBuildsIsReadBackInAnyPieces) {
    const std::vector<std::string> expected{
        "interface 1 262144",
        "statistics 5 0 0",
        "frame 1700000000123456 60 [12345]",
        "frame 1700000001000000 0 []",
        "statistics 7 4294967299 -",
    };
    const std::vector<std::uint8_t> bytes = Stream();
    // Pieces of 1, 3 and 13 bytes split the 4-byte block fields across feeds, while the full size
    // delivers every block in a single feed.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{13}, bytes.size()}) {
        SCOPED_TRACE(piece);
        CReader reader;
        EXPECT_EQ(ReadAll(bytes, piece, reader), expected);
        // Nothing may stay buffered after the last block, so padding and trailing lengths must
        // have been consumed too.
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

// The byte offsets below are those of Stream(): section header 28 bytes,
// interface 20, statistics 64, then the first packet block.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    // Copies in the machine's own byte order, the one the reader expects; the caller must keep
    // `at` + 4 within the vector.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(PcapngStreamTest, AStreamOffTheLayoutStopsTheReader) {
    // Within this block the type is at +0, the length at +4, the interface at +8, the captured
    // length at +20 and the data at +28. Five bytes padded to 8 put the trailing length at +36,
    // for a block of 40 bytes.
    constexpr std::size_t kPacket = 28 + 20 + 64;
    struct Case {
        const char* name;
        void (*spoil)(std::vector<std::uint8_t>&);
        const char* failure;
    };
    // Each value breaks one rule alone: 44 is a valid length that merely differs from the leading
    // 40, and 9 captured bytes exceed the 8 there is room for. The huge length must be refused at
    // once, since a reader waiting for that many bytes would report None.
    const Case cases[] = {
        {"another byte order", [](auto& b) { Put32(b, 8, 0x4D3C2B1A); }, "no section header in this machine's byte order"},
        {"no section header first", [](auto& b) { Put32(b, 0, 1); }, "no section header in this machine's byte order"},
        {"a block length not a multiple of 4", [](auto& b) { Put32(b, kPacket + 4, 50); }, "block of 50 bytes"},
        {"a block length below the least", [](auto& b) { Put32(b, kPacket + 4, 8); }, "block of 8 bytes"},
        {"a huge block", [](auto& b) { Put32(b, kPacket + 4, 0x7ffffff0); }, "block of 2147483632 bytes"},
        {"trailer differs", [](auto& b) { Put32(b, kPacket + 36, 44); }, "block whose lengths differ"},
        {"captured beyond the block", [](auto& b) { Put32(b, kPacket + 20, 9); },
         "packet block of another interface or beyond its length"},
        {"another interface", [](auto& b) { Put32(b, kPacket + 8, 1); },
         "packet block of another interface or beyond its length"},
        {"an unknown block", [](auto& b) { Put32(b, kPacket, 0x0BAD); }, "unexpected block of type 2989"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = Stream();
        c.spoil(bytes);
        CReader reader;
        const std::vector<std::string> items = ReadAll(bytes, 7, reader);
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back(), std::string("failed: ") + c.failure);
        // Once failed, it stays failed.
        reader.Feed(Stream());
        EXPECT_EQ(reader.Next(), Item::Failed);
    }
}

TEST(PcapngStreamTest, AStreamCutInsideABlockWaitsForTheRest) {
    const std::vector<std::uint8_t> bytes = Stream();
    CReader reader;
    // Drops the 4-byte trailing length and one byte before it, so the final block's header has
    // arrived but its end has not.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 5);
    const std::vector<std::string> items = ReadAll(cut, cut.size(), reader);
    EXPECT_EQ(items.size(), 4u);  // the last statistics block is not whole
    // An incomplete block is no failure: the reader reports None and keeps the partial bytes
    // pending.
    EXPECT_EQ(reader.Next(), Item::None);
    EXPECT_GT(reader.Pending(), 0u);
}

}  // namespace
}  // namespace pelzwick::pcapng_stream
