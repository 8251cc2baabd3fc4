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

// Sum of the bytes as 32-bit words in the machine's order, the range taken to
// start at an even position; a trailing odd byte is the high byte of a word
// whose low byte is zero.
std::uint64_t NativeSum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    while (n >= 16) {
        std::uint32_t w[4];
        std::memcpy(w, p, sizeof w);
        a += w[0];
        b += w[1];
        c += w[2];
        d += w[3];
        p += 16;
        n -= 16;
    }
    a += b + c + d;
    while (n >= 4) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        a += w;
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        std::uint16_t w;
        std::memcpy(&w, p, sizeof w);
        a += w;
        p += 2;
        n -= 2;
    }
    if (n == 1) a += kLittleEndian ? p[0] : static_cast<std::uint32_t>(p[0]) << 8;
    return a;
}

}  // namespace

void ChecksumAccumulator::Add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    std::uint16_t part = Fold(NativeSum(bytes.data(), bytes.size()));
    // Into network order, and over by one byte when this range starts at an
    // odd position of the stream.
    if (kLittleEndian != ((count & 1) != 0)) part = Swap16(part);
    sum += part;
    count += bytes.size();
}

void ChecksumAccumulator::AddBe16(std::uint16_t value) {
    sum += (count & 1) != 0 ? Swap16(value) : value;
    count += 2;
}

void ChecksumAccumulator::AddBe32(std::uint32_t value) {
    AddBe16(static_cast<std::uint16_t>(value >> 16));
    AddBe16(static_cast<std::uint16_t>(value));
}

std::uint16_t ChecksumAccumulator::Checksum() const {
    return static_cast<std::uint16_t>(~Fold(sum));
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
