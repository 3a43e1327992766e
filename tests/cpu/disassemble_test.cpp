// Instruction text for people, from capstone.
#include "disasm/disassemble.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace varnok::test {
namespace {

struct Case {
  std::vector<std::uint8_t> bytes;
  std::uint32_t address;
  unsigned size;
  bool valid;
  const char* text;
};

TEST(Disassemble, TextSizeAndValidity) {
  const Case cases[] = {
      {{0x01, 0x20}, 0x0800'0100, 2, true, "movs r0, #1"},
      {{0x30, 0xBF}, 0x0800'0100, 2, true, "wfi"},
      // PC-relative operands show the target of this address.
      {{0x00, 0xF0, 0x02, 0xF8}, 0x0800'0100, 4, true, "bl #0x8000108"},
      {{0x00, 0xF0, 0x02, 0xF8}, 0x2000'0000, 4, true, "bl #0x20000008"},
      // Only the first instruction of the bytes is shown.
      {{0x01, 0x20, 0x02, 0x20}, 0, 2, true, "movs r0, #1"},
      // Bytes no instruction has: the raw value, as a halfword or a word.
      {{0xF0, 0xFF, 0xF0, 0xF0}, 0, 4, false, ".word 0xfff0f0f0"},
      {{0xC0, 0xE8, 0x70, 0x0F}, 0, 4, false, ".word 0xe8c00f70"},
      // Too few bytes for the instruction the first halfword starts.
      {{0x00, 0xF0}, 0, 0, false, ""},
      {{0x01}, 0, 0, false, ""},
      {{}, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    const Disassembly d = disassemble(c.address, c.bytes);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(d.address, c.address);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.valid, c.valid);
    EXPECT_EQ(d.text(), c.text);
  }
}

TEST(Disassemble, ThreadsEachGetTheirOwnHandle) {
  const std::uint8_t bytes[] = {0x00, 0xF0, 0x02, 0xF8};
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < texts.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) texts[t] = disassemble(0x0800'0000 + 2 * t, bytes).text();
    });
  for (auto& th : threads) th.join();
  for (unsigned t = 0; t < texts.size(); ++t) {
    char want[32];
    std::snprintf(want, sizeof want, "bl #0x%x", 0x0800'0008 + 2 * t);
    EXPECT_EQ(texts[t], want);
  }
}

}  // namespace
}  // namespace varnok::test
