// Shared helpers of the board tests: the demo image, register addresses,
// running to an address, waiting in a guest spin loop, and small Thumb
// routines placed in free SRAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "board/board.hpp"

namespace varnok::test {

inline const ElfFile& demo_image() {
  static const ElfFile image = ElfFile::from_file(std::string(VARNOK_FIRMWARE_DIR) + "/tamper-demo.elf");
  return image;
}

// Peripheral register addresses, looked up by name in the board's map.
inline std::uint32_t address_of(std::string_view name) {
  static const Board board;
  return board.registers().reg(name).address();
}

namespace reg {
inline const std::uint32_t kRccCr = address_of("RCC.CR"), kRccCfgr = address_of("RCC.CFGR"),
                           kRccCir = address_of("RCC.CIR"), kRccApb1enr = address_of("RCC.APB1ENR"),
                           kRccCsr = address_of("RCC.CSR");
inline const std::uint32_t kFlashAcr = address_of("FLASH.ACR");
inline const std::uint32_t kPwrCr = address_of("PWR.CR"), kPwrCsr = address_of("PWR.CSR");
inline const std::uint32_t kBkpDr1 = address_of("BKP.DR1"), kBkpCr = address_of("BKP.CR"),
                           kBkpCsr = address_of("BKP.CSR");
// The core's registers (not peripheral blocks).
constexpr std::uint32_t kNvicIser0 = 0xE000'E100, kScbVtor = 0xE000'ED08, kScbAircr = 0xE000'ED0C,
                        kScbScr = 0xE000'ED10;
}  // namespace reg

// CFGR fields.
constexpr std::uint32_t kSwPll = 0x2, kSwsPll = 0x8, kSws = 0xC, kPpre1Div2 = 0x400, kPllSrcHse = 0x10000,
                        kPllXtpre = 0x20000, kPllMull9 = 0x1C0000, kPllMull4 = 0x10000000;
// APB1ENR: BKP and PWR clocks.
constexpr std::uint32_t kBkpPwrClocks = (1u << 27) | (1u << 28);

// A board with the demo image loaded, at its reset vector.
inline std::unique_ptr<Board> demo_board(BoardConfig config = {}) {
  auto board = std::make_unique<Board>(config);
  board->load(demo_image());
  return board;
}

// What the run-time start-up copies: the initial values of the globals.
inline void init_data(Board& b) {
  const ElfSection& data = b.machine().image()->section(".data");
  const auto bytes = b.machine().image()->section_data(data);
  b.machine().write_block(data.address, bytes);
}

inline std::uint32_t code_address(Board& b, const char* symbol) { return b.machine().symbol(symbol) & ~1u; }

// Executes instruction by instruction until the core is about to execute
// `address`; fails the test when that takes more than `limit` instructions.
inline ::testing::AssertionResult run_to(Board& b, std::uint32_t address, std::uint64_t limit = 2'000'000) {
  Cpu& cpu = b.machine().cpu();
  for (std::uint64_t i = 0; i < limit; ++i) {
    if ((cpu.reg(15) & ~1u) == address) return ::testing::AssertionSuccess();
    const RunResult r = b.machine().run_instructions(1);
    if (r.reason != StopReason::InstructionLimit)
      return ::testing::AssertionFailure() << "run stopped: " << to_string(r.reason) << " at pc 0x" << std::hex
                                           << cpu.reg(15);
  }
  return ::testing::AssertionFailure() << "pc 0x" << std::hex << address << " not reached";
}

// Free SRAM above the demo's stack and below the machine's reserved area,
// for guest routines and a vector table of the tests' own.
constexpr std::uint32_t kGuestArea = 0x2000'4000;
constexpr std::uint32_t kGuestVectors = kGuestArea;          // 512-byte aligned
constexpr std::uint32_t kGuestCode = kGuestArea + 0x400;

// Thumb routines, one halfword a line.
namespace thumb {
// r0 = iterations: subs r0, #1; bne <subs>; bx lr
constexpr std::uint16_t kSpin[] = {0x3801, 0xD1FD, 0x4770};
// wfi; bx lr
constexpr std::uint16_t kSleep[] = {0xBF30, 0x4770};
// wfi; b .
constexpr std::uint16_t kSleepForever[] = {0xBF30, 0xE7FE};
// Tamper handler: BKP_CSR = CTE | CTI (clears TEF and TIF, so the line drops); bx lr.
//   ldr r0, [pc, #4]; movs r1, #3; strh r1, [r0]; bx lr; .word BKP_CSR
constexpr std::uint16_t kClearTamper[] = {0x4801, 0x2103, 0x8001, 0x4770, 0x6C34, 0x4000};
}  // namespace thumb

template <std::size_t N>
std::uint32_t place(Board& b, std::uint32_t address, const std::uint16_t (&code)[N]) {
  for (std::size_t i = 0; i < N; ++i) b.machine().write16(address + 2 * static_cast<std::uint32_t>(i), code[i]);
  return address;
}

// Lets simulated time pass with the core spinning in a guest loop (through
// Machine::call, so the core's own state is kept).
inline void wait_for(Board& b, Picos duration) {
  const std::uint32_t spin = place(b, kGuestCode + 0x300, thumb::kSpin);
  const Picos until = b.now() + duration;
  while (b.now() < until) b.machine().call(spin | 1u, {200});
}

// USART1's TX pin PA9 as the console sets it up: alternate-function push-pull.
inline void route_console_tx(Board& b) {
  const auto& map = b.registers();
  const std::uint32_t apb2enr = map.reg("RCC.APB2ENR").address(), crh = map.reg("GPIOA.CRH").address();
  b.machine().write32(apb2enr, b.machine().read32(apb2enr) | map.field("RCC.APB2ENR.IOPA").mask());
  const regs::FieldRef mode = map.field("GPIOA.CRH.MODE9"), cnf = map.field("GPIOA.CRH.CNF9");
  const std::uint32_t af_pp_50mhz = mode.field->put(3) | cnf.field->put(2);
  b.machine().write32(crh, (b.machine().read32(crh) & ~(mode.mask() | cnf.mask())) | af_pp_50mhz);
}

inline void enable_backup_writes(Board& b) {
  b.machine().write32(reg::kRccApb1enr, b.machine().read32(reg::kRccApb1enr) | kBkpPwrClocks);
  b.machine().write32(reg::kPwrCr, b.machine().read32(reg::kPwrCr) | Pwr::kDbp);
}

}  // namespace varnok::test
