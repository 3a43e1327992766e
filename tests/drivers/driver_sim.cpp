/*
 * Calls functions of the firmware test image in the simulator and turns the bus log of a call into
 * a list of register accesses that tests compare with an expected list. SimCalls does the logging
 * and builds init records through machine(), which RegisterSim and BoardSim supply; both load the
 * image in their constructors. RegisterFile is the storage behind RegisterSim's peripheral space.
 * The recorded list is replaced by the next completed call, so a test has to check it before
 * calling again.
 */
#include "driver_sim.hpp"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace varnok::test {

std::string image_path() { return std::string(VARNOK_FIRMWARE_DIR) + "/tests/drivers/image/driver-test.elf"; }

// ---- expected accesses ----------------------------------------------------------

bool matches(const Access& expected, const BusAccess& seen) {
  // The has-value test must stay ahead of the dereference, because reading an empty optional is
  // undefined behaviour.
  return expected.dir == seen.dir && expected.size == seen.size && expected.address == seen.address &&
         (!expected.value || *expected.value == seen.value);
}

namespace {
std::string format(Direction dir, unsigned size, std::uint32_t address, std::optional<std::uint32_t> value) {
  char text[64];
  if (value) {
    // Two hex digits per byte, so a 16-bit value of 5 prints as 0x0005; the * width must be passed
    // as an int, hence the cast.
    std::snprintf(text, sizeof text, "%c%u 0x%08X = 0x%0*X", dir == Direction::Read ? 'R' : 'W', size * 8,
                  address, static_cast<int>(size * 2), *value);
  } else {
    std::snprintf(text, sizeof text, "%c%u 0x%08X", dir == Direction::Read ? 'R' : 'W', size * 8, address);
  }
  return text;
}
}  // namespace

std::string describe(const BusAccess& access) {
  return format(access.dir, access.size, access.address, access.value);
}

std::string describe(const Access& access) { return format(access.dir, access.size, access.address, access.value); }

std::string describe(const std::vector<BusAccess>& log) {
  std::ostringstream out;
  for (const BusAccess& access : log) {
    out << "  " << describe(access) << "\n";
  }
  return out.str();
}

::testing::AssertionResult SameAccesses(const std::vector<BusAccess>& seen, const std::vector<Access>& expected) {
  bool same = seen.size() == expected.size();
  // Unequal sizes leave same false before the first pass, so neither list is indexed beyond its
  // end.
  for (std::size_t i = 0; same && i < seen.size(); ++i) {
    same = matches(expected[i], seen[i]);
  }
  if (same) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream out;
  out << "expected " << expected.size() << " accesses:\n";
  for (const Access& access : expected) {
    out << "  " << describe(access) << "\n";
  }
  out << "seen " << seen.size() << ":\n" << describe(seen);
  return ::testing::AssertionFailure() << out.str();
}

std::vector<BusAccess> within(const std::vector<BusAccess>& log, std::uint32_t first, std::uint32_t last) {
  std::vector<BusAccess> out;
  for (const BusAccess& access : log) {
    // The start address of the access decides, both ends included; first equal to last picks a
    // single register.
    if (access.address >= first && access.address <= last) {
      out.push_back(access);
    }
  }
  return out;
}

std::vector<BusAccess> writes(const std::vector<BusAccess>& log) {
  std::vector<BusAccess> out;
  for (const BusAccess& access : log) {
    if (access.dir == Direction::Write) {
      out.push_back(access);
    }
  }
  return out;
}

// ---- calling into the image -----------------------------------------------------

std::uint32_t SimCalls::call(std::string_view function, std::initializer_list<std::uint32_t> args,
                             std::uint64_t max_instructions) {
  varnok::Bus& bus = machine().bus();
  // Switches logging off on every way out, an exception from the simulated call included, so a
  // failed call cannot leave the bus logging for the next one.
  struct LogOff {
    varnok::Bus& bus;
    ~LogOff() {
      bus.set_logging(false);
      bus.clear_log();
    }
  } log_off{bus};
  bus.clear_log();
  bus.set_logging(true);
  const std::uint32_t r0 = machine().call(function, args, max_instructions);
  bus.set_logging(false);
  // Register accesses only: peripherals, bit-band aliases, system control space.
  accesses_.clear();
  // Copied out because the guard clears the bus log on return. After an exception this point is
  // not reached and accesses_ still holds the previous call.
  for (const BusAccess& access : bus.log()) {
    if (access.address >= 0x4000'0000u) {
      accesses_.push_back(access);
    }
  }
  return r0;
}

