// RFC 1071 sums: known answers from outside (the RFC's own example, the
// Wikipedia IPv4 header example, tshark's "should be" values for frames built
// here), and the multi-range accumulator checked against a plain reference.

#include "analysis/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace pelzwick {
namespace {

std::vector<std::uint8_t> Hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Word-by-word reference straight from RFC 1071 section 4.1.
std::uint16_t Reference(const std::vector<std::uint8_t>& b) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        sum += static_cast<std::uint32_t>(b[i] << 8) | (i + 1 < b.size() ? b[i + 1] : 0u);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

TEST(Checksum, KnownAnswers) {
    struct Row {
        const char* name;
        std::string_view hex;
        std::uint16_t checksum;
    };
    const Row rows[] = {
        // RFC 1071 section 3: sum 0xddf2, so the checksum is 0x220d.
        {"rfc1071 example", "0001f203f4f5f6f7", 0x220d},
        // IPv4 header with its checksum field zeroed; the header carries b861.
        {"ipv4 header", "450000730000400040110000c0a80001c0a800c7", 0xb861},
        {"odd byte padded", "01", 0xfeff},
        {"empty", "", 0xffff},
        {"sums to 0xffff", "ffff", 0x0000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(InternetChecksum(Hex(row.hex)), row.checksum);
    }
}

TEST(Checksum, PseudoHeaderKnownAnswers) {
    // UDP 10.1.2.3:1234 -> 10.4.5.6:5678 "hello", checksum field zero.
    const auto udp4 = Hex("04d2162e000d000068656c6c6f");
    EXPECT_EQ(InternetChecksumV4(udp4, {10, 1, 2, 3}, {10, 4, 5, 6}, 17, 13), 0x85f4);

    const std::array<std::uint8_t, 16> src{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::array<std::uint8_t, 16> dst{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // UDP fe80::1:546 -> ff02::1:547 "abc".
    EXPECT_EQ(InternetChecksumV6(Hex("02220223000b0000616263"), 17, src, dst), 0x39ab);
    // ICMPv6 echo request id 7 seq 1 "abc".
    EXPECT_EQ(InternetChecksumV6(Hex("8000000000070001616263"), 58, src, dst), 0xbdc9);
}

TEST(Checksum, RangesAtAnySplitEqualOneRun) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(301);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::span<const std::uint8_t> all(data);
    for (std::size_t length : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 33u, 64u, 301u}) {
        const auto part = all.first(length);
        const std::vector<std::uint8_t> copy(part.begin(), part.end());
        ASSERT_EQ(InternetChecksum(part), Reference(copy)) << "length " << length;
        // Unaligned start (the data does not begin on a word boundary in memory).
        if (length > 0) {
            const std::vector<std::uint8_t> tail(part.begin() + 1, part.end());
            ASSERT_EQ(InternetChecksum(part.subspan(1)), Reference(tail)) << "length " << length;
        }
        for (std::size_t a = 0; a <= length; a += 1) {
            for (std::size_t b = a; b <= length; b += 7) {
                ASSERT_EQ(InternetChecksum({part.first(a), part.subspan(a, b - a), part.subspan(b)}),
                          Reference(copy))
                    << "length " << length << " split " << a << "," << b;
            }
        }
    }
}

TEST(Checksum, V6HasNoBoundOnTheDataLength) {
    // A jumbo-frame datagram, well past the 8,151 bytes a fixed 8 KiB working
    // area would allow.
    std::vector<std::uint8_t> data(9001);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::array<std::uint8_t, 16> src{};
    std::array<std::uint8_t, 16> dst{};
    src[0] = 0x20;
    dst[15] = 0x02;
    std::vector<std::uint8_t> whole(src.begin(), src.end());
    whole.insert(whole.end(), dst.begin(), dst.end());
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int shift : {24, 16, 8, 0}) whole.push_back(static_cast<std::uint8_t>(n >> shift));
    whole.insert(whole.end(), {0, 0, 0, 17});
    whole.insert(whole.end(), data.begin(), data.end());
    EXPECT_EQ(InternetChecksumV6(data, 17, src, dst), Reference(whole));
}

}  // namespace
}  // namespace pelzwick
