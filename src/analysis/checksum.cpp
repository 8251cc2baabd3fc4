#include "analysis/checksum.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The bytes as the exact integer sum of machine-order 32-bit words, the
// last one padded with zero bytes. Modulo 0xFFFF (2^16 = 1) it is their
// RFC 1071 sum (a trailing odd byte the high byte, in network order, of a
// word whose low byte is zero), and it is zero only when every byte is;
// being exact, a word summed into it can be taken out again. Up to 2^30
// bytes cannot overflow it.
std::uint64_t ExactWordSum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t a = 0, b = 0;
#if defined(__SSE2__)
    // 32 bytes a step: the eight words widened to 64-bit lanes and added.
    if (n >= 32) {
        const __m128i zero = _mm_setzero_si128();
        __m128i s0 = zero;
        __m128i s1 = zero;
        while (n >= 32) {
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            s0 = _mm_add_epi64(s0, _mm_add_epi64(_mm_unpacklo_epi32(v0, zero), _mm_unpackhi_epi32(v0, zero)));
            s1 = _mm_add_epi64(s1, _mm_add_epi64(_mm_unpacklo_epi32(v1, zero), _mm_unpackhi_epi32(v1, zero)));
            p += 32;
            n -= 32;
        }
        std::uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(s0, s1));
        a = lanes[0];
        b = lanes[1];
    }
#endif
    while (n >= 16) {
        std::uint64_t w[2];
        std::memcpy(w, p, sizeof w);
        a += (w[0] & 0xFFFFFFFFu) + (w[0] >> 32);
        b += (w[1] & 0xFFFFFFFFu) + (w[1] >> 32);
        p += 16;
        n -= 16;
    }
    while (n >= 4) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        a += w;
        p += 4;
        n -= 4;
    }
    // The last one to three bytes, shifted into place rather than copied
    // into a word (a word read back from byte stores would stall).
    for (std::size_t i = 0; i < n; ++i) {
        b += static_cast<std::uint64_t>(p[i]) << (kLittleEndian ? 8 * i : 24 - 8 * i);
    }
    return a + b;
}

// ExactWordSum of an address, word by word.
template <std::size_t N>
std::uint64_t AddressSum(const std::array<std::uint8_t, N>& address) {
    static_assert(N % 4 == 0);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < N; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, address.data() + i, sizeof w);
        sum += w;
    }
    return sum;
}

// A network-order 16-bit value as the machine-order sum holds it.
std::uint16_t ToNative(std::uint16_t v) { return kLittleEndian ? Swap16(v) : v; }

}  // namespace

void ChecksumAccumulator::Add(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kPiece = std::size_t{1} << 30;  // even, and within ExactWordSum's reach
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kPiece);
        AddPart(ExactWordSum(bytes.data(), n), n);
        bytes = bytes.subspan(n);
    }
}

void ChecksumAccumulator::AddPart(std::uint64_t part, std::size_t bytes) {
    // A part that starts at an odd position of the stream is off by one
    // byte: its folded sum swapped is its contribution (RFC 1071 section
    // 2(B)). Congruent parts with the same zeroness fold to the same 16 bits.
    sum = AddCarry(sum, (count & 1) != 0 ? Swap16(Fold(part)) : part);
    count += bytes;
}

void ChecksumAccumulator::AddWithout(std::span<const std::uint8_t> bytes, std::size_t field) {
    std::uint64_t part = ExactWordSum(bytes.data(), bytes.size());
    // The field's two bytes as they lie in their 32-bit word of that sum.
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + field, sizeof value);
    const std::size_t inWord = 8 * (field & 3);
    part -= static_cast<std::uint64_t>(value) << (kLittleEndian ? inWord : 16 - inWord);
    AddPart(part, bytes.size() - 2);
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
    // source, destination, zero byte, protocol, length
    acc.AddPart(AddressSum(src) + AddressSum(dst) + ToNative(protocol) +
                    ToNative(length),
                12);
}

void AddPseudoHeaderV6(ChecksumAccumulator& acc, const std::array<std::uint8_t, 16>& src,
                       const std::array<std::uint8_t, 16>& dst, std::uint32_t length,
                       std::uint8_t nextHeader) {
    // source, destination, 32-bit length, three zero bytes, next header
    acc.AddPart(AddressSum(src) + AddressSum(dst) +
                    ToNative(static_cast<std::uint16_t>(length >> 16)) + ToNative(static_cast<std::uint16_t>(length)) +
                    ToNative(nextHeader),
                40);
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
