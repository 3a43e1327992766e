// The built images against the layout they must have: the 136 vector words,
// the weak defaults and aliases, the order and addresses of the sections, the
// region table of the run-time start-up and the stack symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "image_files.hpp"

namespace varnok::test {
namespace {

// Handler of each device interrupt, by IRQ number (vector word 16 + n).
constexpr std::array<const char*, 60> kIrq0To59 = {
    "WWDG_IRQHandler", "PVD_IRQHandler", "TAMPER_IRQHandler", "RTC_IRQHandler",
    "FLASH_IRQHandler", "RCC_IRQHandler", "EXTI0_IRQHandler", "EXTI1_IRQHandler",
    "EXTI2_IRQHandler", "EXTI3_IRQHandler", "EXTI4_IRQHandler", "DMA1_Channel1_IRQHandler",
    "DMA1_Channel2_IRQHandler", "DMA1_Channel3_IRQHandler", "DMA1_Channel4_IRQHandler",
    "DMA1_Channel5_IRQHandler", "DMA1_Channel6_IRQHandler", "DMA1_Channel7_IRQHandler",
    "ADC1_2_IRQHandler", "USB_HP_CAN1_TX_IRQHandler", "USB_LP_CAN1_RX0_IRQHandler",
    "CAN1_RX1_IRQHandler", "CAN1_SCE_IRQHandler", "EXTI9_5_IRQHandler", "TIM1_BRK_TIM9_IRQHandler",
    "TIM1_UP_TIM10_IRQHandler", "TIM1_TRG_COM_TIM11_IRQHandler", "TIM1_CC_IRQHandler",
    "TIM2_IRQHandler", "TIM3_IRQHandler", "TIM4_IRQHandler", "I2C1_EV_IRQHandler",
    "I2C1_ER_IRQHandler", "I2C2_EV_IRQHandler", "I2C2_ER_IRQHandler", "SPI1_IRQHandler",
    "SPI2_IRQHandler", "USART1_IRQHandler", "USART2_IRQHandler", "USART3_IRQHandler",
    "EXTI15_10_IRQHandler", "RTCAlarm_IRQHandler", "USBWakeUp_IRQHandler",
    "TIM8_BRK_TIM12_IRQHandler", "TIM8_UP_TIM13_IRQHandler", "TIM8_TRG_COM_TIM14_IRQHandler",
    "TIM8_CC_IRQHandler", "ADC3_IRQHandler", "FSMC_IRQHandler", "SDIO_IRQHandler",
    "TIM5_IRQHandler", "SPI3_IRQHandler", "UART4_IRQHandler", "UART5_IRQHandler",
    "TIM6_IRQHandler", "TIM7_IRQHandler", "DMA2_Channel1_IRQHandler", "DMA2_Channel2_IRQHandler",
    "DMA2_Channel3_IRQHandler", "DMA2_Channel4_5_IRQHandler"};

// Leaves out Reset_Handler, which is weak in both images. These nine are expected to be global in
// the demo image and weak in the strong-tamper image.
constexpr std::array<const char*, 9> kSystemHandlers = {
    "NMI_Handler", "HardFault_Handler", "MemManage_Handler", "BusFault_Handler", "UsageFault_Handler",
    "SVC_Handler", "DebugMon_Handler", "PendSV_Handler", "SysTick_Handler"};

// Name of the handler that vector word `w` must hold, or nullptr for a 0 word.
// Word 0 (the stack pointer) is checked on its own.
const char* expected_vector(std::uint32_t w) {
  switch (w) {
    case 1: return "Reset_Handler";
    case 2: return "NMI_Handler";
    case 3: return "HardFault_Handler";
    case 4: return "MemManage_Handler";
    case 5: return "BusFault_Handler";
    case 6: return "UsageFault_Handler";
    case 11: return "SVC_Handler";
    case 12: return "DebugMon_Handler";
    case 14: return "PendSV_Handler";
    case 15: return "SysTick_Handler";
    // Words 84 to 86 are IRQ 68 to 70, beyond the 60 interrupts of the table above, which ends at
    // word 75.
    case 84: return "SYMC_IRQHandler";
    case 85: return "RNG_IRQHandler";
    case 86: return "SENSOR_IRQHandler";
    default: break;
  }
  // Word 18 gives index 2, TAMPER_IRQHandler. The upper bound is 16 + 60 = 76, so the index stays
  // inside the array.
  if (w >= 16 && w < 16 + kIrq0To59.size()) return kIrq0To59[w - 16];
  return nullptr;  // 7..10, 13, 76..83, 87..135
}

// Reads the word at its flash address, for example 0x08000048 for word 18. A word that the image
// does not hold throws, so it cannot be mistaken for a reserved word of 0.
std::uint32_t vector_word(const ElfFile& elf, std::uint32_t w) {
  const auto word = elf.word_at(kFlashBase + 4 * w);
  if (!word) throw ElfError(elf.name() + ": vector word " + std::to_string(w) + " not in the image");
  return *word;
}

// Rounds v up to a multiple of a by integer division: align_up(0x20000095, 8) is 0x20000098, and a
// multiple stays as it is. a must not be 0, so callers that pass a section's alignment raise it to
// at least 1.
std::uint32_t align_up(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

// Holds a function and not the parsed file, so listing the images for the parameterised tests does
// not read them. The file is parsed at the first call, inside a test, and kept for later ones.
struct Image {
  const char* label;
  const ElfFile& (*elf)();
};
const Image kImages[] = {{"tamper-demo", demo_image}, {"image-strong-tamper", strong_tamper_image}};

// GoogleTest finds this by argument-dependent lookup and prints the label in messages instead of
// the raw bytes of the struct.
void PrintTo(const Image& image, std::ostream* os) { *os << image.label; }

// Each test written with TEST_P on this fixture runs once per entry of kImages, so its
// expectations must hold for both images. What is true of one image only belongs in a plain TEST.
class EveryImage : public ::testing::TestWithParam<Image> {
 protected:
  const ElfFile& elf() const { return GetParam().elf(); }
};

INSTANTIATE_TEST_SUITE_P(Images, EveryImage, ::testing::ValuesIn(kImages),
                         [](const auto& info) {
                           std::string s = info.param.label;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "tamper-demo" becomes "tamper_demo".
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

TEST_P(EveryImage, VectorTableIsTheFirst544BytesOfFlash) {
  const ElfSection& vt = elf().section(".isr_vector");
  EXPECT_EQ(vt.address, kFlashBase);
  EXPECT_EQ(vt.size, kVectorWords * 4);
  EXPECT_EQ(elf().symbol("__Vectors").value, kFlashBase);
  EXPECT_EQ(elf().symbol("__Vectors_End").value, kFlashBase + 544);
  const ElfSymbol& size = elf().symbol("__Vectors_Size");
  // An absolute symbol: its value is a byte count, not an address within a section, so it must not
  // move with the layout.
  EXPECT_EQ(size.section, elf::SHN_ABS);
  EXPECT_EQ(size.value, 544u);
  EXPECT_EQ(elf().entry(), elf().symbol("Reset_Handler").value) << "ELF entry is the reset handler";
}

TEST_P(EveryImage, EveryVectorWordHoldsItsHandlerOrZero) {
  // The core loads its stack pointer from word 0 at reset. It is no handler address, so the loop
  // starts at word 1.
  EXPECT_EQ(vector_word(elf(), 0), elf().symbol("__initial_sp").value);
  for (std::uint32_t w = 1; w < kVectorWords; ++w) {
    const std::uint32_t word = vector_word(elf(), w);
    const char* name = expected_vector(w);
    if (name == nullptr) {
      EXPECT_EQ(word, 0u) << "word " << w;
      continue;
    }
    const ElfSymbol& handler = elf().symbol(name);
    // The symbol value of a Thumb function already has bit 0 set, so it equals the vector word
    // without any adjustment.
    EXPECT_EQ(word, handler.value) << "word " << w << " should hold " << name;
    EXPECT_TRUE(handler.is_function()) << name;
    // The core takes bit 0 of a vector as the Thumb state. A Cortex-M3 runs Thumb code only, so an
    // even address would fault when the exception is taken.
    EXPECT_EQ(word & 1u, 1u) << "word " << w << " (" << name << ") lacks the Thumb bit";
    const ElfSection& text = elf().section(".text");
    // Bit 0 is not part of the address and has to be cleared before the section lookup.
    EXPECT_TRUE(text.contains(word & ~1u)) << name << " is not in .text";
  }
}

TEST_P(EveryImage, DeviceInterruptsWithoutHandlerShareDefaultHandler) {
  const ElfSymbol& fallback = elf().symbol("Default_Handler");
  std::vector<std::string> names(kIrq0To59.begin(), kIrq0To59.end());
  names.insert(names.end(), {"SYMC_IRQHandler", "RNG_IRQHandler", "SENSOR_IRQHandler"});
  for (const std::string& name : names) {
    const ElfSymbol& s = elf().symbol(name);
    // Only a global symbol is let through. If TAMPER_IRQHandler is still weak, it must be an alias
    // like the others.
    if (name == "TAMPER_IRQHandler" && s.is_global()) continue;  // the application's own
    EXPECT_TRUE(s.is_weak()) << name;
    // Equal values mean that both names stand for the same code; an interrupt left without a
    // handler ends up in Default_Handler.
    EXPECT_EQ(s.value, fallback.value) << name << " is not an alias of Default_Handler";
  }
  for (const char* name : {"Reset_Handler", "BOOT_RAM"}) {
    const ElfSymbol& s = elf().symbol(name);
    EXPECT_TRUE(s.is_weak() && s.is_function()) << name;
  }
  EXPECT_NE(elf().symbol("BOOT_RAM").value, elf().symbol("Reset_Handler").value)
      << "BOOT_RAM is an entry of its own";
}

TEST_P(EveryImage, SectionsComeInLayoutOrder) {
  // Allocated sections by address; empty ones other than .data are left out.
  std::vector<const ElfSection*> alloc;
  // .data is kept even when empty because the expected list below always names it.
  for (const ElfSection& s : elf().sections())
    if (s.alloc() && (s.size > 0 || s.name == ".data")) alloc.push_back(&s);
  // Section headers need not be in address order, and both the name comparison and the gap check
  // below depend on that order.
  std::sort(alloc.begin(), alloc.end(), [](auto* a, auto* b) { return a->address < b->address; });

  std::vector<std::string> names;
  for (const ElfSection* s : alloc) names.push_back(s->name);
  std::vector<std::string> expected = {".isr_vector", ".text"};
  // The exception tables are expected only if the image has them with some content, matching the
  // size filter used for alloc.
  for (const char* optional : {".ARM.extab", ".ARM.exidx"})
    if (elf().find_section(optional) && elf().section(optional).size > 0) expected.push_back(optional);
  expected.insert(expected.end(), {".region_table", ".data", "STACK"});
  EXPECT_EQ(names, expected) << "no .bss, heap or other section may appear";

  // Flash sections follow each other without gaps beyond alignment.
  std::uint32_t end = kFlashBase;
  // end is the first free byte after the previous section. The vector table ends at 0x08000220, so
  // .text must start there or at the next multiple of its alignment. An unexpected gap or an
  // overlap makes the addresses differ.
  for (const ElfSection* s : alloc) {
    // The list is sorted, so the first RAM section ends the flash part.
    if (s->address >= kSramBase) break;
    // ELF allows an alignment of 0 for "none", which align_up could not divide by.
    EXPECT_EQ(s->address, align_up(end, std::max(s->align, 1u))) << s->name;
    EXPECT_FALSE(s->writable()) << s->name << " is in flash";
    end = s->address + s->size;
  }
}

TEST_P(EveryImage, StackFollowsTheDataAndInitialSpIsItsEnd) {
  const ElfSection& data = elf().section(".data");
  const ElfSection& stack = elf().section("STACK");
  EXPECT_EQ(data.address, kSramBase);
  EXPECT_EQ(data.size % 4, 0u);
  EXPECT_TRUE(stack.nobits()) << "the stack takes no room in the image";
  EXPECT_EQ(stack.size, kStackBytes);
  // The stack starts at the first multiple of 8 at or after the end of .data, so data that grows
  // moves the stack and the initial SP up with it.
  EXPECT_EQ(stack.address, align_up(kSramBase + data.size, 8));
  const std::uint32_t initial_sp = elf().symbol("__initial_sp").value;
  // The stack grows downwards and the core decrements SP before it stores, so SP starts one past
  // the last stack byte.
  EXPECT_EQ(initial_sp, stack.address + kStackBytes);
  // The Arm procedure call standard wants SP to be a multiple of 8 at calls between functions.
  EXPECT_EQ(initial_sp % 8, 0u);
}

TEST_P(EveryImage, RegionTableCopiesTheDataImageAndZeroesTheStack) {
  const ElfSection& table = elf().section(".region_table");
  const ElfSection& data = elf().section(".data");
  const ElfSection& stack = elf().section("STACK");
  // An assertion that ends the test, because the memcpy below reads all 20 bytes.
  ASSERT_EQ(table.size, 20u) << "one copy entry (3 words) and one zero entry (2 words)";
  const auto bytes = elf().section_data(table);
  std::array<std::uint32_t, 5> words{};
  std::memcpy(words.data(), bytes.data(), sizeof words);

  EXPECT_EQ(elf().symbol("__copy_table_start").value, table.address);
  // The zero entry begins 12 bytes in, right after the three words of the copy entry: load
  // address, RAM address, size. Its own two words are the address and size of the stack.
  EXPECT_EQ(elf().symbol("__zero_table_start").value, table.address + 12);
  EXPECT_EQ(elf().symbol("__region_table_end").value, table.address + 20);

  const std::uint32_t load = words[0];
  EXPECT_EQ(load, align_up(table.address + table.size, std::max(data.align, 1u)))
      << "the data image comes right after the region table";
  EXPECT_EQ(words[1], data.address);
  EXPECT_EQ(words[2], data.size);
  EXPECT_EQ(words[3], stack.address);
  EXPECT_EQ(words[4], stack.size);

  // .data has two addresses: it runs in RAM but is stored in flash at load. This reads the bytes
  // by their flash address, to be compared with the section's own contents.
  const auto image = elf().bytes_at(load, data.size);
  // The result is dereferenced below, so the test must end here if the range is absent.
  ASSERT_TRUE(image) << "the data image is in the file at its load address";
  const auto contents = elf().section_data(data);
  // The form with two ends also compares the lengths, so a short range cannot pass as equal.
  EXPECT_TRUE(std::equal(image->begin(), image->end(), contents.begin(), contents.end()));

  // Nothing of the image lies in flash beyond the data image: it is last.
  for (const ElfSegment& seg : elf().segments()) {
    // paddr is the load address, so the segment of .data is judged by its place in flash and not
    // by its RAM address. Segments without file bytes, such as a stack alone, take no room there.
    if (seg.loadable() && seg.filesz > 0 && seg.paddr < kSramBase) {
      EXPECT_LE(seg.paddr + seg.filesz, load + data.size) << "segment at 0x" << std::hex << seg.paddr;
    }
  }
}

TEST(DemoImage, SystemHandlersComeFromVarnokIt) {
  for (const char* name : kSystemHandlers) {
    const ElfSymbol& s = demo_image().symbol(name);
    // A global definition takes precedence over a weak one at link time, so a weak symbol here
    // would mean that the default was linked instead.
    EXPECT_TRUE(s.is_global()) << name << " should replace the weak default";
  }
}

// The demo's own numbers, not only their relations: the stack starts at
// 0x20000098 and the initial SP (vector word 0) is 0x20001098.
TEST(DemoImage, StackAndInitialSpSitAtTheirAddresses) {
  // These literals change whenever .data grows past an alignment step. The two addresses differ by
  // the stack size, 0x1000.
  const ElfFile& elf = demo_image();
  EXPECT_EQ(elf.section("STACK").address, 0x20000098u);
  EXPECT_EQ(elf.symbol("__stack_area").value, 0x20000098u);
  EXPECT_EQ(elf.symbol("__initial_sp").value, 0x20001098u);
  EXPECT_EQ(vector_word(elf, 0), 0x20001098u);
}

TEST(DemoImage, ClockGlobalsHoldTheirInitialValues) {
  const ElfFile& elf = demo_image();
  const ElfSection& data = elf.section(".data");
  // Returns the first bytes of a variable as stored in the image, before any code has run. The
  // symbol's address less the section's start is its offset in the contents. The checks inside do
  // not end the test, so a wrong name or size is reported and the copy still goes on.
  const auto initial = [&](const char* name, std::uint32_t size) {
    const ElfSymbol& s = elf.symbol(name);
    EXPECT_TRUE(data.contains(s.value)) << name << " must be initialised data";
    EXPECT_EQ(s.size, size) << name;
    const auto contents = elf.section_data(data);
    return std::vector<std::uint8_t>(contents.begin() + (s.value - data.address),
                                     contents.begin() + (s.value - data.address) + size);
  };
  const auto clock = initial("SystemCoreClock", 4);
  std::uint32_t hz = 0;
  // Copied out because the bytes in the vector carry no alignment for a 32-bit read.
  std::memcpy(&hz, clock.data(), 4);
  EXPECT_EQ(hz, 72000000u);
  EXPECT_EQ(initial("AHBPrescTable", 16),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9}));
}

TEST(StrongTamperImage, ApplicationHandlerReplacesItsAliasAndWeakDefaultsStay) {
  const ElfFile& elf = strong_tamper_image();
  const ElfSymbol& tamper = elf.symbol("TAMPER_IRQHandler");
  EXPECT_TRUE(tamper.is_global());
  // Being global is not enough: the handler must also have code of its own, apart from the shared
  // fallback.
  EXPECT_NE(tamper.value, elf.symbol("Default_Handler").value);
  // TAMPER is IRQ 2, so its vector is word 16 + 2.
  EXPECT_EQ(vector_word(elf, 18), tamper.value);

  // Without varnok_it the nine system words point at the start-up's own
  // weak defaults: one distinct endless loop each, none of them Default_Handler.
  std::vector<std::uint32_t> seen = {elf.symbol("Default_Handler").value};
  // seen starts with Default_Handler and takes in each address after its check. A count of 0
  // therefore proves that a handler differs from the fallback and from all the names before it.
  for (const char* name : kSystemHandlers) {
    const ElfSymbol& s = elf.symbol(name);
    EXPECT_TRUE(s.is_weak()) << name;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), s.value), 0) << name << " shares its address";
    seen.push_back(s.value);
  }
}

}  // namespace
}  // namespace varnok::test
