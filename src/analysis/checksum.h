#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace pelzwick {

// One's-complement sum of RFC 1071 over a sequence of byte ranges that form
// one logical stream (pseudo header, data, ...), like Wireshark's in_cksum():
// a range may have any length, and a range that starts at an odd position of
// the stream pairs its first byte with the last byte of the one before.
// Words are summed in the machine's order and swapped once at the end
// (RFC 1071 section 2(B)), so the result is the network-order checksum.
class ChecksumAccumulator {
public:
    void Add(std::span<const std::uint8_t> bytes);
    // A 16-bit / 32-bit value as it would appear on the wire (big-endian).
    void AddBe16(std::uint16_t value);
    void AddBe32(std::uint32_t value);
    // The bytes with the 16-bit field at the even offset `field` left out:
    // what Add(bytes.first(field)) and Add(bytes.subspan(field + 2)) add, in
    // one pass. bytes.size() must be at least field + 2.
    void AddWithout(std::span<const std::uint8_t> bytes, std::size_t field);

    // The complemented, folded sum: the value that belongs in the checksum
    // field when the field was summed as zero (or left out).
    std::uint16_t Checksum() const;
    std::size_t Count() const { return count; }

private:
    friend void AddPseudoHeaderV4(ChecksumAccumulator&, const std::array<std::uint8_t, 4>&,
                                  const std::array<std::uint8_t, 4>&, std::uint8_t, std::uint16_t);
    friend void AddPseudoHeaderV6(ChecksumAccumulator&, const std::array<std::uint8_t, 16>&,
                                  const std::array<std::uint8_t, 16>&, std::uint32_t, std::uint8_t);
    // A sum of `bytes` bytes taken as machine-order words from an even
    // position of their own (congruent modulo 0xFFFF to their RFC 1071 sum,
    // zero only when every byte is), added at the stream's position.
    void AddPart(std::uint64_t part, std::size_t bytes);

    std::uint64_t sum = 0;   // machine-order words, not yet folded
    std::size_t count = 0;   // bytes added so far (its parity matters)
};

// Pseudo headers as summed ahead of the upper-layer bytes.
void AddPseudoHeaderV4(ChecksumAccumulator& acc, const std::array<std::uint8_t, 4>& src,
                       const std::array<std::uint8_t, 4>& dst, std::uint8_t protocol,
                       std::uint16_t length);
void AddPseudoHeaderV6(ChecksumAccumulator& acc, const std::array<std::uint8_t, 16>& src,
                       const std::array<std::uint8_t, 16>& dst, std::uint32_t length,
                       std::uint8_t nextHeader);

// RFC 1071 checksum of the bytes; a trailing odd byte is padded with zero.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);
// The same over several ranges taken as one stream.
std::uint16_t InternetChecksum(std::initializer_list<std::span<const std::uint8_t>> ranges);

// Checksum with the IPv4 pseudo header (RFC 768, RFC 9293 section 3.1):
// source, destination, zero, protocol, length (the length field as given).
std::uint16_t InternetChecksumV4(std::span<const std::uint8_t> bytes,
                                 const std::array<std::uint8_t, 4>& src,
                                 const std::array<std::uint8_t, 4>& dst, std::uint8_t protocol,
                                 std::uint16_t length);

// Checksum with the IPv6 pseudo header (RFC 8200 section 8.1): source,
// destination, the byte count as 32 bits, three zeros, next header.
std::uint16_t InternetChecksumV6(std::span<const std::uint8_t> bytes, std::uint8_t nextHeader,
                                 const std::array<std::uint8_t, 16>& src,
                                 const std::array<std::uint8_t, 16>& dst);

}  // namespace pelzwick
