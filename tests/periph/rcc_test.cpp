// Clock controller and flash interface: oscillator start-up and PLL lock
// timing, the system clock switch, the clock tree, gates, peripheral and
// backup-domain resets, reset-cause flags, ready interrupts.
#include "fixture.hpp"

namespace varnok::test {
namespace {

// Drives the clock controller through bus accesses on a board without a core, then checks its
// status bits, the derived clock rates and the effects on flash timing, gated peripherals and the
// backup domain. Time is in picoseconds and moves only when run_for advances the scheduler, so a
// test can stop one picosecond before an event and then step onto it. Tests that need the
// full-speed clock start from clock_72mhz. Each test has its own fixture, and the table-driven
// ones reset the models between rows.
constexpr Picos kUs = 1'000'000;
constexpr Picos kMs = 1'000'000'000;

using RccTest = PeriphTest;

TEST_F(RccTest, ResetState) {
  // Trim 16 sits from bit 3 up, giving 0x80; the on and ready bits add 3.
  EXPECT_EQ(rd(addr.kRccCr) & 0xFF, 0x83u);  // HSI on and ready, trim 16
  EXPECT_EQ(rd(addr.kRccCfgr), 0u);
  EXPECT_EQ(rd(addr.kRccAhbEnr), 0x14u);
  EXPECT_EQ(rd(addr.kRccCsr), 0x0C00'0000u);
  EXPECT_EQ(rd(addr.kFlashAcr), 0x30u);
  // The order is system clock, HCLK, PCLK1, PCLK2, ADC clock. The ADC prescaler divides by at
  // least 2, hence 4 MHz out of reset.
  EXPECT_EQ(p.rcc.clocks(), (Clocks{8'000'000, 8'000'000, 8'000'000, 8'000'000, 4'000'000}));
}

TEST_F(RccTest, HseReadyAfterStartUpTime) {
  set(addr.kRccCr, Rcc::kHseon);
  // Start-up takes exactly 1500 us: not ready one picosecond before, ready on the next.
  run_for(1500 * kUs - 1);
  EXPECT_FALSE(rd(addr.kRccCr) & Rcc::kHserdy);
  run_for(1);
  EXPECT_TRUE(rd(addr.kRccCr) & Rcc::kHserdy);
  // Ready drops with the enable bit, without any time passing.
  clear(addr.kRccCr, Rcc::kHseon);
  EXPECT_FALSE(rd(addr.kRccCr) & Rcc::kHserdy);
}

TEST_F(RccTest, HseNeverReadyWithoutCrystal) {
  p.rcc.set_hse_present(false);
  set(addr.kRccCr, Rcc::kHseon);
  run_for(1000 * kMs);
  EXPECT_FALSE(rd(addr.kRccCr) & Rcc::kHserdy);
  wr(addr.kRccCfgr, 1);  // select HSE: the switch never happens
  // Bits 2-3 are SWS, the clock actually in use; the request in SW stays pending.
  EXPECT_EQ(rd(addr.kRccCfgr) & 0xC, 0u);
  EXPECT_EQ(p.rcc.clocks().sysclk, 8'000'000u);
}

TEST_F(RccTest, HseBypassReadyQuickly) {
  set(addr.kRccCr, Rcc::kHsebyp | Rcc::kHseon);
  run_for(1 * kUs);
  EXPECT_TRUE(rd(addr.kRccCr) & Rcc::kHserdy);
}

TEST_F(RccTest, PllLocksAfterItsInputIsReady) {
  // Source and multiplier have to be written before PLLON, because they are frozen while the PLL
  // runs.
  wr(addr.kRccCfgr, 0x001D'0000);  // HSE x 9
  set(addr.kRccCr, Rcc::kHseon | Rcc::kPllon);
  // Both enables are set in one write, yet the 200 us lock time starts only when HSE is ready, so
  // the lock falls at 1700 us.
  run_for(1500 * kUs + 200 * kUs - 1);
  EXPECT_TRUE(rd(addr.kRccCr) & Rcc::kHserdy);
  EXPECT_FALSE(rd(addr.kRccCr) & Rcc::kPllrdy);
  run_for(1);
  EXPECT_TRUE(rd(addr.kRccCr) & Rcc::kPllrdy);
  // This write is accepted because the system still runs from HSI; with the PLL as system clock it
  // would be ignored.
  clear(addr.kRccCr, Rcc::kHseon);  // PLL loses its input
  EXPECT_FALSE(rd(addr.kRccCr) & Rcc::kPllrdy);
}

TEST_F(RccTest, SwsFollowsSwOnlyOnceTheClockIsReady) {
  // The 0x400 halves APB1, which is why PCLK1 is 36 MHz once the PLL drives the system.
  wr(addr.kRccCfgr, 0x001D'0400);
  set(addr.kRccCr, Rcc::kHseon);
  run_for(2 * kMs);
  set(addr.kRccCr, Rcc::kPllon);
  wr(addr.kRccCfgr, rd(addr.kRccCfgr) | 2);  // PLL selected before it has locked
  EXPECT_EQ(rd(addr.kRccCfgr) & 0xF, 0x2u);  // SWS still HSI
  EXPECT_EQ(p.rcc.clocks().sysclk, 8'000'000u);
  run_for(200 * kUs);
  // 0xA is SW = 2 in bits 0-1 and SWS = 2 in bits 2-3; the switch came without another register
  // write.
  EXPECT_EQ(rd(addr.kRccCfgr) & 0xF, 0xAu);  // switched when locked
  EXPECT_EQ(p.rcc.clocks(), (Clocks{72'000'000, 72'000'000, 36'000'000, 72'000'000, 36'000'000}));
  wr(addr.kRccCfgr, rd(addr.kRccCfgr) | 3);  // the reserved selection: no switch
  EXPECT_EQ(rd(addr.kRccCfgr) & 0xC, 0x8u);
}

TEST_F(RccTest, ClockInUseCannotBeSwitchedOff) {
  clock_72mhz();
  // The PLL is the system clock and HSE feeds it, so both clears are ignored.
  clear(addr.kRccCr, Rcc::kPllon | Rcc::kHseon);
  EXPECT_EQ(rd(addr.kRccCr) & (Rcc::kPllon | Rcc::kHseon), Rcc::kPllon | Rcc::kHseon);
  clear(addr.kRccCr, Rcc::kHsion);  // HSI is not in use now
  EXPECT_FALSE(rd(addr.kRccCr) & Rcc::kHsirdy);
  wr(addr.kRccCfgr, rd(addr.kRccCfgr) & ~3u);  // back to HSI, which is off: stays on the PLL
  EXPECT_EQ(rd(addr.kRccCfgr) & 0xC, 0x8u);
  set(addr.kRccCr, Rcc::kHsion);
  // Once HSI is ready, the switch requested while it was off completes by itself.
  run_for(2 * kUs);
  EXPECT_EQ(rd(addr.kRccCfgr) & 0xC, 0x0u);
}

TEST_F(RccTest, PllSettingsAreFrozenWhileThePllRuns) {
  clock_72mhz();
  // The mask covers the PLL source, the HSE divider and the multiplier with its extra bit 28.
  // Field value 14 in 0x0038'0000 means x16, so HSI / 2 x 16 is 64 MHz.
  wr(addr.kRccCfgr, (rd(addr.kRccCfgr) & ~0x103F'0000u) | 0x0038'0000);  // HSI / 2 x 16
  EXPECT_EQ(rd(addr.kRccCfgr) & 0x103F'0000u, 0x001D'0000u) << "HSE x 9 kept";
  EXPECT_EQ(p.rcc.clocks().sysclk, 72'000'000u);
  // The order matters: the PLL cannot be switched off while it is the system clock, and its
  // settings stay frozen until it is off.
  wr(addr.kRccCfgr, rd(addr.kRccCfgr) & ~3u);  // system clock back to HSI, then the PLL off
  clear(addr.kRccCr, Rcc::kPllon);
  wr(addr.kRccCfgr, (rd(addr.kRccCfgr) & ~0x103F'0000u) | 0x0038'0000);
  EXPECT_EQ(rd(addr.kRccCfgr) & 0x103F'0000u, 0x0038'0000u);
  EXPECT_EQ(p.rcc.pll_output_hz(), 64'000'000u);
}

// The crystal stops under a running system. With CSSON the clock security
// system raises NMI (until CSSC) and takes the system clock back to HSI;
// without it a system clock from the crystal simply stops.
TEST_F(RccTest, CrystalFailureWithAndWithoutClockSecurity) {
  struct Case {
    const char* name;
    bool csson;
    unsigned sw;      // system clock: 1 HSE, 2 PLL from HSE, 0 HSI (HSE running beside it)
    bool nmi;
    unsigned sws_after;
    std::uint64_t sysclk_after;
  };
  const Case cases[] = {
      {"PLL from HSE, CSS on", true, 2, true, 0, 8'000'000},
      {"HSE, CSS on", true, 1, true, 0, 8'000'000},
      {"HSI, CSS on", true, 0, true, 0, 8'000'000},
      {"PLL from HSE, CSS off", false, 2, false, 2, 0},
      {"HSE, CSS off", false, 1, false, 1, 0},
      {"HSI, CSS off", false, 0, false, 0, 8'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.reset(ResetKind::PowerOn);
    // The row before made the crystal fail for good, so it has to be put back before HSE can
    // start.
    p.rcc.set_hse_present(true);
    // A new list for each row, so that the edges compared below belong to this row alone.
    std::vector<bool> nmi;
    p.rcc.set_nmi_listener([&](bool high) { nmi.push_back(high); });
    if (c.sw == 2) {
      clock_72mhz();
    } else {
      set(addr.kRccCr, Rcc::kHseon);
      run_for(2 * kMs);
      // After the reset the rest of CFGR is 0, so the whole register can be written; 0 leaves the
      // system on HSI.
      wr(addr.kRccCfgr, c.sw);
    }
    if (c.csson) set(addr.kRccCr, Rcc::kCsson);
    p.rcc.fail_crystal();
    EXPECT_FALSE(rd(addr.kRccCr) & Rcc::kHserdy);
    // With clock security off, SWS goes on naming the dead source (1 or 2) while the system clock
    // is 0 Hz.
    EXPECT_EQ((rd(addr.kRccCfgr) >> 2) & 3, c.sws_after);
    EXPECT_EQ(p.rcc.clocks().sysclk, c.sysclk_after);
    EXPECT_EQ((rd(addr.kRccCir) >> 7) & 1, c.nmi ? 1u : 0u) << "CSSF";
    EXPECT_EQ(nmi, c.nmi ? std::vector<bool>{true} : std::vector<bool>{});
    if (c.csson) {
      EXPECT_EQ(rd(addr.kRccCr) & (Rcc::kHseon | Rcc::kPllon), 0u) << "HSE and the PLL it fed are off";
      // CIR is at offset 8, so byte 0x0A holds bits 16-23 and 0x80 is bit 23. The byte access
      // leaves the interrupt enables in byte 1 alone.
      wr(base::kRcc + 0x0A, 0x80, 1);  // CSSC
      EXPECT_EQ(rd(addr.kRccCir) & 0x80, 0u);
      EXPECT_EQ(nmi, (std::vector<bool>{true, false}));
    }
    // More than three times the normal start-up time. In the rows without clock security HSE was
    // never switched off, so only the failed crystal keeps it from getting ready.
    run_for(5 * kMs);
    EXPECT_FALSE(rd(addr.kRccCr) & Rcc::kHserdy) << "the crystal does not come back";
  }
}

TEST_F(RccTest, ClockTreeFromTheRegisters) {
  struct Case {
    const char* what;
    // The multiplier is the field at bits 18-21 plus 2, so 7 gives x9 and 15 gives x17. With bit
    // 28 set it is the field plus 17, so 0 gives x17 and 15 gives x32.
    std::uint32_t pll;    // PLLSRC/PLLXTPRE/PLLMULL bits; 0xFFFFFFFF: run on HSI
    std::uint32_t presc;  // HPRE/PPRE/ADCPRE bits
    Clocks expect;
  };
  constexpr std::uint32_t kHsi = 0xFFFF'FFFF;
  // Rates are whole hertz, rounded down: 8 MHz / 512 is 15,625 Hz, and half of that, 7,812.5,
  // becomes 7,812.
  const Case cases[] = {
      {"HSI, reset prescalers", kHsi, 0, {8'000'000, 8'000'000, 8'000'000, 8'000'000, 4'000'000}},
      {"HSE x9, APB1/2", 0x001D'0000, 0x400, {72'000'000, 72'000'000, 36'000'000, 72'000'000, 36'000'000}},
      {"HSI/2 x32", 0x103C'0000, 0, {128'000'000, 128'000'000, 128'000'000, 128'000'000, 64'000'000}},
      {"HSI/2 x17 (bit 28, field 0)", 0x1000'0000, 0, {68'000'000, 68'000'000, 68'000'000, 68'000'000, 34'000'000}},
      {"HSI/2, field 15 without bit 28: x17", 0x003C'0000, 0,
       {68'000'000, 68'000'000, 68'000'000, 68'000'000, 34'000'000}},
      {"HSE/2 x9", 0x001F'0000, 0, {36'000'000, 36'000'000, 36'000'000, 36'000'000, 18'000'000}},
      {"HPRE code 4: /1", kHsi, 0x40, {8'000'000, 8'000'000, 8'000'000, 8'000'000, 4'000'000}},
      {"HPRE /2", kHsi, 0x80, {8'000'000, 4'000'000, 4'000'000, 4'000'000, 2'000'000}},
      {"HPRE /64", kHsi, 0xC0, {8'000'000, 125'000, 125'000, 125'000, 62'500}},
      {"HPRE /512", kHsi, 0xF0, {8'000'000, 15'625, 15'625, 15'625, 7'812}},
      {"PPRE1 code 3: /1, PPRE2 /16", kHsi, 0x3B00, {8'000'000, 8'000'000, 8'000'000, 500'000, 250'000}},
      {"ADC /6 at 72 MHz", 0x001D'0000, 0x8000, {72'000'000, 72'000'000, 72'000'000, 72'000'000, 12'000'000}},
      {"ADC /16 (bit 29)", 0x001D'0000, 0x2000'0000, {72'000'000, 72'000'000, 72'000'000, 72'000'000, 4'500'000}},
      {"ADC /120 (code 11)", 0x001D'0000, 0x4000'C000, {72'000'000, 72'000'000, 72'000'000, 72'000'000, 600'000}},
      {"ADC /216", 0x001D'0000, 0x6000'C000, {72'000'000, 72'000'000, 72'000'000, 72'000'000, 333'333}},
  };
  for (const Case& c : cases) {
    // Brings the system back to HSI with the PLL off, without which the next row's PLL bits would
    // be refused.
    p.reset(ResetKind::System);
    if (c.pll != kHsi) {
      wr(addr.kRccCfgr, c.pll);
      set(addr.kRccCr, Rcc::kHseon | Rcc::kPllon);
      // Covers the 1500 us crystal start-up and the 200 us PLL lock.
      run_for(2 * kMs);
      set(addr.kRccCfgr, 2);
    }
    set(addr.kRccCfgr, c.presc);
    EXPECT_EQ(p.rcc.clocks(), c.expect) << c.what;
  }
}

TEST_F(RccTest, ClockListenerSeesEveryChange) {
  std::vector<Clocks> seen;
  p.rcc.add_clock_listener([&](const Clocks& c) { seen.push_back(c); });
  clock_72mhz();
  // Starting the oscillators and setting up the PLL change no rate in Clocks, so they make no
  // call.
  ASSERT_EQ(seen.size(), 2u);  // APB1 /2, then the switch to the PLL
  EXPECT_EQ(seen[0].pclk1, 4'000'000u);
  EXPECT_EQ(seen[1].hclk, 72'000'000u);
  // Waking from stop leaves only HSI running and clears SW, so full speed has to be set up again.
  p.rcc.wake_from_stop();
  EXPECT_EQ(seen.back().sysclk, 8'000'000u);
  EXPECT_EQ(rd(addr.kRccCr) & (Rcc::kHseon | Rcc::kPllon | Rcc::kHsirdy), Rcc::kHsirdy);
  EXPECT_EQ(rd(addr.kRccCfgr) & 0xF, 0u);
}

TEST_F(RccTest, FlashTimingFollowsAcr) {
  clock_72mhz();
  // Two wait states plus the prefetch enable 0x10 and its status bit 0x20, which follows the
  // enable.
  EXPECT_EQ(rd(addr.kFlashAcr), 0x32u);
  EXPECT_EQ(bus.flash_timing().wait_states, 2u);
  EXPECT_TRUE(bus.flash_timing().prefetch);
  // The value sets the status bit but leaves out the enable, so both read back 0.
  wr(addr.kFlashAcr, 0x21);  // prefetch off, one wait state; PRFTBS is read-only
  EXPECT_EQ(rd(addr.kFlashAcr), 0x01u);
  EXPECT_EQ(bus.flash_timing().wait_states, 1u);
  EXPECT_FALSE(bus.flash_timing().prefetch);
}

TEST_F(RccTest, GatedPeripheralReadsZeroAndIgnoresWrites) {
  const std::uint32_t brr = base::kUsart1 + 0x08;
  wr(brr, 0x271);
  EXPECT_EQ(rd(brr), 0u);
  set(addr.kRccApb2Enr, kApb2Usart1);
  EXPECT_EQ(rd(brr), 0u);  // the gated write was lost
  wr(brr, 0x271);
  EXPECT_EQ(rd(brr), 0x271u);
  clear(addr.kRccApb2Enr, kApb2Usart1);
  EXPECT_EQ(rd(brr), 0u);
  set(addr.kRccApb2Enr, kApb2Usart1);
  EXPECT_EQ(rd(brr), 0x271u);  // gating keeps the state
}

TEST_F(RccTest, ResetRegisterHoldsThePeripheralInReset) {
  const std::uint32_t brr = base::kUsart1 + 0x08, crl = base::gpio(0);
  // The listener's third argument is ignored; only the peripheral and whether it is held are
  // recorded.
  std::vector<std::pair<PeripheralId, bool>> edges;
  p.rcc.add_reset_listener([&](PeripheralId id, bool held, bool) { edges.push_back({id, held}); });
  set(addr.kRccApb2Enr, kApb2Usart1 | kApb2Iopa);
  wr(brr, 0x271);
  wr(crl, 0x1111'1111);
  set(addr.kRccApb2Rstr, kApb2Usart1 | kApb2Iopa);
  EXPECT_EQ(rd(brr), 0u);
  // Each pin's nibble is back at 4, the floating input it has out of reset.
  EXPECT_EQ(rd(crl), 0x4444'4444u);
  wr(brr, 0x138);  // held in reset
  EXPECT_EQ(rd(brr), 0u);
  clear(addr.kRccApb2Rstr, kApb2Usart1 | kApb2Iopa);
  wr(brr, 0x138);
  EXPECT_EQ(rd(brr), 0x138u);
  // One write that moves several reset bits reports them from the lowest bit up: GPIOA is bit 2,
  // USART1 bit 14.
  const std::vector<std::pair<PeripheralId, bool>> expect = {{PeripheralId::Gpioa, true},
                                                             {PeripheralId::Usart1, true},
                                                             {PeripheralId::Gpioa, false},
                                                             {PeripheralId::Usart1, false}};
  EXPECT_EQ(edges, expect);
}

TEST_F(RccTest, GateRegistersHoldOnlyImplementedBits) {
  // Writing all ones shows the implemented bits as those that read back 1; bit 1 of APB2ENR, for
  // one, reads 0.
  wr(addr.kRccApb2Enr, 0xFFFF'FFFF);
  wr(addr.kRccApb1Enr, 0xFFFF'FFFF);
  wr(addr.kRccAhbEnr, 0xFFFF'FFFF);
  EXPECT_EQ(rd(addr.kRccApb2Enr), 0x0038'FFFDu);
  EXPECT_EQ(rd(addr.kRccApb1Enr), 0x3AFE'C9FFu);
  EXPECT_EQ(rd(addr.kRccAhbEnr), 0x557u);
}

TEST_F(RccTest, ResetFlags) {
  // RMVF clears the recorded causes and reads back 0 itself.
  wr(addr.kRccCsr, rd(addr.kRccCsr) | Rcc::kRmvf);
  EXPECT_EQ(rd(addr.kRccCsr), 0u);
  p.reset(ResetKind::System);
  p.rcc.set_reset_flag(Rcc::ResetCause::Software);
  EXPECT_EQ(rd(addr.kRccCsr), 1u << 28);
  p.reset(ResetKind::System);
  p.rcc.set_reset_flag(Rcc::ResetCause::IndependentWatchdog);
  // Causes add up over system resets until RMVF or a power-on reset clears them.
  EXPECT_EQ(rd(addr.kRccCsr), (1u << 28) | (1u << 29));  // kept across the system reset
  p.reset(ResetKind::PowerOn);
  EXPECT_EQ(rd(addr.kRccCsr), 0x0C00'0000u);
}

TEST_F(RccTest, ReadyInterruptFlags) {
  set(addr.kRccCr, Rcc::kHseon);
  run_for(2 * kMs);
  EXPECT_EQ(rd(addr.kRccCir) & 0xFF, 0x08u) << "the flag is set whether or not its interrupt is enabled";
  EXPECT_FALSE(line(irq::kRcc)) << "the enable gates the interrupt only";
  // HSE is stopped first so that starting it again below raises a new ready flag.
  clear(addr.kRccCr, Rcc::kHseon);
  wr(base::kRcc + 0x0A, 0x08, 1);  // HSERDYC
  EXPECT_EQ(rd(addr.kRccCir) & 0xFF, 0u);
  // Byte 0x09 is bits 8-15 of CIR, so 0x18 reads back as 0x1800 in the word.
  wr(base::kRcc + 0x09, 0x18, 1);  // HSERDYIE and PLLRDYIE, by a byte access
  EXPECT_EQ(rd(addr.kRccCir), 0x1800u);
  wr(addr.kRccCfgr, 0x001D'0000);
  set(addr.kRccCr, Rcc::kHseon | Rcc::kPllon);
  run_for(1500 * kUs);
  EXPECT_EQ(rd(addr.kRccCir) & 0xFF, 0x08u);
  EXPECT_TRUE(line(irq::kRcc));
  run_for(200 * kUs);
  // The HSE flag was not cleared, so the PLL flag joins it: 0x08 | 0x10.
  EXPECT_EQ(rd(addr.kRccCir) & 0xFF, 0x18u);
  wr(base::kRcc + 0x0A, 0x08, 1);  // HSERDYC
  // Only the HSE flag goes; the PLL flag and both enables stay, so the line drops only after the
  // next clear.
  EXPECT_EQ(rd(addr.kRccCir), 0x1810u);
  wr(base::kRcc + 0x0A, 0x10, 1);
  EXPECT_FALSE(line(irq::kRcc));
}

TEST_F(RccTest, BackupDomainSurvivesSystemResetButNotBdrst) {
  open_backup_domain();
  wr(addr.bkp_dr(1), 0xA53C);
  set(addr.kRccBdcr, 0x8101);  // LSE on, RTC from LSE, RTC on
  p.reset(ResetKind::System);
  // The mask keeps the three settings written above and leaves out the LSE ready bit.
  EXPECT_EQ(rd(addr.kRccBdcr) & 0x8301, 0x8101u);
  // The system reset closed the backup domain again; its contents survive, but access needs the
  // clocks and DBP anew.
  open_backup_domain();
  EXPECT_EQ(rd(addr.bkp_dr(1), 2), 0xA53Cu);
  bb(addr.kRccBdcr, 16, 1);  // BDRST
  EXPECT_EQ(rd(addr.kRccBdcr), Rcc::kBdrst);
  EXPECT_EQ(rd(addr.bkp_dr(1), 2), 0u);
  wr(addr.bkp_dr(1), 0x1234);  // held in reset
  set(addr.kRccBdcr, Rcc::kLseon);
  EXPECT_EQ(rd(addr.bkp_dr(1), 2), 0u);
  EXPECT_EQ(rd(addr.kRccBdcr), Rcc::kBdrst);
  // BDRST left the bus clocks and DBP alone, so the next write is taken without opening the domain
  // again.
  bb(addr.kRccBdcr, 16, 0);
  wr(addr.bkp_dr(1), 0x1234);
  EXPECT_EQ(rd(addr.bkp_dr(1), 2), 0x1234u);
}

}  // namespace
}  // namespace varnok::test
