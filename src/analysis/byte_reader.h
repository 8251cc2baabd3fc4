#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pelzwick {

// Bounds-checked sequential reader over borrowed bytes, for wire frames and
// capture files alike. Values are assembled from single bytes, so neither
// alignment nor host byte order matters.
//
// A read that does not fit returns 0 (or an empty span / reader), leaves the
// position unchanged and clears ok(). Failure is sticky: every later read
// fails too, so a short buffer can never be read out of step, and a run of
// reads can be checked once at the end:
//
//   ByteReader r(record);
//   const auto length = r.be32();
//   const auto flags = r.be16();
//   if (!r.ok()) return Truncated;
//
// Where one field decides what comes next, the optional forms (TryBe16 ...)
// read and test in one step.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes) : data(bytes) {}

    bool ok() const { return good; }
    std::size_t position() const { return pos; }
    std::size_t size() const { return data.size(); }
    std::size_t remaining() const { return data.size() - pos; }
    bool CanRead(std::size_t n) const { return n <= remaining(); }
    // The bytes not yet read.
    std::span<const std::uint8_t> rest() const { return data.subspan(pos); }

    std::uint8_t u8() { return Take(1) ? data[pos - 1] : 0; }
    std::uint16_t be16() { return Take(2) ? static_cast<std::uint16_t>(Be<2>(pos - 2)) : 0; }
    std::uint32_t be32() { return Take(4) ? static_cast<std::uint32_t>(Be<4>(pos - 4)) : 0; }
    std::uint16_t le16() { return Take(2) ? static_cast<std::uint16_t>(Le<2>(pos - 2)) : 0; }
    std::uint32_t le32() { return Take(4) ? static_cast<std::uint32_t>(Le<4>(pos - 4)) : 0; }
    std::uint64_t le64() { return Take(8) ? Le<8>(pos - 8) : 0; }

    std::optional<std::uint8_t> TryU8() { return Try(u8()); }
    std::optional<std::uint16_t> TryBe16() { return Try(be16()); }
    std::optional<std::uint32_t> TryBe32() { return Try(be32()); }
    std::optional<std::uint16_t> TryLe16() { return Try(le16()); }
    std::optional<std::uint32_t> TryLe32() { return Try(le32()); }
    std::optional<std::uint64_t> TryLe64() { return Try(le64()); }

    // Advances n bytes; false (and !ok()) when fewer remain.
    bool skip(std::size_t n) { return Take(n); }
    // Moves to an absolute position within the bytes (size() included).
    bool seek(std::size_t offset) {
        if (!good || offset > data.size()) return Fail();
        pos = offset;
        return true;
    }

    // A fresh reader over the same bytes positioned at offset, for formats
    // that place fields at fixed offsets; failed when offset lies beyond them.
    ByteReader at(std::size_t offset) const {
        ByteReader r(data);
        r.seek(offset);
        return r;
    }

    // The next n bytes as a span; empty when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        return Take(n) ? data.subspan(pos - n, n) : std::span<const std::uint8_t>{};
    }
    // Copies the next N bytes into out; out is left untouched when fewer remain.
    template <std::size_t N>
    bool copy(std::array<std::uint8_t, N>& out) {
        if (!Take(N)) return false;
        for (std::size_t i = 0; i < N; ++i) out[i] = data[pos - N + i];
        return true;
    }

    // A reader limited to the next n bytes, which this reader steps over. When
    // fewer remain, both this reader and the returned one report !ok().
    ByteReader sub(std::size_t n) {
        if (!Take(n)) {
            ByteReader failed;
            failed.good = false;
            return failed;
        }
        return ByteReader(data.subspan(pos - n, n));
    }

private:
    bool Fail() {
        good = false;
        return false;
    }
    bool Take(std::size_t n) {
        if (!good || !CanRead(n)) return Fail();
        pos += n;
        return true;
    }
    template <std::size_t N>
    std::uint64_t Be(std::size_t at) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < N; ++i) v = (v << 8) | data[at + i];
        return v;
    }
    template <std::size_t N>
    std::uint64_t Le(std::size_t at) const {
        std::uint64_t v = 0;
        for (std::size_t i = N; i > 0; --i) v = (v << 8) | data[at + i - 1];
        return v;
    }
    template <typename T>
    std::optional<T> Try(T value) const {
        if (!good) return std::nullopt;
        return value;
    }

    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
    bool good = true;
};

}  // namespace pelzwick
