// USART1 on the peripheral fixture: register offsets and CR1 bits, the
// frames it sends, and the console's set-up.
#pragma once

#include <vector>

#include "fixture.hpp"

namespace varnok::test {

inline constexpr std::uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0C, kCr2 = 0x10, kCr3 = 0x14;
inline constexpr std::uint32_t kUe = 1u << 13, kTe = 1u << 3, kRe = 1u << 2, kM = 1u << 12, kOver8 = 1u << 15,
                               kPce = 1u << 10, kPs = 1u << 9, kRxneie = 1u << 5, kTxeie = 1u << 7, kTcie = 1u << 6;

class UsartTest : public PeriphTest {
 protected:
  std::uint32_t u1 = base::kUsart1;
  std::vector<Usart::TxFrame> sent;
  void SetUp() override {
    set(addr.kRccApb2Enr, kApb2Usart1);
    p.usart(1).add_tx_sink([this](const Usart::TxFrame& f) { sent.push_back(f); });
  }
  std::uint32_t sr() { return rd(u1 + kSr, 2); }
  // 115200 baud 8N1 at the 72 MHz clock tree, transmitter and receiver on.
  Picos console() {
    clock_72mhz();
    wr(u1 + kBrr, 0x271, 2);
    wr(u1 + kCr1, kUe | kTe | kRe, 2);
    return p.usart(1).frame_time();
  }
};

}  // namespace varnok::test
