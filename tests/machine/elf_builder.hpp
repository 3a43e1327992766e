// A tiny ELF32 ARM executable writer for loader tests: one loadable segment
// per entry, a .text-like section per segment, and a symbol table.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varnok::test {

// Assembles an ELF32 image in memory from the segments and symbols a caller lists. build() grows
// one byte vector from front to back: it reserves header space first, appends the contents, and
// fills in each offset once the append has fixed it. Section numbers follow the segment order
// after a null section 0, with the symbol and string tables last, so a symbol's shndx depends on
// that order. Nothing is validated, so inconsistent input goes into the image as given. The offset
// members other than phoff hold useful values only after build() has run.
struct ElfBuilder {
  struct Segment {
    std::string section;
    std::uint32_t vaddr, paddr;
    std::vector<std::uint8_t> bytes;
    std::uint32_t memsz = 0;  // 0: the number of bytes
  };
  struct Symbol {
    std::string name;
    std::uint32_t value, size;
    std::uint8_t info;    // binding << 4 | type
    std::uint16_t shndx;  // 1-based segment section, 0 undefined
  };
  std::vector<Segment> segments;
  std::vector<Symbol> symbols;
  std::uint32_t entry = 0x08000001;

  // File layout: [ehdr 52][phdrs][segment bytes...][strtab][shstrtab][symtab][shdrs]
  // Offsets of interest are recorded for corruption tests.
  std::uint32_t phoff = 52, shoff = 0, symtab_off = 0, strtab_off = 0;

  std::vector<std::uint8_t> build() {
    std::vector<std::uint8_t> f(52, 0);
    const auto put16 = [&](std::size_t at, std::uint32_t v) {
      f[at] = static_cast<std::uint8_t>(v), f[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Returns the offset at which the bytes begin, taken before the vector grows.
    const auto append = [&](const void* p, std::size_t n) {
      const auto at = static_cast<std::uint32_t>(f.size());
      f.insert(f.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
      return at;
    };
    const auto pad = [&](std::size_t n) { f.resize(f.size() + n, 0); };

    // The literal is split because the E of ELF is a hex digit and would otherwise be read as part
    // of the \x7f escape.
    std::memcpy(f.data(), "\x7f" "ELF\x01\x01\x01", 7);
    put16(16, 2), put16(18, 40), put32(20, 1), put32(24, entry), put32(28, phoff);
    put16(40, 52), put16(42, 32), put16(44, static_cast<std::uint32_t>(segments.size())), put16(46, 40);

    // The program headers must be reserved before any segment bytes, directly after the 52-byte
    // header, which is where phoff points.
    pad(32 * segments.size());
    std::vector<std::uint32_t> seg_off;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& s = segments[i];
      seg_off.push_back(append(s.bytes.data(), s.bytes.size()));
      const std::size_t ph = phoff + 32 * i;
      put32(ph, 1), put32(ph + 4, seg_off[i]), put32(ph + 8, s.vaddr), put32(ph + 12, s.paddr);
      put32(ph + 16, static_cast<std::uint32_t>(s.bytes.size()));
      // A memsz above the byte count asks the loader for zero fill: 4 bytes with memsz 12 leave 8
      // to clear.
      put32(ph + 20, s.memsz ? s.memsz : static_cast<std::uint32_t>(s.bytes.size()));
      put32(ph + 24, 7), put32(ph + 28, 4);
    }
    std::string strtab(1, '\0');
    std::vector<std::uint32_t> sym_names;
    // Each name's offset is taken before the name is added, and offset 0 stays the empty name.
    // With reset first, it gets 1 and the next symbol gets 7 (five letters and a NUL later).
    for (const Symbol& s : symbols) sym_names.push_back(static_cast<std::uint32_t>(strtab.size())), strtab += s.name + '\0';
    strtab_off = append(strtab.data(), strtab.size());
    std::string shstr(1, '\0');
    std::vector<std::uint32_t> sec_names;
    for (const Segment& s : segments) sec_names.push_back(static_cast<std::uint32_t>(shstr.size())), shstr += s.section + '\0';
    const auto n_symtab = static_cast<std::uint32_t>(shstr.size());
    shstr += ".symtab";
    shstr += '\0';
    const auto n_strtab = static_cast<std::uint32_t>(shstr.size());
    shstr += ".strtab";
    shstr += '\0';
    const auto n_shstrtab = static_cast<std::uint32_t>(shstr.size());
    shstr += ".shstrtab";
    shstr += '\0';
    const std::uint32_t shstr_off = append(shstr.data(), shstr.size());
    // The outer remainder makes the padding 0, not 4, when the size is already a multiple of four.
    pad((4 - f.size() % 4) % 4);
    symtab_off = static_cast<std::uint32_t>(f.size());
    pad(16);  // null symbol
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const std::size_t at = f.size();
      pad(16);
      put32(at, sym_names[i]), put32(at + 4, symbols[i].value), put32(at + 8, symbols[i].size);
      f[at + 12] = symbols[i].info;
      put16(at + 14, symbols[i].shndx);
    }
    shoff = static_cast<std::uint32_t>(f.size());
    const auto nsec = static_cast<std::uint32_t>(segments.size()) + 4;
    // The last section is the section name table, hence nsec - 1: two segments give six sections
    // and index 5.
    put32(32, shoff), put16(48, nsec), put16(50, nsec - 1);
    pad(40);  // null section
    const auto section = [&](std::uint32_t name, std::uint32_t type, std::uint32_t flags, std::uint32_t addr,
                             std::uint32_t off, std::uint32_t size, std::uint32_t link, std::uint32_t entsize) {
      const std::size_t at = f.size();
      pad(40);
      put32(at, name), put32(at + 4, type), put32(at + 8, flags), put32(at + 12, addr), put32(at + 16, off);
      put32(at + 20, size), put32(at + 24, link), put32(at + 32, 4), put32(at + 36, entsize);
    };
    for (std::size_t i = 0; i < segments.size(); ++i)
      section(sec_names[i], 1, 6, segments[i].vaddr, seg_off[i], static_cast<std::uint32_t>(segments[i].bytes.size()), 0, 0);
    const auto nseg = static_cast<std::uint32_t>(segments.size());
    // The size counts the null symbol too, and the link nseg + 2 is the index of .strtab, which
    // must therefore directly follow .symtab.
    section(n_symtab, 2, 0, 0, symtab_off, 16 * static_cast<std::uint32_t>(symbols.size() + 1), nseg + 2, 16);
    section(n_strtab, 3, 0, 0, strtab_off, static_cast<std::uint32_t>(strtab.size()), 0, 0);
    section(n_shstrtab, 3, 0, 0, shstr_off, static_cast<std::uint32_t>(shstr.size()), 0, 0);
    return f;
  }
};

}  // namespace varnok::test
