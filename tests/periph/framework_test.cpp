// The register framework's bus rules: access widths and byte lanes, 16-bit
// registers, reserved space, access kinds, and bit-band stores that touch one
// bit only.
#include <gtest/gtest.h>

#include "board/varnok_description.hpp"
#include "bus/bus.hpp"
#include "periph/regs.hpp"

namespace varnok::test {
namespace {
using namespace varnok::regs;

using namespace access;

const Layout& test_layout() {
  static const Layout layout = {
      {"WIDE", 0x00, 32, 0x1122'3344, {{"ALL", 0, 32, RW}}},
      {"NARROW", 0x04, 16, 0x00AB, {{"LOW", 0, 16, RW}}},
      // flags: W1C at 0-3, W0C at 4-7, RW at 8, RO at 9, an action at 10,
      // write-only at 11; bits 12-31 reserved
      {"FLAGS", 0x08, 32, 0x2FF,
       {{"W1C", 0, 4, W1C}, {"W0C", 4, 4, W0C}, {"EN", 8, 1, RW}, {"STAT", 9, 1, RO}, {"GO", 10, 1, ACT},
        {"KEY", 11, 1, WO}}},
      {"BEYOND", 0x40, 32, 0, {{"ALL", 0, 32, RW}}},
  };
  return layout;
}

class Block : public RegisterFile {
 public:
  Block() : RegisterFile("TEST", test_layout()) {}
  std::uint32_t actions = 0;
  unsigned writes = 0;

 protected:
  void written(const WriteEvent& e) override {
    actions |= e.actions;
    ++writes;
  }
};

class FrameworkTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kBase = 0x4000'8000;
  Bus bus{kVarnokDescription.memory};
  Block block;
  void SetUp() override { bus.map(kBase, 0x400, block); }
  std::uint32_t rd(std::uint32_t off, unsigned size = 4) {
    std::uint32_t v = 0xDEAD;
    EXPECT_TRUE(bus.read(kBase + off, size, v));
    return v;
  }
  void wr(std::uint32_t off, std::uint32_t v, unsigned size = 4) { EXPECT_TRUE(bus.write(kBase + off, size, v)); }
  void bb(std::uint32_t off, unsigned bit, std::uint32_t v) {
    EXPECT_TRUE(bus.write(Bus::kPeriphBitBand + (kBase + off - Bus::kPeriphBase) * 32 + bit * 4, 4, v));
  }
};

TEST_F(FrameworkTest, ReadsByWidthAndLane) {
  struct Case {
    std::uint32_t offset;
    unsigned size;
    std::uint32_t expect;
  };
  const Case cases[] = {
      {0x00, 4, 0x1122'3344}, {0x00, 2, 0x3344}, {0x02, 2, 0x1122}, {0x01, 1, 0x33}, {0x03, 1, 0x11},
      {0x04, 4, 0x0000'00AB},  // 16-bit register: upper half reads 0
      {0x06, 2, 0},           {0x04, 1, 0xAB},   {0x0C, 4, 0},   // reserved word
      {0x3FC, 4, 0},          // end of the window
  };
  for (const Case& c : cases) EXPECT_EQ(rd(c.offset, c.size), c.expect) << c.offset << "/" << c.size;
}

TEST_F(FrameworkTest, NarrowWritesChangeOnlyTheirBytes) {
  wr(0x01, 0xEE, 1);
  EXPECT_EQ(rd(0x00), 0x1122'EE44u);
  wr(0x02, 0xBEEF, 2);
  EXPECT_EQ(rd(0x00), 0xBEEF'EE44u);
  wr(0x04, 0xFFFF'1234);  // 32-bit store to a 16-bit register: the upper half is dropped
  EXPECT_EQ(rd(0x04), 0x1234u);
  wr(0x06, 0x5555, 2);  // the reserved upper half ignores writes
  EXPECT_EQ(rd(0x04), 0x1234u);
  wr(0x0C, 0xFFFF'FFFF);  // reserved offset
  EXPECT_EQ(rd(0x0C), 0u);
}

TEST_F(FrameworkTest, MisalignedAccessIsABusError) {
  std::uint32_t v;
  EXPECT_FALSE(bus.read(kBase + 0x02, 4, v));
  EXPECT_FALSE(bus.write(kBase + 0x01, 2, 0));
}

TEST_F(FrameworkTest, AccessKinds) {
  // reset: W1C flags 0xF, W0C flags 0xF, EN 0, STAT 1
  EXPECT_EQ(rd(0x08), 0x2FFu);
  wr(0x08, 0x0000'0F05);  // W1C: clear bits 0 and 2; W0C written 0 -> all cleared; EN 1; GO; KEY
  EXPECT_EQ(rd(0x08), 0x20Au | 0x100u);
  EXPECT_EQ(block.actions, 0x400u);
  EXPECT_EQ(block.value(0x08) & 0x800, 0x800u);  // write-only bit stored, reads 0
  wr(0x08, 0xFFFF'F000);                       // W1C 0 (keep), W0C 0 (clear), EN 0, STAT ignored
  EXPECT_EQ(rd(0x08), 0x20Au);
}

TEST_F(FrameworkTest, ByteWriteLeavesOtherLanesFlagsAlone) {
  wr(0x09, 0x01, 1);  // byte 1: EN = 1; W1C and W0C flags in byte 0 not written
  EXPECT_EQ(rd(0x08), 0x3FFu);
}

TEST_F(FrameworkTest, BitBandStoreTouchesOneBit) {
  // A read-modify-write of the word would write the set W1C flags back as 1
  // (clearing them) and the W0C flags as 1; the alias store writes one bit.
  bb(0x08, 2, 1);
  EXPECT_EQ(rd(0x08), 0x2FBu);
  bb(0x08, 8, 1);
  EXPECT_EQ(rd(0x08), 0x3FBu);
  bb(0x08, 5, 0);  // W0C bit 5 cleared, its neighbours stay
  EXPECT_EQ(rd(0x08), 0x3DBu);
  EXPECT_EQ(block.actions, 0u);
  bb(0x08, 10, 1);
  EXPECT_EQ(block.actions, 0x400u);
  bb(0x04, 20, 1);  // beyond a 16-bit register's width: ignored
  EXPECT_EQ(rd(0x04), 0xABu);
}

}  // namespace
}  // namespace varnok::test
