// The block translator: straight-line runs of predecoded Thumb-2
// instructions turned into x86-64 code that does to the core's state exactly
// what the interpreter's handlers would (see README.md in this folder).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace varnok::cpu {
class Core;
}

namespace varnok::cpu::jit {

struct Block {
  void (*code)(Core*) = nullptr;  // nullptr: nothing translatable starts here
  std::uint32_t start = 0, end = 0;  // guest addresses [start, end)
  std::uint32_t count = 0;           // instructions
  // Worst-case cycles from the block's entry to the start of its last
  // instruction: the block runs only when cycles + entry_worst stays below
  // the slice limit, so every one of its instructions starts where the
  // interpreter would have started it.
  std::uint64_t entry_worst = 0;
  unsigned wait_states = 0;  // the flash wait states its cycle counts assume
};

class Translator {
 public:
  static constexpr unsigned kMaxInstructions = 32;
  static constexpr std::uint32_t kMaxBlockBytes = 4 * kMaxInstructions;

  explicit Translator(Core& core);
  ~Translator();
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // True where this host can run translated code (x86-64).
  static bool available();

  // The block starting at `pc` (flash or SRAM), translated on first use for
  // the given flash wait states; nullptr outside flash and SRAM.
  const Block* block_at(std::uint32_t pc, unsigned wait_states);

  // Guest code changed: drops the blocks that cover any byte of the range.
  void invalidate(std::uint32_t address, std::uint32_t length);
  void invalidate_all();

  // Set when blocks were dropped; a block looks at it after each call into
  // the interpreter's handlers (a store may overwrite the block itself).
  bool dropped = false;

  std::uint64_t translated_blocks() const { return translated_; }

 private:
  struct Emitter;
  Block** slot(std::uint32_t address);
  Block* translate(std::uint32_t pc, unsigned wait_states);

  Core& core_;
  std::unique_ptr<Emitter> emitter_;
  // One per halfword: the block starting there. Zero pages from the system
  // (calloc), so that only the pages of code that runs are ever touched.
  struct FreeTable {
    void operator()(Block** p) const { std::free(p); }
  };
  using Table = std::unique_ptr<Block*[], FreeTable>;
  static Table zeroed_table(std::uint32_t bytes);
  Table flash_blocks_, sram_blocks_;
  std::vector<std::unique_ptr<Block>> blocks_;      // owned until the code buffer is reset
  std::uint64_t translated_ = 0;
};

}  // namespace varnok::cpu::jit
