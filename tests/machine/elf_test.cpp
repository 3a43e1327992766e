// The ELF loader: parsing real guest images and hand-made ones, the
// one-line errors for bad images, and placing segments in the bus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "board/varnok_description.hpp"
#include "bus/bus.hpp"
#include "elf_builder.hpp"
#include "loader/elf_file.hpp"

namespace varnok::test {
namespace {

const std::string kGuestDir = VARNOK_FIRMWARE_DIR "/tests/guest/";

test::ElfBuilder small_image() {
  test::ElfBuilder b;
  b.segments.push_back({".text", 0x08000000, 0x08000000, {0x00, 0x10, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08, 0xfe, 0xe7}});
  b.segments.push_back({".data", 0x20000000, 0x0800000c, {1, 2, 3, 4}, 12});
  b.symbols = {
      {"reset", 0x08000009, 2, 0x12, 1},      // global function (Thumb bit set)
      {"value", 0x20000000, 4, 0x11, 2},      // global object
      {"helper", 0x08000008, 2, 0x02, 1},     // local function
      {"value", 0x20000004, 4, 0x01, 2},      // a local of the same name
      {"weak_fn", 0x08000009, 0, 0x22, 1},    // weak
      {"undefined", 0, 0, 0x10, 0},           // undefined reference
  };
  return b;
}

TEST(ElfFile, ParsesHandMadeImage) {
  const ElfFile f = ElfFile::from_bytes(small_image().build(), "small.elf");
  EXPECT_EQ(f.entry(), 0x08000001u);
  ASSERT_EQ(f.segments().size(), 2u);
  EXPECT_EQ(f.segments()[1].paddr, 0x0800000cu);
  EXPECT_EQ(f.segments()[1].vaddr, 0x20000000u);
  EXPECT_EQ(f.segments()[1].memsz, 12u);
  EXPECT_EQ(f.section(".data").address, 0x20000000u);
  EXPECT_EQ(f.section(".data").index, 2u);
  EXPECT_EQ(f.find_section(".bss"), nullptr);

  const ElfSymbol& reset = f.symbol("reset");
  EXPECT_TRUE(reset.is_function() && reset.is_global());
  EXPECT_EQ(reset.value, 0x08000009u);
  EXPECT_EQ(reset.address(), 0x08000008u);
  // The global wins over the local of the same name, in either order.
  EXPECT_EQ(f.symbol("value").value, 0x20000000u);
  EXPECT_EQ(f.symbols_named("value").size(), 2u);
  EXPECT_TRUE(f.symbol("helper").is_local());
  EXPECT_TRUE(f.symbol("weak_fn").is_weak());
  EXPECT_EQ(f.find_symbol("undefined"), nullptr);
  EXPECT_EQ(f.symbol_at(0x20000002)->name, "value");
  EXPECT_EQ(f.symbol_at(0x20000008), nullptr);
  try {
    f.symbol("nothere");
    FAIL();
  } catch (const ElfError& e) {
    EXPECT_STREQ(e.what(), "small.elf: no symbol nothere");
  }
  EXPECT_EQ(f.word_at(0x08000000), 0x20001000u);
  EXPECT_EQ(f.word_at(0x0800000c), 0x04030201u);  // the initial values of .data, at their load address
  EXPECT_FALSE(f.word_at(0x0800000e));             // runs past the segment's file bytes
}

TEST(ElfFile, LoadPlacesBytesByLoadAddressAndZeroFillsTheRest) {
  const ElfFile f = ElfFile::from_bytes(small_image().build(), "small.elf");
  Bus bus{kVarnokDescription.memory};
  std::vector<std::uint8_t> junk(16, 0xEE);
  bus.poke(0x20000000, junk.data(), 16);
  f.load_into(bus);
  std::uint32_t w = 0;
  ASSERT_TRUE(bus.peek(0x08000004, &w, 4));
  EXPECT_EQ(w, 0x08000009u);
  ASSERT_TRUE(bus.peek(0x0800000c, &w, 4));
  EXPECT_EQ(w, 0x04030201u);  // file bytes at the LMA
  ASSERT_TRUE(bus.peek(0x20000004, &w, 4));
  EXPECT_EQ(w, 0u);  // memsz beyond filesz: zeros at the VMA
  ASSERT_TRUE(bus.peek(0x2000000c, &w, 4));
  EXPECT_EQ(w, 0xEEEEEEEEu);  // past memsz: untouched
}

TEST(ElfFile, SegmentOutsideMemoryIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::uint32_t paddr, size;
    const char* message;
  };
  const Case cases[] = {
      {"peripheral space", 0x40000000, 4, "small.elf: segment 2 at 0x40000000..0x40000004 lies outside flash and SRAM"},
      {"past the end of flash", 0x0807fffe, 4, "small.elf: segment 2 at 0x807fffe..0x8080002 lies outside flash and SRAM"},
      {"past the end of SRAM", 0x2000fffc, 8, "small.elf: segment 2 at 0x2000fffc..0x20010004 lies outside flash and SRAM"},
      {"wrapping the address space", 0xfffffffc, 8, "small.elf: segment 2 at 0xfffffffc..0x100000004 lies outside flash and SRAM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ElfBuilder b = small_image();
    b.segments.push_back({".far", c.paddr, c.paddr, std::vector<std::uint8_t>(c.size, 0x11)});
    const ElfFile f = ElfFile::from_bytes(b.build(), "small.elf");
    Bus bus{kVarnokDescription.memory};
    try {
      f.load_into(bus);
      ADD_FAILURE() << "loaded";
    } catch (const ElfError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    std::uint32_t w = 0;
    bus.peek(0x08000000, &w, 4);
    EXPECT_EQ(w, 0xFFFFFFFFu) << "flash was written before the check";
  }
}

// Each corruption of a good image and the message it must give.
TEST(ElfFile, BadImagesGiveOneLineErrors) {
  using Bytes = std::vector<std::uint8_t>;
  const auto put32 = [](Bytes& f, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  test::ElfBuilder proto = small_image();
  const Bytes good = proto.build();
  struct Case {
    const char* message;
    std::function<void(Bytes&)> corrupt;
  };
  const Case cases[] = {
      {"x.elf: not an ELF file", [](Bytes& f) { f = Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }},
      {"x.elf: not an ELF file", [](Bytes& f) { f.clear(); }},
      {"x.elf: truncated ELF header (20 bytes)", [](Bytes& f) { f.resize(20); }},
      {"x.elf: not a 32-bit ELF file", [](Bytes& f) { f[4] = 2; }},
      {"x.elf: not a little-endian ELF file", [](Bytes& f) { f[5] = 2; }},
      {"x.elf: not an executable ELF file (type 1)", [](Bytes& f) { f[16] = 1; }},
      {"x.elf: not an ARM ELF file (machine 62)", [](Bytes& f) { f[18] = 62; }},
      {"x.elf: program header table at 0xffff0000 runs past the end of the file (truncated?)",
       [&](Bytes& f) { put32(f, 28, 0xffff0000); }},
      {"x.elf: segment 0 (offset 0x7fffff00, 10 bytes) runs past the end of the file (truncated?)",
       [&](Bytes& f) { put32(f, proto.phoff + 4, 0x7fffff00); }},
      {"x.elf: segment 0 has more file bytes than memory bytes", [&](Bytes& f) { put32(f, proto.phoff + 20, 2); }},
      {"x.elf: section header table at ", [&](Bytes& f) { f.resize(proto.shoff + 50); }},
      {"x.elf: section name table index 9 out of range", [](Bytes& f) { f[50] = 9; }},
      {"x.elf: section 1 (offset 0xfffffff0, 10 bytes) runs past the end of the file (truncated?)",
       [&](Bytes& f) { put32(f, proto.shoff + 40 + 16, 0xfffffff0); }},
      {"x.elf: section name offset 4096 lies outside its string table", [&](Bytes& f) { put32(f, proto.shoff + 40, 4096); }},
      {"x.elf: symbol name offset 60000 lies outside its string table",
       [&](Bytes& f) { put32(f, proto.symtab_off + 16, 60000); }},
      {"x.elf: symbol reset refers to missing section 77", [&](Bytes& f) { f[proto.symtab_off + 16 + 14] = 77; }},
      // Names come from the file: control bytes in them are escaped, the message stays one line.
      {"x.elf: symbol re\\x0a\\x1bt refers to missing section 77",
       [&](Bytes& f) { f[proto.strtab_off + 3] = '\n', f[proto.strtab_off + 4] = 0x1b, f[proto.symtab_off + 16 + 14] = 77; }},
      // Section 0 named for another purpose: as the name table, as a symbol
      // table's strings, as a symbol table itself. Each is checked like any other.
      {"x.elf: section 0 (offset 0xfffffff0, 4096 bytes) runs past the end of the file (truncated?)",
       [&](Bytes& f) {
         put32(f, proto.shoff + 4, 3), put32(f, proto.shoff + 16, 0xfffffff0), put32(f, proto.shoff + 20, 4096);
         f[50] = 0, f[51] = 0;
       }},
      {"x.elf: section name table index 0 names a section that is not a string table",
       [](Bytes& f) { f[50] = 0, f[51] = 0; }},
      {"x.elf: symbol table .symtab links to section 0, not a string table",
       [&](Bytes& f) { put32(f, proto.shoff + 3 * 40 + 24, 0); }},
      {"x.elf: section 0 (offset 0x7ffffff0, 160 bytes) runs past the end of the file (truncated?)",
       [&](Bytes& f) {
         put32(f, proto.shoff + 4, 2), put32(f, proto.shoff + 16, 0x7ffffff0), put32(f, proto.shoff + 20, 160);
         put32(f, proto.shoff + 36, 16);
       }},
      // Entry size and count of the symbol table.
      {"x.elf: symbol table entries too small (8)", [&](Bytes& f) { put32(f, proto.shoff + 3 * 40 + 36, 8); }},
      {"x.elf: symbol table entries too small (0)", [&](Bytes& f) { put32(f, proto.shoff + 3 * 40 + 36, 0); }},
      {"x.elf: symbol table .symtab of 115 bytes is not a whole number of 16-byte entries",
       [&](Bytes& f) { put32(f, proto.shoff + 3 * 40 + 20, 7 * 16 + 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Bytes f = good;
    c.corrupt(f);
    try {
      ElfFile::from_bytes(f, "x.elf");
      ADD_FAILURE() << "parsed";
    } catch (const ElfError& e) {
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind(c.message, 0), 0u) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos);
    }
  }
}

TEST(ElfFile, EveryTruncationOfARealImageIsRefusedCleanly) {
  std::ifstream in(kGuestDir + "calls-O2.elf", std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<std::uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NO_THROW(ElfFile::from_bytes(whole, "calls.elf"));
  for (std::size_t len = 0; len < whole.size(); len += 1 + len / 16) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_THROW(ElfFile::from_bytes(cut, "calls.elf"), ElfError) << len;
  }
}

// Random damage to the headers and tables of a real image: the loader
// either refuses it with ElfError or parses and loads it; it never reads
// outside the file (the sanitizer build checks that).
TEST(ElfFile, RandomDamageIsRefusedOrLoadedNeverMisread) {
  std::ifstream in(kGuestDir + "calls-Os.elf", std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<std::uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const ElfFile good = ElfFile::from_bytes(whole, "calls.elf");
  // Where the parser looks: the ELF header, program headers, section
  // headers and the symbol table.
  std::vector<std::pair<std::size_t, std::size_t>> spans = {{0, 52 + 32 * good.segments().size()}};
  std::uint32_t shoff = 0;
  std::memcpy(&shoff, whole.data() + 32, 4);
  spans.emplace_back(shoff, whole.size() - shoff);
  const ElfSection& symtab = good.section(".symtab");
  spans.emplace_back(symtab.offset, symtab.size);
  std::mt19937 rng(12345);
  int refused = 0;
  Bus bus{kVarnokDescription.memory};
  for (int round = 0; round < 600; ++round) {
    std::vector<std::uint8_t> f = whole;
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
      const auto& [start, length] = spans[rng() % spans.size()];
      f[start + rng() % length] = static_cast<std::uint8_t>(rng());
    }
    try {
      const ElfFile e = ElfFile::from_bytes(f, "damaged.elf");
      e.load_into(bus);
      (void)e.find_symbol("main");
      (void)e.symbol_at(e.entry());
    } catch (const ElfError& e) {
      ++refused;
      EXPECT_EQ(std::string(e.what()).rfind("damaged.elf: ", 0), 0u);
    }
  }
  EXPECT_GT(refused, 20);
}

// What is not a regular file is refused without reading from it (a device
// may never end, a FIFO may block for ever); a file's header is checked
// before the file is read whole, and its size before the rest is read.
TEST(ElfFile, FilesAreCheckedBeforeTheyAreRead) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("varnok-elf-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "fifo.elf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::uint8_t> good = small_image().build();
  const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes, std::uintmax_t size) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    fs::resize_file(p, size);  // sparse beyond the bytes written
    return p.string();
  };
  constexpr std::uint64_t kMax = 4096;
  struct Case {
    std::string path;
    std::string message;  // "" when the image loads
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero: is not a regular file (a device, FIFO or socket)"},
      {fifo.string(), fifo.string() + ": is not a regular file (a device, FIFO or socket)"},
      {write("huge-text.elf", {'h', 'i'}, std::uintmax_t{2} << 30), dir.string() + "/huge-text.elf: not an ELF file"},
      {write("huge.elf", good, kMax + 1),
       dir.string() + "/huge.elf: 4097 bytes is too large an image (at most 4096 bytes: the board's memories and "
                      "room for symbols and debug sections)"},
      {write("largest.elf", good, kMax), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      const ElfFile f = ElfFile::from_file(c.path, kMax);
      EXPECT_EQ(c.message, "") << "loaded";
      EXPECT_EQ(f.raw().size(), kMax);
    } catch (const ElfError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  fs::remove_all(dir);
}

TEST(ElfFile, MissingFileNamesThePath) {
  try {
    ElfFile::from_file("/nonexistent/dir/image.elf");
    FAIL();
  } catch (const ElfError& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/dir/image.elf: cannot open the file");
  }
}

TEST(ElfFile, GuestImageSectionsSymbolsAndVectors) {
  const ElfFile f = ElfFile::from_file(kGuestDir + "calls-O2.elf");
  const ElfSection& text = f.section(".text");
  EXPECT_TRUE(text.alloc() && text.executable() && !text.writable());
  EXPECT_GE(text.address, 0x08000000u);
  const ElfSection& bss = f.section(".bss");
  EXPECT_TRUE(bss.nobits() && bss.writable());
  EXPECT_TRUE(f.section_data(bss).empty());
  EXPECT_EQ(f.section_data(text).size(), text.size);

  const ElfSymbol& args3 = f.symbol("args3");
  EXPECT_TRUE(args3.is_function());
  EXPECT_EQ(args3.value & 1u, 1u);
  EXPECT_TRUE(text.contains(args3.address()));
  const ElfSymbol& counter = f.symbol("counter");
  EXPECT_TRUE(counter.is_object());
  EXPECT_EQ(counter.size, 4u);
  EXPECT_EQ(counter.value, f.section(".data").address);
  // Its initial value (7) sits in flash at the load address of .data.
  const ElfSegment* data_seg = nullptr;
  for (const ElfSegment& s : f.segments())
    if (s.loadable() && s.vaddr == f.section(".data").address && s.filesz) data_seg = &s;
  ASSERT_NE(data_seg, nullptr);
  EXPECT_GE(data_seg->paddr, 0x08000000u);
  EXPECT_EQ(f.word_at(data_seg->paddr), 7u);

  // Vector table at the start of flash: initial SP at the top of the
  // image's RAM, reset vector = _start with the Thumb bit.
  EXPECT_EQ(f.word_at(0x08000000), 0x2000F000u);
  EXPECT_EQ(f.word_at(0x08000004), f.symbol("_start").value);
}

}  // namespace
}  // namespace varnok::test