std::uint32_t SimCalls::gpio_init_record(std::uint16_t pins, std::uint8_t speed, std::uint8_t mode) {
  const std::uint32_t record = scratch(4);  // GPIO_InitTypeDef: pins, speed byte, mode byte
  write16(record, pins);
  write8(record + 2, speed);
  write8(record + 3, mode);
  return record;
}

std::uint32_t SimCalls::usart_init_record(std::uint32_t baud, std::uint16_t word_length, std::uint16_t stop_bits,
                                          std::uint16_t parity, std::uint16_t mode, std::uint16_t flow) {
  // The members end at byte 14; the word-aligned baud rate rounds the record up to 16, and the
  // last two bytes stay zero.
  const std::uint32_t record = scratch(16);  // USART_InitTypeDef
  write32(record, baud);
  write16(record + 4, word_length);
  write16(record + 6, stop_bits);
  write16(record + 8, parity);
  write16(record + 10, mode);
  write16(record + 12, flow);
  return record;
}

std::uint32_t SimCalls::nvic_init_record(std::uint8_t channel, std::uint8_t preemption, std::uint8_t sub,
                                         std::uint8_t cmd) {
  const std::uint32_t record = scratch(4);  // NVIC_InitTypeDef: four bytes
  write8(record, channel);
  write8(record + 1, preemption);
  write8(record + 2, sub);
  write8(record + 3, cmd);
  return record;
}

bool RegisterFile::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  // An access may end exactly at the end of the bank: 0x2FFFC + 4 passes for a size of 0x30000.
  // The hook is not asked about offsets outside it.
  if (offset + size > bytes_.size()) {
    return false;
  }
  if (hook_ && hook_(offset, size, value)) {
    return true;
  }
  // Only the low size bytes are copied below, so the rest must be cleared first, as must anything
  // a declining hook left here. With 0x12345678 stored at 0, a byte read at offset 1 gives 0x56.
  value = 0;
  std::memcpy(&value, &bytes_[offset], size);  // little-endian host and target
  return true;
}

bool RegisterFile::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (offset + size > bytes_.size()) {
    return false;
  }
  std::memcpy(&bytes_[offset], &value, size);
  return true;
}

RegisterSim::RegisterSim() {
  machine_.bus().map(kPeriphBase, kPeriphSize, registers_, varnok::kAnyWidth, "registers");
  machine_.load_file(image_path());
  // Prepare RAM as the start-up does: the region table lists copy entries
  // {load, run, bytes} and then zero entries {run, bytes}.
  const std::uint32_t copy = machine_.symbol("__copy_table_start");
  const std::uint32_t zero = machine_.symbol("__zero_table_start");
  const std::uint32_t end = machine_.symbol("__region_table_end");
  // The copy table ends where the zero table starts. Entries are three words here and two in the
  // loop below, so the strides 12 and 8 must match the image's table layout.
  for (std::uint32_t entry = copy; entry < zero; entry += 12) {
    const std::uint32_t bytes = machine_.read32(entry + 8);
    const std::vector<std::uint8_t> data = machine_.read_block(machine_.read32(entry), bytes);
    machine_.write_block(machine_.read32(entry + 4), data);
  }
  for (std::uint32_t entry = zero; entry < end; entry += 8) {
    const std::vector<std::uint8_t> zeros(machine_.read32(entry + 4), 0);
    machine_.write_block(machine_.read32(entry), zeros);
  }
}

BoardSim::BoardSim(varnok::BoardConfig config) : board_(config) {
  board_.load_file(image_path());
  // Simulated time for the image to get through its start-up into the idle loop, which
  // call_from_idle_loop() relies on.
  board_.run_for(varnok::operator""_ms(5));
}

void BoardSim::call_from_idle_loop(std::string_view function) {
  // Only stores the function's address; it runs once the board is run further, and accesses() does
  // not record it.
  write32(machine().symbol("idle_call"), machine().symbol(function));
}

void BoardSim::open_backup_domain() {
  // The clock comes first because PWR ignores register writes while its bus clock is off.
  // Afterwards accesses() holds only the traffic of the second call.
  call("RCC_APB1PeriphClockCmd", {0x1800'0000, 1});  // PWR | BKP
  call("PWR_BackupAccessCmd", {1});
}

}  // namespace varnok::test
