// The start-up code of the built images, run on an emulated Cortex-M3
// (unicorn): from the reset vector, and from BOOT_RAM, to the first
// instruction of main, with RAM full of garbage beforehand. Also the
// exception handlers: which return at once and which loop forever.
//
// The peripheral region is plain zeroed memory here, so SystemInit sees no
// crystal: it polls HSERDY until the time-out and leaves the clocks on HSI.
// The clock set-up itself is tested against the simulated clock controller.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_files.hpp"

namespace varnok::test {
namespace {

constexpr std::uint32_t kFlashSize = 512 * 1024;
constexpr std::uint32_t kSramSize = 64 * 1024;
constexpr std::uint32_t kPeriphBase = 0x40000000;
constexpr std::uint32_t kPeriphSize = 0x30000;  // APB1, APB2, AHB (RCC, flash interface)
constexpr std::uint32_t kScsBase = 0xE000E000;
constexpr std::uint32_t kVtor = 0xE000ED08;
constexpr std::uint8_t kGarbage = 0xA5;
// An address in mapped flash past every image: a handler that returns lands here.
constexpr std::uint32_t kReturnMarker = kFlashBase + kFlashSize - 0x100;

// A Cortex-M3 with the image's flash, garbage-filled SRAM, zeroed
// peripherals and system control space.
class Emulator {
 public:
  explicit Emulator(const ElfFile& elf) {
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "cpu model");
    check(uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    check(uc_mem_map(uc_, kSramBase, kSramSize, UC_PROT_ALL), "map sram");
    check(uc_mem_map(uc_, kPeriphBase, kPeriphSize, UC_PROT_READ | UC_PROT_WRITE), "map periph");
    check(uc_mem_map(uc_, kScsBase, 0x1000, UC_PROT_READ | UC_PROT_WRITE), "map scs");
    const std::vector<std::uint8_t> garbage(kSramSize, kGarbage);
    check(uc_mem_write(uc_, kSramBase, garbage.data(), garbage.size()), "fill sram");
    // Only what a programmer writes to flash: the file bytes at their load
    // addresses. RAM gets nothing from the image; the start-up must fill it.
    for (const ElfSegment& seg : elf.segments())
      if (seg.loadable() && seg.filesz > 0)
        check(uc_mem_write(uc_, seg.paddr, seg.bytes.data(), seg.filesz), "load segment");
  }
  ~Emulator() { uc_close(uc_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void set_reg(int reg, std::uint32_t v) { check(uc_reg_write(uc_, reg, &v), "reg write"); }
  std::uint32_t reg(int reg) {
    std::uint32_t v = 0;
    check(uc_reg_read(uc_, reg, &v), "reg read");
    return v;
  }
  std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t length) {
    std::vector<std::uint8_t> out(length);
    check(uc_mem_read(uc_, address, out.data(), length), "mem read");
    return out;
  }
  std::uint32_t read32(std::uint32_t address) {
    const auto b = read(address, 4);
    std::uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    return v;
  }
  // Runs Thumb code from `entry` until PC reaches `until` or `max_instructions` ran.
  void run(std::uint32_t entry, std::uint32_t until, std::size_t max_instructions) {
    check(uc_emu_start(uc_, entry | 1u, until, 0, max_instructions), "run");
  }
  std::uint32_t pc() { return reg(UC_ARM_REG_PC); }

  // Records the address of every load and store in [begin, end).
  void record_accesses(std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& into) {
    uc_hook hook{};
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&Emulator::on_access), &into, begin, end - 1),
          "hook");
  }

 private:
  static void on_access(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* into) {
    static_cast<std::vector<std::uint32_t>*>(into)->push_back(static_cast<std::uint32_t>(address));
  }
  static void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn ") + what + ": " + uc_strerror(err));
  }
  uc_engine* uc_ = nullptr;
};

constexpr std::size_t kStartupBudget = 200000;  // SystemInit's 3840 polls and the RAM loops

struct StartupCase {
  const char* label;
  const ElfFile& (*elf)();
  const char* entry;       // symbol entered
  std::uint32_t entry_sp;  // stack pointer at entry; 0: vector word 0, as at reset
};

const StartupCase kStartupCases[] = {
    {"demo_reset", demo_image, "Reset_Handler", 0},
    {"demo_boot_ram", demo_image, "BOOT_RAM", kSramBase + kSramSize - 0x40},
    {"strong_tamper_reset", strong_tamper_image, "Reset_Handler", 0},
    {"strong_tamper_boot_ram", strong_tamper_image, "BOOT_RAM", kSramBase + kSramSize - 0x40},
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.label; }

class Startup : public ::testing::TestWithParam<StartupCase> {};

INSTANTIATE_TEST_SUITE_P(Entries, Startup, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.label); });

// At main: SP is back at __initial_sp, every global holds its initial value,
// the whole stack area reads 0, RAM above the stack is as it was (but for
// the frame of SystemInit when entered on a stack up there), and the vector
// table offset points at flash.
TEST_P(Startup, MainStartsWithDataCopiedAndStackZeroed) {
  const ElfFile& elf = GetParam().elf();
  Emulator emu(elf);
  const std::uint32_t initial_sp = elf.symbol("__initial_sp").value;
  const std::uint32_t main = elf.symbol("main").address();
  emu.set_reg(UC_ARM_REG_SP, GetParam().entry_sp ? GetParam().entry_sp : initial_sp);

  emu.run(elf.symbol(GetParam().entry).address(), main, kStartupBudget);
  ASSERT_EQ(emu.pc(), main) << "main not reached within " << kStartupBudget << " instructions";
  EXPECT_EQ(emu.reg(UC_ARM_REG_SP), initial_sp);

  const ElfSection& data = elf.section(".data");
  const auto contents = elf.section_data(data);
  EXPECT_EQ(emu.read(data.address, data.size), std::vector<std::uint8_t>(contents.begin(), contents.end()));

  const ElfSection& stack = elf.section("STACK");
  const auto stack_bytes = emu.read(stack.address, stack.size);
  EXPECT_EQ(std::count(stack_bytes.begin(), stack_bytes.end(), 0), static_cast<long>(stack.size))
      << "the stack area is not all zero";

  const std::uint32_t untouched_end = GetParam().entry_sp ? GetParam().entry_sp - 0x40 : kSramBase + kSramSize;
  const auto above = emu.read(initial_sp, untouched_end - initial_sp);
  EXPECT_EQ(std::count(above.begin(), above.end(), kGarbage), static_cast<long>(above.size()))
      << "the start-up wrote RAM outside the data and the stack";

  EXPECT_EQ(emu.read32(kVtor), kFlashBase);
}

