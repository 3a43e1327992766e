// The ELF loader on arbitrary bytes: an image is either refused with one
// line naming it, or parsed, and then everything the simulator does with an
// accepted image (section contents, symbol lookups, loading into the
// board's memories) stays inside the file and the memories.
#include <cstdint>
#include <string>
#include <vector>

#include "board/varnok_description.hpp"
#include "bus/bus.hpp"
#include "check.hpp"
#include "loader/elf_file.hpp"

using varnok::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static varnok::Bus bus{varnok::kVarnokDescription.memory};  // the Varnok's flash and SRAM; reused, only written
  try {
    const varnok::ElfFile f = varnok::ElfFile::from_bytes(std::vector<std::uint8_t>(data, data + size), "input.elf");
    for (const varnok::ElfSection& s : f.sections()) {
      const auto bytes = f.section_data(s);
      check(bytes.empty() || (bytes.data() >= f.raw().data() && bytes.data() + bytes.size() <= f.raw().data() + size),
            "section data lies inside the file");
    }
    for (const varnok::ElfSymbol& s : f.symbols()) (void)f.find_symbol(s.name);
    (void)f.symbol_at(f.entry());
    (void)f.word_at(varnok::kVarnokDescription.memory.flash_base);
    f.load_into(bus);
  } catch (const varnok::ElfError& e) {
    const std::string message = e.what();
    check(message.rfind("input.elf: ", 0) == 0, "an error names the image");
    check(message.find('\n') == std::string::npos, "an error is one line");
  }
  return 0;
}
