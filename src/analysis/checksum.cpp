#include "analysis/checksum.h"

#include <bit>
#include <cstring>

namespace pelzwick {
namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::uint16_t Swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v << 8) | (v >> 8)); }

std::uint16_t Fold(std::uint64_t v) {
    v = (v & 0xFFFFFFFFu) + (v >> 32);
    v = (v & 0xFFFFFFFFu) + (v >> 32);
    v = (v & 0xFFFFu) + (v >> 16);
    v = (v & 0xFFFFu) + (v >> 16);
    v = (v & 0xFFFFu) + (v >> 16);
    return static_cast<std::uint16_t>(v);
}

// x + y with the carry out of bit 63 added back in (2^64 = 1 modulo 0xFFFF,
// so the end-around carry of RFC 1071 works at any word width).
std::uint64_t AddCarry(std::uint64_t x, std::uint64_t y) {
    const std::uint64_t s = x + y;
    return s + (s < y ? 1 : 0);
}

// One's-complement sum of the bytes as machine-order words, the range taken to
// start at an even position; a trailing odd byte is the high byte (in network
// order) of a word whose low byte is zero. Not folded.
std::uint64_t NativeSum(const std::uint8_t* p, std::size_t n) {
    // Two independent 64-bit sums, each counting its carries out of bit 63.
    std::uint64_t a = 0, b = 0;
    std::uint64_t carryA = 0, carryB = 0;
    while (n >= 16) {
        std::uint64_t w[2];
        std::memcpy(w, p, sizeof w);
        a += w[0];
        carryA += a < w[0] ? 1 : 0;
        b += w[1];
        carryB += b < w[1] ? 1 : 0;
        p += 16;
        n -= 16;
    }
    std::uint64_t sum = AddCarry(a, b);
    sum = AddCarry(sum, carryA + carryB);
    std::uint64_t tail = 0;
    if (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        sum = AddCarry(sum, w);
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        tail += w;
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        std::uint16_t w;
        std::memcpy(&w, p, sizeof w);
        tail += w;
        p += 2;
        n -= 2;
    }
    if (n == 1) tail += kLittleEndian ? p[0] : static_cast<std::uint32_t>(p[0]) << 8;
    return AddCarry(sum, tail);
}

// A network-order 16-bit value as the machine-order sum holds it.
std::uint16_t ToNative(std::uint16_t v) { return kLittleEndian ? Swap16(v) : v; }

}  // namespace

void ChecksumAccumulator::Add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::uint64_t part = NativeSum(bytes.data(), bytes.size());
    // A range that starts at an odd position of the stream is off by one
    // byte: its folded sum swapped is its contribution (RFC 1071 section 2(B)).
    sum = AddCarry(sum, (count & 1) != 0 ? Swap16(Fold(part)) : part);
    count += bytes.size();
}

void ChecksumAccumulator::AddBe16(std::uint16_t value) {
    const std::uint16_t native = ToNative(value);
    sum = AddCarry(sum, (count & 1) != 0 ? Swap16(native) : native);
    count += 2;
}

void ChecksumAccumulator::AddBe32(std::uint32_t value) {
    AddBe16(static_cast<std::uint16_t>(value >> 16));
    AddBe16(static_cast<std::uint16_t>(value));
}

std::uint16_t ChecksumAccumulator::Checksum() const {
    return static_cast<std::uint16_t>(~ToNative(Fold(sum)));
}

void AddPseudoHeaderV4(ChecksumAccumulator& acc, const std::array<std::uint8_t, 4>& src,
                       const std::array<std::uint8_t, 4>& dst, std::uint8_t protocol,
                       std::uint16_t length) {
    acc.Add(src);
    acc.Add(dst);
    acc.AddBe16(protocol);  // zero byte, protocol
    acc.AddBe16(length);
}

void AddPseudoHeaderV6(ChecksumAccumulator& acc, const std::array<std::uint8_t, 16>& src,
                       const std::array<std::uint8_t, 16>& dst, std::uint32_t length,
                       std::uint8_t nextHeader) {
    acc.Add(src);
    acc.Add(dst);
    acc.AddBe32(length);
    acc.AddBe32(nextHeader);  // three zero bytes, next header
}

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    ChecksumAccumulator acc;
    acc.Add(bytes);
    return acc.Checksum();
}

std::uint16_t InternetChecksum(std::initializer_list<std::span<const std::uint8_t>> ranges) {
    ChecksumAccumulator acc;
    for (const auto& r : ranges) acc.Add(r);
    return acc.Checksum();
}

std::uint16_t InternetChecksumV4(std::span<const std::uint8_t> bytes,
                                 const std::array<std::uint8_t, 4>& src,
                                 const std::array<std::uint8_t, 4>& dst, std::uint8_t protocol,
                                 std::uint16_t length) {
    ChecksumAccumulator acc;
    AddPseudoHeaderV4(acc, src, dst, protocol, length);
    acc.Add(bytes);
    return acc.Checksum();
}

std::uint16_t InternetChecksumV6(std::span<const std::uint8_t> bytes, std::uint8_t nextHeader,
                                 const std::array<std::uint8_t, 16>& src,
                                 const std::array<std::uint8_t, 16>& dst) {
    ChecksumAccumulator acc;
    AddPseudoHeaderV6(acc, src, dst, static_cast<std::uint32_t>(bytes.size()), nextHeader);
    acc.Add(bytes);
    return acc.Checksum();
}

}  // namespace pelzwick
