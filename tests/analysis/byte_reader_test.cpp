/*
 * Checks a byte reader over short literal buffers: both byte orders, the lasting failure state,
 * limited sub-readers and access at fixed offsets. Reads move the reader on, so an expected value
 * depends on the calls before it.
 */
#include "analysis/byte_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelzwick {
namespace {

TEST(ByteReader, ReadsBothByteOrders) {
    const std::vector<std::uint8_t> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                      0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13};
    ByteReader r(b);
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.be16(), 0x0203);
    EXPECT_EQ(r.be32(), 0x04050607u);
    EXPECT_EQ(r.le16(), 0x0908);
    EXPECT_EQ(r.le32(), 0x0d0c0b0au);
    // The reads so far took 13 bytes; going back to 11 leaves exactly the 8 that le64 needs.
    r.seek(11);
    EXPECT_EQ(r.le64(), 0x131211100f0e0d0cull);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteReader, ShortReadFailsAndStaysFailed) {
    const std::vector<std::uint8_t> b{0xaa, 0xbb, 0xcc};
    ByteReader r(b);
    r.skip(1);
    EXPECT_EQ(r.be32(), 0u);  // only 2 left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), 1u);
    // A 1-byte read would fit, but after a failure nothing is read out of step.
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_FALSE(r.TryU8().has_value());
    // Even a step of no bytes reports the earlier failure.
    EXPECT_FALSE(r.skip(0));
}

TEST(ByteReader, SubReaderIsLimitedAndStepsOver) {
    const std::vector<std::uint8_t> b{1, 2, 3, 4, 5};
    ByteReader r(b);
    ByteReader inner = r.sub(3);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u8(), 4);
    EXPECT_EQ(inner.be16(), 0x0102);
    EXPECT_FALSE(inner.TryBe16().has_value());  // one byte left in the sub-reader
    EXPECT_TRUE(r.ok());

    // One byte is left, so asking for two fails the parent as well as the new reader.
    ByteReader tooLong = r.sub(2);
    EXPECT_FALSE(tooLong.ok());
    EXPECT_FALSE(r.ok());
}

TEST(ByteReader, FixedOffsetsAndCopies) {
    const std::vector<std::uint8_t> b{9, 8, 7, 6, 5};
    const ByteReader r(b);
    EXPECT_EQ(r.at(3).be16(), 0x0605);
    EXPECT_FALSE(r.at(4).TryBe16().has_value());
    EXPECT_FALSE(r.at(6).ok());
    std::array<std::uint8_t, 4> four{};
    ByteReader c = r.at(1);
    EXPECT_TRUE(c.copy(four));
    EXPECT_EQ(four, (std::array<std::uint8_t, 4>{8, 7, 6, 5}));
    EXPECT_FALSE(c.copy(four));
    EXPECT_EQ(four[0], 8);  // untouched on failure
    // Three bytes follow offset 2, so a request for four gives an empty span, not a short one.
    EXPECT_TRUE(r.at(2).bytes(4).empty());
}

}  // namespace
}  // namespace pelzwick
