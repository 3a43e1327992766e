// Instruction encodings written as bit patterns, turned into a mask, a
// value and field extractors at compile time.
//
// A pattern has one character per bit, most significant first: 16 of them
// for a 16-bit encoding, 32 for a 32-bit one (first halfword in the upper 16
// bits). '0' and '1' are fixed bits, '-' a bit the encoding ignores, and any
// letter a bit of the operand field of that letter. A field may be split
// ("11110i0oooo..." puts i at bit 26 and the rest of imm12 lower down): its
// value is its bits concatenated from the most significant down, which is
// how the architecture concatenates split immediates (i:imm3:imm8).
#pragma once

#include <cstdint>

namespace varnok::cpu {

class Encoding {
 public:
  static constexpr unsigned kMaxFields = 10;

  template <std::size_t N>
  consteval Encoding(const char (&text)[N]) : width_(N - 1) {  // NOLINT: implicit by design
    if (width_ != 16 && width_ != 32) throw "an encoding has 16 or 32 bits";
    for (unsigned i = 0; i < width_; ++i) {
      const char ch = text[i];
      const unsigned bit = width_ - 1 - i;
      text_[i] = ch;
      if (ch == '0' || ch == '1') {
        mask_ |= 1u << bit;
        if (ch == '1') value_ |= 1u << bit;
      } else if (ch == '-') {
      } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
        field_slot(ch).bits |= 1u << bit;
      } else {
        throw "an encoding has only 0, 1, - and field letters";
      }
    }
  }

  constexpr std::uint32_t mask() const { return mask_; }
  constexpr std::uint32_t value() const { return value_; }
  constexpr unsigned width() const { return width_; }
  constexpr bool matches(std::uint32_t op) const { return (op & mask_) == value_; }
  constexpr const char* text() const { return text_; }

  // The bits of field `name` in `op`, concatenated. A letter the pattern
  // does not have reads 0.
  constexpr std::uint32_t field(char name, std::uint32_t op) const {
    for (unsigned f = 0; f < nfields_; ++f)
      if (fields_[f].name == name) return gather(fields_[f].bits, op);
    return 0;
  }
  constexpr bool has_field(char name) const {
    for (unsigned f = 0; f < nfields_; ++f)
      if (fields_[f].name == name) return true;
    return false;
  }

 private:
  struct Field {
    char name = 0;
    std::uint32_t bits = 0;  // positions of its bits in the encoding
  };
  consteval Field& field_slot(char name) {
    for (unsigned f = 0; f < nfields_; ++f)
      if (fields_[f].name == name) return fields_[f];
    if (nfields_ == kMaxFields) throw "too many fields in one encoding";
    fields_[nfields_].name = name;
    return fields_[nfields_++];
  }
  // Picks the bits at the positions in `bits` out of `op`, packed from bit 0 up.
  static constexpr std::uint32_t gather(std::uint32_t bits, std::uint32_t op) {
    std::uint32_t v = 0;
    unsigned out = 0;
    for (unsigned b = 0; bits >> b; ++b)
      if (bits >> b & 1) v |= (op >> b & 1) << out++;
    return v;
  }

  unsigned width_ = 0;
  std::uint32_t mask_ = 0, value_ = 0;
  Field fields_[kMaxFields]{};
  unsigned nfields_ = 0;
  char text_[33]{};
};

}  // namespace varnok::cpu
