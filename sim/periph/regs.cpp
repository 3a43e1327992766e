#include "periph/regs.hpp"

#include <cstdio>
#include <stdexcept>

namespace varnok::regs {

RegisterFile::RegisterFile(std::string name, const Layout& layout, std::uint32_t window)
    : name_(std::move(name)), layout_(layout), window_(window), by_word_(window / 4, -1) {
  regs_.reserve(layout.size());
  for (unsigned i = 0; i < layout.size(); ++i) {
    const Register& r = layout[i];
    if (r.offset % 4 != 0 || r.offset >= window || (r.bits != 16 && r.bits != 32))
      throw std::logic_error(name_ + ": bad register " + std::string(r.name));
    Masks m;
    for (const Field& f : r.fields) {
      const std::uint32_t fm = f.mask();
      switch (f.access) {
        case Access::ReadWrite: m.readable |= fm, m.stored |= fm; break;
        case Access::ReadOnly: m.readable |= fm; break;
        case Access::WriteOnly: m.stored |= fm; break;
        case Access::WriteOneToClear: m.readable |= fm, m.w1c |= fm; break;
        case Access::WriteZeroToClear: m.readable |= fm, m.w0c |= fm; break;
        case Access::WriteOneAction: m.action |= fm; break;
      }
    }
    regs_.push_back(State{r.reset, m});
    by_word_[r.offset / 4] = static_cast<std::int16_t>(i);
  }
}

int RegisterFile::register_at(std::uint32_t word_offset) const {
  const std::uint32_t w = word_offset / 4;
  return w < by_word_.size() ? by_word_[w] : -1;
}

bool RegisterFile::read_repeatable(std::uint32_t offset, unsigned size, std::uint32_t value) const {
  (void)size, (void)value;
  const Register* r = register_at_offset(offset & ~3u);
  return r && repeatable_read(r->offset);
}

const Register* RegisterFile::register_at_offset(std::uint32_t offset) const {
  const int r = offset % 4 == 0 ? register_at(offset) : -1;
  return r < 0 ? nullptr : &layout_[static_cast<unsigned>(r)];
}

std::uint32_t RegisterFile::peek(std::uint32_t reg) const {
  if (!clocked()) return 0;
  const State& s = state(reg);
  return current(reg, s.value & s.masks.readable);
}

void RegisterFile::warn(WarningKind kind, std::string detail, std::uint32_t offset) const {
  if (!diagnostics_) return;
  diagnostics_->warn(ModelWarning{kind, name_, base_ + offset, std::move(detail)});
}

namespace {
std::string offset_text(std::uint32_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "offset 0x%02X", static_cast<unsigned>(offset));
  return text;
}

// The `size` bytes of a register's word that an access at byte `lane` reads.
std::uint32_t lane_of(std::uint32_t word, unsigned lane, unsigned size) {
  const std::uint32_t lane_mask = size == 4 ? 0xFFFF'FFFFu : ((1u << (8 * size)) - 1u);
  return (word >> (8 * lane)) & lane_mask;
}
}  // namespace

void RegisterFile::warn_unmodelled(const Register& r, std::uint32_t before, std::uint32_t after) const {
  for (const Field& f : r.fields)
    if (!f.modelled && f.get(before) != f.get(after) && f.get(after) != f.get(r.reset))
      warn(WarningKind::UnmodelledFeature, std::string(r.name) + "." + std::string(f.name), r.offset);
}

void RegisterFile::attach_gate(const ClockGate& gate, PeripheralId id) {
  gate_ = &gate;
  id_ = id;
}

void RegisterFile::reset(ResetKind kind) {
  (void)kind;
  for (unsigned i = 0; i < regs_.size(); ++i) regs_[i].value = layout_[i].reset;
}

bool RegisterFile::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  value = 0;
  if (size != 1 && size != 2 && size != 4) return false;
  if (offset % size != 0) return false;
  const unsigned lane = offset & 3u;
  const int r = register_at(offset & ~3u);
  if (r < 0) {
    warn(WarningKind::ReservedOffset, offset_text(offset), offset);
    return true;
  }
  if (!clocked()) return true;
  if (layout_[r].bits == 16 && lane >= 2) return true;  // the reserved upper half
  State& s = regs_[r];
  value = lane_of(reading(layout_[r].offset, s.value & s.masks.readable), lane, size);
  return true;
}

bool RegisterFile::peek_read(std::uint32_t offset, unsigned size, std::uint32_t& value) const {
  value = 0;
  if ((size != 1 && size != 2 && size != 4) || offset % size != 0) return false;
  const unsigned lane = offset & 3u;
  const int r = register_at(offset & ~3u);
  if (r < 0) return false;  // a reserved offset warns when read
  if (!clocked() || (layout_[r].bits == 16 && lane >= 2)) return true;
  value = lane_of(peek(layout_[r].offset), lane, size);
  return true;
}

bool RegisterFile::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size != 1 && size != 2 && size != 4) return false;
  if (offset % size != 0) return false;
  const unsigned lane = offset & 3u;
  const int r = register_at(offset & ~3u);
  if (r < 0) {
    warn(WarningKind::ReservedOffset, offset_text(offset), offset);
    return true;
  }
  const std::uint32_t lane_mask = size == 4 ? 0xFFFF'FFFFu : ((1u << (8 * size)) - 1u);
  apply(static_cast<unsigned>(r), (value & lane_mask) << (8 * lane), lane_mask << (8 * lane));
  return true;
}

bool RegisterFile::write_bit(std::uint32_t word_offset, unsigned bit, bool value) {
  const int r = register_at(word_offset & ~3u);
  if (r < 0) {
    warn(WarningKind::ReservedOffset, offset_text(word_offset & ~3u), word_offset & ~3u);
    return true;
  }
  apply(static_cast<unsigned>(r), static_cast<std::uint32_t>(value) << bit, 1u << bit);
  return true;
}

void RegisterFile::apply(unsigned reg, std::uint32_t data, std::uint32_t mask) {
  if (layout_[reg].bits == 16) mask &= 0xFFFFu;
  if (mask == 0 || !clocked() || held_in_reset() || !writes_allowed(layout_[reg].offset)) return;
  State& s = regs_[reg];
  const std::uint32_t before = s.value;
  const std::uint32_t keep = s.masks.stored & mask;
  std::uint32_t v = (before & ~keep) | (data & keep);
  v &= ~(data & mask & s.masks.w1c);
  v &= ~(~data & mask & s.masks.w0c);
  s.value = v;
  const Register& r = layout_[reg];
  written(WriteEvent{r.offset, before, v, data & mask & s.masks.action, mask, data});
  if (diagnostics_) warn_unmodelled(r, before, s.value);
}

}  // namespace varnok::regs
