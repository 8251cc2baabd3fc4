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

// The one-pass sums against the ranges added one by one, after a stream of
// even and odd length, over bytes that are random, all zero or all ones
// (where the two zeros of one's complement would show a difference).
TEST(Checksum, OnePassSumsEqualTheRangesAddedOneByOne) {
    std::mt19937 rng(11);
    for (const int fill : {-1, 0x00, 0xFF}) {
        std::vector<std::uint8_t> data(331);
        for (auto& b : data) b = static_cast<std::uint8_t>(fill < 0 ? rng() : static_cast<unsigned>(fill));
        for (const std::size_t before : {0u, 1u, 2u, 3u}) {
            for (const std::size_t offset : {0u, 1u}) {
                const auto bytes = std::span<const std::uint8_t>(data).subspan(offset);
                for (std::size_t field = 0; field <= 18; field += 2) {
                    for (std::size_t length = field + 2; length <= 300; length += length < 40 ? 1 : 37) {
                        ChecksumAccumulator one;
                        ChecksumAccumulator ranges;
                        one.Add(bytes.first(before));
                        ranges.Add(bytes.first(before));
                        // The field itself holds something: left out, it must not count.
                        std::vector<std::uint8_t> layer(bytes.begin() + before + 3,
                                                        bytes.begin() + static_cast<std::ptrdiff_t>(before + 3 + length));
                        layer[field] = 0x12;
                        layer[field + 1] = 0x34;
                        one.AddWithout(layer, field);
                        ranges.Add(std::span(layer).first(field));
                        ranges.Add(std::span(layer).subspan(field + 2));
                        ASSERT_EQ(one.Checksum(), ranges.Checksum())
                            << "fill " << fill << " before " << before << " field " << field << " length " << length;
                        ASSERT_EQ(one.Count(), ranges.Count());
                    }
                }
                std::array<std::uint8_t, 4> src4{}, dst4{};
                std::array<std::uint8_t, 16> src6{}, dst6{};
                std::copy_n(bytes.begin(), 4, src4.begin());
                std::copy_n(bytes.begin() + 4, 4, dst4.begin());
                std::copy_n(bytes.begin() + 8, 16, src6.begin());
                std::copy_n(bytes.begin() + 24, 16, dst6.begin());
                const auto protocol = static_cast<std::uint8_t>(fill < 0 ? rng() : static_cast<unsigned>(fill));
                const auto length = static_cast<std::uint32_t>(fill < 0 ? rng() : fill == 0 ? 0u : 0xFFFFFFFFu);
                ChecksumAccumulator v4, v4ranges, v6, v6ranges;
                for (auto* acc : {&v4, &v4ranges, &v6, &v6ranges}) acc->Add(bytes.first(before));
                AddPseudoHeaderV4(v4, src4, dst4, protocol, static_cast<std::uint16_t>(length));
                v4ranges.Add(src4);
                v4ranges.Add(dst4);
                v4ranges.AddBe16(protocol);
                v4ranges.AddBe16(static_cast<std::uint16_t>(length));
                AddPseudoHeaderV6(v6, src6, dst6, length, protocol);
                v6ranges.Add(src6);
                v6ranges.Add(dst6);
                v6ranges.AddBe32(length);
                v6ranges.AddBe32(protocol);
                EXPECT_EQ(v4.Checksum(), v4ranges.Checksum()) << "fill " << fill << " before " << before;
                EXPECT_EQ(v4.Count(), v4ranges.Count());
                EXPECT_EQ(v6.Checksum(), v6ranges.Checksum()) << "fill " << fill << " before " << before;
                EXPECT_EQ(v6.Count(), v6ranges.Count());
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
