// A Varnok board without a core: the scheduler, the bus and every peripheral
// model mapped at its address, with register accesses made through the bus
// (bit-band aliases included) and the interrupt lines recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board/varnok_description.hpp"
#include "bus/bus.hpp"
#include "periph/peripherals.hpp"

namespace varnok::test {

// Register addresses used across the tests, looked up by name.
struct Addresses {
  explicit Addresses(const regs::RegisterMap& map) : map_(map) {}
  std::uint32_t at(std::string_view name) const { return map_.reg(name).address(); }
  std::uint32_t bkp_dr(unsigned n) const { return at("BKP.DR" + std::to_string(n)); }
  const regs::RegisterMap& map_;
  const std::uint32_t kRccCr = at("RCC.CR"), kRccCfgr = at("RCC.CFGR"), kRccCir = at("RCC.CIR"),
                      kRccApb2Rstr = at("RCC.APB2RSTR"), kRccApb1Rstr = at("RCC.APB1RSTR"),
                      kRccAhbEnr = at("RCC.AHBENR"), kRccApb2Enr = at("RCC.APB2ENR"), kRccApb1Enr = at("RCC.APB1ENR"),
                      kRccBdcr = at("RCC.BDCR"), kRccCsr = at("RCC.CSR");
  const std::uint32_t kFlashAcr = at("FLASH.ACR");
  const std::uint32_t kPwrCr = at("PWR.CR"), kPwrCsr = at("PWR.CSR");
  const std::uint32_t kBkpRtccr = at("BKP.RTCCR"), kBkpCr = at("BKP.CR"), kBkpCsr = at("BKP.CSR");
};

// APB enable bits the tests use.
constexpr std::uint32_t kApb1Pwr = 1u << 28, kApb1Bkp = 1u << 27, kApb2Usart1 = 1u << 14, kApb2Iopa = 1u << 2,
                        kApb2Afio = 1u << 0;

class PeriphTest : public ::testing::Test {
 protected:
  Scheduler sched;
  Bus bus{kVarnokDescription.memory};
  std::map<unsigned, bool> irq;  // last level of each interrupt line
  Diagnostics diagnostics;
  std::vector<ModelWarning> warnings;  // every warning the models gave
  Peripherals p{PeripheralContext{sched, [this](unsigned n, bool level) { irq[n] = level; }, &diagnostics}, bus};
  const Addresses addr{p.registers()};

  PeriphTest() {
    diagnostics.set_sink([this](const ModelWarning& w) { warnings.push_back(w); });
  }

  std::uint32_t rd(std::uint32_t a, unsigned size = 4) {
    std::uint32_t v = 0;
    EXPECT_TRUE(bus.read(a, size, v)) << std::hex << a;
    return v;
  }
  void wr(std::uint32_t a, std::uint32_t v, unsigned size = 4) { EXPECT_TRUE(bus.write(a, size, v)) << std::hex << a; }
  void set(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) | bits); }
  void clear(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) & ~bits); }
  static std::uint32_t alias(std::uint32_t a, unsigned bit) {
    return Bus::kPeriphBitBand + (a - Bus::kPeriphBase) * 32 + bit * 4;
  }
  void bb(std::uint32_t a, unsigned bit, std::uint32_t v) { wr(alias(a, bit), v); }
  std::uint32_t bb_rd(std::uint32_t a, unsigned bit) { return rd(alias(a, bit)); }
  void run_for(Picos d) { sched.advance_to(sched.now() + d); }
  bool line(unsigned n) const {
    auto it = irq.find(n);
    return it != irq.end() && it->second;
  }

  // The firmware's 72 MHz clock set-up, access by access: HSE, two wait
  // states with prefetch, APB1 / 2, PLL = HSE x 9, switch to the PLL.
  void clock_72mhz() {
    set(addr.kRccCr, Rcc::kHseon);
    run_for(2'000'000'000);  // 2 ms: past the crystal start-up
    ASSERT_TRUE(rd(addr.kRccCr) & Rcc::kHserdy);
    set(addr.kFlashAcr, 0x10);
    wr(addr.kFlashAcr, (rd(addr.kFlashAcr) & ~3u) | 2u);
    set(addr.kRccCfgr, 0x400);
    wr(addr.kRccCfgr, (rd(addr.kRccCfgr) & 0xFFC0FFFF) | 0x001D0000);
    set(addr.kRccCr, Rcc::kPllon);
    run_for(300'000'000);  // 300 us: past the PLL lock time
    ASSERT_TRUE(rd(addr.kRccCr) & Rcc::kPllrdy);
    wr(addr.kRccCfgr, (rd(addr.kRccCfgr) & ~3u) | 2u);
    ASSERT_EQ(rd(addr.kRccCfgr) & 0xC, 0x8u);
  }
  // PWR and BKP clocks on, backup-domain writes open.
  void open_backup_domain() {
    set(addr.kRccApb1Enr, kApb1Pwr | kApb1Bkp);
    bb(addr.kPwrCr, 8, 1);
  }
};

}  // namespace varnok::test