// SystemInit runs before the data is initialised: it may use its own stack
// frame but no global, neither reading (it would see stale RAM) nor writing
// (the copy would overwrite it).
TEST(SystemInitRun, UsesOnlyItsStackFrame) {
  const ElfFile& elf = demo_image();
  Emulator emu(elf);
  const std::uint32_t sp = elf.symbol("__initial_sp").value;
  emu.set_reg(UC_ARM_REG_SP, sp);
  emu.set_reg(UC_ARM_REG_LR, kReturnMarker | 1u);
  std::vector<std::uint32_t> outside_frame;
  constexpr std::uint32_t kFrameBytes = 64;
  emu.record_accesses(kSramBase, sp - kFrameBytes, outside_frame);
  emu.run(elf.symbol("SystemInit").address(), kReturnMarker, kStartupBudget);
  ASSERT_EQ(emu.pc(), kReturnMarker) << "SystemInit did not return";
  EXPECT_TRUE(outside_frame.empty()) << outside_frame.size() << " RAM accesses below its frame, first at 0x"
                                     << std::hex << (outside_frame.empty() ? 0 : outside_frame.front());
  EXPECT_EQ(emu.read32(kVtor), kFlashBase);
}

// The strong-tamper image's own globals: zero and non-zero, words, halfwords
// and a byte, all at their initial values when main starts.
TEST(StartupData, ApplicationGlobalsHoldTheirInitialValues) {
  const ElfFile& elf = strong_tamper_image();
  Emulator emu(elf);
  emu.set_reg(UC_ARM_REG_SP, elf.symbol("__initial_sp").value);
  const std::uint32_t main = elf.symbol("main").address();
  emu.run(elf.symbol("Reset_Handler").address(), main, kStartupBudget);
  ASSERT_EQ(emu.pc(), main);
  EXPECT_EQ(emu.read32(elf.symbol("tamper_events").value), 0u);
  EXPECT_EQ(emu.read32(elf.symbol("boot_marker").value), 0xC0FFEE01u);
  EXPECT_EQ(emu.read(elf.symbol("halfwords").value, 10),
            (std::vector<std::uint8_t>{0x34, 0x12, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x80, 0xA5, 0x00}));
  EXPECT_EQ(emu.read(elf.symbol("odd_byte").value, 1), std::vector<std::uint8_t>{0x5A});
}

// Handlers entered with LR pointing at a marker: "returns" means PC reaches
// the marker at once; "loops" means PC is still inside the handler after
// many instructions.
struct HandlerCase {
  const char* label;
  const ElfFile& (*elf)();
  const char* handler;
  bool returns;
};

const HandlerCase kHandlerCases[] = {
    {"demo", demo_image, "NMI_Handler", true},
    {"demo", demo_image, "HardFault_Handler", false},
    {"demo", demo_image, "MemManage_Handler", false},
    {"demo", demo_image, "BusFault_Handler", false},
    {"demo", demo_image, "UsageFault_Handler", false},
    {"demo", demo_image, "SVC_Handler", true},
    {"demo", demo_image, "DebugMon_Handler", true},
    {"demo", demo_image, "PendSV_Handler", true},
    {"demo", demo_image, "SysTick_Handler", true},
    {"demo", demo_image, "Default_Handler", false},
    {"weak", strong_tamper_image, "NMI_Handler", false},
    {"weak", strong_tamper_image, "SVC_Handler", false},
    {"weak", strong_tamper_image, "SysTick_Handler", false},
    {"weak", strong_tamper_image, "WWDG_IRQHandler", false},
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.label << " " << c.handler; }

class Handler : public ::testing::TestWithParam<HandlerCase> {};

INSTANTIATE_TEST_SUITE_P(All, Handler, ::testing::ValuesIn(kHandlerCases), [](const auto& info) {
  return std::string(info.param.label) + "_" + info.param.handler;
});

TEST_P(Handler, ReturnsAtOnceOrLoopsInPlace) {
  const ElfFile& elf = GetParam().elf();
  const ElfSymbol& handler = elf.symbol(GetParam().handler);
  Emulator emu(elf);
  emu.set_reg(UC_ARM_REG_SP, elf.symbol("__initial_sp").value);
  emu.set_reg(UC_ARM_REG_LR, kReturnMarker | 1u);
  emu.run(handler.address(), kReturnMarker, GetParam().returns ? 8 : 1000);
  if (GetParam().returns) {
    EXPECT_EQ(emu.pc(), kReturnMarker) << GetParam().handler << " does not return at once";
  } else {
    const std::uint32_t pc = emu.pc();
    EXPECT_TRUE(pc >= handler.address() && pc < handler.address() + std::max(handler.size, 2u))
        << GetParam().handler << " left its loop: pc 0x" << std::hex << pc;
  }
}

}  // namespace
}  // namespace varnok::test
