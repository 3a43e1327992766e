// x86-64 code for blocks of predecoded instructions (README.md in this folder
// gives the design). Emitted with Xbyak. Guest state lives in the Core (rbx
// holds its address); within a block a few guest registers and the flags
// just set are held in host registers and stored before anything else reads
// the Core's copy.
#include "cpu/jit/translator.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "cpu/core.hpp"
#include "cpu/isa_handlers.hpp"

#if defined(__x86_64__)
#include <xbyak/xbyak.h>
#endif

namespace varnok::cpu::jit {

namespace {

// What the translator knows how to emit natively; everything else is a call
// of the entry's own handler.
enum class Kind : std::uint8_t {
  DpImm, DpReg, ShiftReg, Mla, LongMul, Clz, Ubfx, Sbfx, Bfi, Bfc, Movt, Mul, Extend, LoadImm, StoreImm, LoadReg, StoreReg, LoadLit, Ldm, Stm, B, Bcond, BL, Cbz,
  It, Bx, Blx, Tbb, Ldrd, Strd, Div
};

struct Form {
  Kind kind;
  Op op = Op::MOV;
  bool s = false;
  Sh sh = Sh::None;
  std::uint8_t size = 4;
  bool sign = false;
  Am am = Am::Offset;
  std::uint8_t cond = 14;  // B<cond>
};

using FormTable = std::map<std::uintptr_t, Form>;

std::uintptr_t key(Handler h) { return reinterpret_cast<std::uintptr_t>(h); }

template <Op op, bool S>
void add_dp(FormTable& t) {
  t[key(&threaded<&h_dp_imm<op, S>>)] = {Kind::DpImm, op, S};
  t[key(&threaded<&h_dp_reg<op, S, Sh::None>>)] = {Kind::DpReg, op, S, Sh::None};
  t[key(&threaded<&h_dp_reg<op, S, Sh::LSL>>)] = {Kind::DpReg, op, S, Sh::LSL};
  t[key(&threaded<&h_dp_reg<op, S, Sh::LSR>>)] = {Kind::DpReg, op, S, Sh::LSR};
  t[key(&threaded<&h_dp_reg<op, S, Sh::ASR>>)] = {Kind::DpReg, op, S, Sh::ASR};
  t[key(&threaded<&h_dp_reg<op, S, Sh::ROR>>)] = {Kind::DpReg, op, S, Sh::ROR};
  t[key(&threaded<&h_dp_reg<op, S, Sh::RRX>>)] = {Kind::DpReg, op, S, Sh::RRX};
}
template <Op op>
void add_dp_both(FormTable& t) {
  add_dp<op, false>(t);
  add_dp<op, true>(t);
}

template <unsigned Size, bool Signed>
void add_loads(FormTable& t) {
  const auto form = [](Kind k, Am am) { return Form{k, Op::MOV, false, Sh::None, Size, Signed, am}; };
  t[key(&threaded<&h_ldr_imm<Size, Signed, Am::Offset>>)] = form(Kind::LoadImm, Am::Offset);
  t[key(&threaded<&h_ldr_imm<Size, Signed, Am::PreWb>>)] = form(Kind::LoadImm, Am::PreWb);
  t[key(&threaded<&h_ldr_imm<Size, Signed, Am::Post>>)] = form(Kind::LoadImm, Am::Post);
  t[key(&threaded<&h_ldr_reg<Size, Signed>>)] = form(Kind::LoadReg, Am::Offset);
  t[key(&threaded<&h_ldr_lit<Size, Signed>>)] = form(Kind::LoadLit, Am::Offset);
}
template <unsigned Size>
void add_stores(FormTable& t) {
  const auto form = [](Kind k, Am am) { return Form{k, Op::MOV, false, Sh::None, Size, false, am}; };
  t[key(&threaded<&h_str_imm<Size, Am::Offset>>)] = form(Kind::StoreImm, Am::Offset);
  t[key(&threaded<&h_str_imm<Size, Am::PreWb>>)] = form(Kind::StoreImm, Am::PreWb);
  t[key(&threaded<&h_str_imm<Size, Am::Post>>)] = form(Kind::StoreImm, Am::Post);
  t[key(&threaded<&h_str_reg<Size>>)] = form(Kind::StoreReg, Am::Offset);
}

template <unsigned... Cond>
void add_bcond(FormTable& t, std::integer_sequence<unsigned, Cond...>) {
  ((t[key(&threaded<&h_bcond<Cond>>)] = Form{Kind::Bcond, Op::MOV, false, Sh::None, 4, false, Am::Offset,
                                              static_cast<std::uint8_t>(Cond)}),
   ...);
}

const FormTable& forms() {
  static const FormTable table = [] {
    FormTable t;
    add_dp_both<Op::AND>(t), add_dp_both<Op::EOR>(t), add_dp_both<Op::ORR>(t), add_dp_both<Op::ORN>(t);
    add_dp_both<Op::BIC>(t), add_dp_both<Op::MOV>(t), add_dp_both<Op::MVN>(t), add_dp_both<Op::ADD>(t);
    add_dp_both<Op::ADC>(t), add_dp_both<Op::SUB>(t), add_dp_both<Op::SBC>(t), add_dp_both<Op::RSB>(t);
    add_dp_both<Op::TST>(t), add_dp_both<Op::TEQ>(t), add_dp_both<Op::CMP>(t), add_dp_both<Op::CMN>(t);
    t[key(&threaded<&h_shift_reg<false>>)] = {Kind::ShiftReg, Op::MOV, false};
    t[key(&threaded<&h_shift_reg<true>>)] = {Kind::ShiftReg, Op::MOV, true};
    t[key(&threaded<&h_mla<false>>)] = {Kind::Mla, Op::ADD};
    t[key(&threaded<&h_mla<true>>)] = {Kind::Mla, Op::SUB};
    t[key(&threaded<&h_mull<false, false>>)] = {Kind::LongMul, Op::MOV, false, Sh::None, 4, false};
    t[key(&threaded<&h_mull<true, false>>)] = {Kind::LongMul, Op::MOV, false, Sh::None, 4, true};
    t[key(&threaded<&h_mull<false, true>>)] = {Kind::LongMul, Op::ADD, false, Sh::None, 4, false};
    t[key(&threaded<&h_mull<true, true>>)] = {Kind::LongMul, Op::ADD, false, Sh::None, 4, true};
    t[key(&threaded<&h_clz>)] = {Kind::Clz};
    t[key(&threaded<&h_ubfx>)] = {Kind::Ubfx};
    t[key(&threaded<&h_sbfx>)] = {Kind::Sbfx};
    t[key(&threaded<&h_bfi>)] = {Kind::Bfi};
    t[key(&threaded<&h_bfc>)] = {Kind::Bfc};
    t[key(&threaded<&h_movt>)] = {Kind::Movt};
    t[key(&threaded<&h_mul<false>>)] = {Kind::Mul, Op::MOV, false};
    t[key(&threaded<&h_mul<true>>)] = {Kind::Mul, Op::MOV, true};
    t[key(&threaded<&h_extend<false, 8>>)] = {Kind::Extend, Op::MOV, false, Sh::None, 1, false};
    t[key(&threaded<&h_extend<true, 8>>)] = {Kind::Extend, Op::MOV, false, Sh::None, 1, true};
    t[key(&threaded<&h_extend<false, 16>>)] = {Kind::Extend, Op::MOV, false, Sh::None, 2, false};
    t[key(&threaded<&h_extend<true, 16>>)] = {Kind::Extend, Op::MOV, false, Sh::None, 2, true};
    add_loads<1, false>(t), add_loads<1, true>(t), add_loads<2, false>(t), add_loads<2, true>(t);
    add_loads<4, false>(t);
    add_stores<1>(t), add_stores<2>(t), add_stores<4>(t);
    t[key(&threaded<&h_ldm>)] = {Kind::Ldm};
    t[key(&threaded<&h_stm>)] = {Kind::Stm};
    t[key(&threaded<&h_b>)] = {Kind::B};
    t[key(&threaded<&h_bl>)] = {Kind::BL};
    t[key(&threaded<&h_cbz>)] = {Kind::Cbz};
    t[key(&threaded<&h_it>)] = {Kind::It};
    t[key(&threaded<&h_bx>)] = {Kind::Bx};
    t[key(&threaded<&h_blx>)] = {Kind::Blx};
    t[key(&threaded<&h_tbb>)] = {Kind::Tbb};
    t[key(&threaded<&h_ldrd>)] = {Kind::Ldrd};
    t[key(&threaded<&h_strd>)] = {Kind::Strd};
    t[key(&threaded<&h_div<false>>)] = {Kind::Div, Op::MOV, false, Sh::None, 4, false};
    t[key(&threaded<&h_div<true>>)] = {Kind::Div, Op::MOV, false, Sh::None, 4, true};
    add_bcond(t, std::make_integer_sequence<unsigned, 15>{});
    return t;
  }();
  return table;
}

const Form* form_of(Handler h) {
  const auto& t = forms();
  const auto it = t.find(key(h));
  return it == t.end() ? nullptr : &it->second;
}

bool writes_rd_operation(Operation op) {
  return op != Operation::TST && op != Operation::TEQ && op != Operation::CMP && op != Operation::CMN;
}

// The block ends after an instruction that may leave straight-line flow or
// change how what follows runs (branches, writes to the PC, exception
// entry, IT, sleep, special registers).
bool writes_pc(const Insn& e) {
  switch (e.format) {
    case Format::DpImmediate: return e.dp_immediate().rd == 15 && writes_rd_operation(e.op);
    case Format::DpRegister: return e.dp_register().rd == 15 && writes_rd_operation(e.op);
    case Format::MemoryImmediate: return e.memory_immediate().rt == 15;
    case Format::MemoryRegister: return e.memory_register().rt == 15;
    case Format::Literal: return e.literal().rt == 15;
    case Format::Multiple: return (e.multiple().list & 0x8000) != 0;
    default: return false;
  }
}

bool ends_straight_line(const Insn& e) {
  switch (e.op) {
    case Operation::B: case Operation::BL: case Operation::BX: case Operation::BLX: case Operation::CBZ:
    case Operation::CBNZ: case Operation::TBB: case Operation::TBH: case Operation::IT: case Operation::WFE:
    case Operation::WFI: case Operation::SEV: case Operation::SVC: case Operation::BKPT: case Operation::UDF:
    case Operation::UNDEFINED: case Operation::MSR: case Operation::CPS: case Operation::COPROCESSOR:
    case Operation::ISB:
      return true;
    default: break;
  }
  return writes_pc(e);  // stores never name the PC as a destination: harmless for STR/STM/PUSH too
}

}  // namespace

bool ends_block(const Insn& e) { return ends_straight_line(e); }

bool Translator::available() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

// block_at without a block for these wait states, or with an exit to link.
const Block* Translator::find_or_translate(std::uint32_t pc, unsigned wait_states, bool leader) {
  Block** s = slot(pc);
  if (!s) return nullptr;
  Block* block = *s;
  if (!block || block->wait_states != wait_states) {
    if (!leader) return nullptr;
    std::uint32_t off = pc - core_.flash_base;
    std::uint8_t& heat = off < core_.flash_size ? flash_heat_[off >> 1] : sram_heat_[(pc - core_.sram_base) >> 1];
    if (heat + 1u < hot) {
      ++heat;
      return nullptr;
    }
    if (block) unlink(*block), *s = nullptr;  // made for other wait states: replaced
    block = translate(pc, wait_states);        // may reset the buffer and the tables
    *slot(pc) = block;
  }
  if (Exit* x = std::exchange(pending_, nullptr);
      x && block->code && x->target == pc && x->wait_states == wait_states && !x->linked) {
    patch(*x, block->chained);
    x->linked = true;
    block->incoming.push_back(x);
  }
  return block;
}

void Translator::patch(Exit& exit, const std::uint8_t* to) {
  const auto rel = static_cast<std::int32_t>(to - (exit.site + 4));
  std::memcpy(exit.site, &rel, sizeof rel);
}

void Translator::unlink(Block& block) {
  for (Exit* x : block.incoming) {
    if (!x->linked) continue;
    patch(*x, x->stub);
    x->linked = false;
  }
  block.incoming.clear();
}

void Translator::invalidate(std::uint32_t address, std::uint32_t length) {
  if (length == 0) return;
  // Blocks are at most kMaxBlockBytes long: only those starting that far
  // before the range can reach into it.
  const std::uint32_t first = address >= kMaxBlockBytes ? address - kMaxBlockBytes : 0;
  for (std::uint32_t a = first & ~1u; a < address + length && a >= first; a += 2) {
    Block** s = slot(a);
    if (s && *s && (*s)->end > address) {
      unlink(**s);
      *s = nullptr;
      dropped = true;
    }
  }
}

Translator::Table Translator::zeroed_table(std::uint32_t bytes) {
  auto* p = static_cast<Block**>(std::calloc(bytes / 2 + 1, sizeof(Block*)));
  if (!p) throw std::bad_alloc();
  return Table(p);
}

std::unique_ptr<std::uint8_t[], decltype(&std::free)> Translator::zeroed_heat(std::uint32_t bytes) {
  auto* p = static_cast<std::uint8_t*>(std::calloc(bytes / 2 + 1, 1));
  if (!p) throw std::bad_alloc();
  return {p, &std::free};
}

// The tables stay where they are (translated code looks blocks up in them):
// only the slots of blocks made since the buffer's last reset are cleared.
void Translator::invalidate_all() {
  for (const auto& block : blocks_) {
    unlink(*block);
    Block** s = slot(block->start);
    if (s && *s == block.get()) *s = nullptr;
  }
  dropped = true;
}

#if defined(__x86_64__)

namespace {
constexpr std::size_t kCodeBytes = 16u << 20;
constexpr std::size_t kBlockReserve = 64u << 10;  // more than one block ever takes
// Cycles a division adds to its base cost by the bits of its quotient less
// one (div_cycles of 2^k by 1 has a quotient of k + 1 bits).
const std::array<std::uint8_t, 32> kDivExtra = [] {
  std::array<std::uint8_t, 32> t{};
  for (unsigned k = 0; k < 32; ++k) t[k] = static_cast<std::uint8_t>(div_cycles(1u << k, 1) - 2);
  return t;
}();
// Cycles an instruction that calls its handler may add beyond its base cost
// (LDM of 16 registers from flash with a refill is the most): used only to
// decide whether a block fits before the slice limit.
constexpr std::uint64_t callout_extra(unsigned ws) { return 20 + 20 * std::uint64_t{ws}; }
}  // namespace

struct Translator::Emitter : Xbyak::CodeGenerator {
  using Reg32 = Xbyak::Reg32;
  explicit Emitter(Core& c) : Xbyak::CodeGenerator(kCodeBytes), core(c) {}

  Core& core;
  std::deque<Exit>* exits = nullptr;  // the translator's
  const Translator* owner = nullptr;
  // Per block being emitted.
  std::uint64_t pend_cycles = 0, pend_instret = 0;
  unsigned ws = 0;
  Xbyak::Label* exit_label = nullptr;  // the block's exit with the next instruction at npc
  bool left = false;                   // the instruction just emitted leaves the block itself

  template <class T>
  std::int32_t off(const T& field) const {
    return static_cast<std::int32_t>(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&core));
  }
  template <class T>
  static std::int32_t block_off(T Block::*field) {
    static const Block b;
    return static_cast<std::int32_t>(reinterpret_cast<const char*>(&(b.*field)) - reinterpret_cast<const char*>(&b));
  }
  Xbyak::Address reg_mem(unsigned n) { return dword[rbx + off(core.r[n])]; }
  Xbyak::Address cycles() { return qword[rbx + off(core.cycles)]; }
  Xbyak::Address instret() { return qword[rbx + off(core.instret)]; }

  // ---- guest registers held in host registers ----
  //
  // Within a block the first guest registers it uses (up to five) live in
  // host registers: loaded on first read, stored back (when written) before
  // anything outside the block's native code may read the Core's copy: a
  // handler call, a slow path, every exit. After a handler on the block's
  // own path they are taken afresh from the Core. A slow path (which leaves
  // from inside an instruction) stores what was held when the instruction
  // started, before the instruction wrote anything. Inside an IT block
  // nothing is held (the two ways of a conditional instruction join).
  struct RegCache {
    std::array<std::int8_t, 15> host;  // index into cache_regs; -1: in the Core only
    std::uint16_t loaded = 0, dirty = 0;
    std::uint8_t used = 0;
    RegCache() { host.fill(-1); }
  };
  const std::array<Reg32, 5> cache_regs{ebp, r12d, r13d, r14d, r8d};
  RegCache cache, at_start;  // now; when the instruction being emitted started

  // The host register holding guest register n (assigned now if one is
  // free), or nullptr.
  const Reg32* host_of(unsigned n) {
    if (n >= 15 || it_now) return nullptr;
    if (cache.host[n] < 0) {
      if (cache.used == cache_regs.size()) return nullptr;
      cache.host[n] = static_cast<std::int8_t>(cache.used++);
    }
    return &cache_regs[static_cast<unsigned>(cache.host[n])];
  }
  // Guest register n (the PC reads as pc + 4) into dst.
  void read(const Reg32& dst, unsigned n, std::uint32_t pc) {
    if (n == 15) {
      mov(dst, pc + 4);
      return;
    }
    const Reg32& from = source(n, dst);
    if (from.getIdx() != dst.getIdx()) mov(dst, from);
  }
  // Where guest register n (not the PC) can be read: its host register, or
  // `scratch` loaded from the Core.
  const Reg32& source(unsigned n, const Reg32& scratch) {
    const Reg32* h = host_of(n);
    if (!h) {
      mov(scratch, reg_mem(n));
      return scratch;
    }
    if (!(cache.loaded >> n & 1)) mov(*h, reg_mem(n)), cache.loaded |= 1u << n;
    return *h;
  }
  template <class V>
  void write(unsigned n, const V& value) {
    if (const Reg32* h = host_of(n)) {
      mov(*h, value);
      cache.loaded |= 1u << n, cache.dirty |= 1u << n;
    } else {
      mov(reg_mem(n), value);
    }
  }
  // Stores what `state` holds written into the Core (emits code only).
  void spill(const RegCache& state) {
    for (unsigned n = 0; n < 15; ++n)
      if (state.dirty >> n & 1) mov(reg_mem(n), cache_regs[static_cast<unsigned>(state.host[n])]);
  }
  void forget() { cache = RegCache{}; }

  // The frame every block shares (linked blocks jump into each other).
  void prologue() {
    push(rbx), push(rbp), push(r12), push(r13), push(r14);  // keeps rsp 16-aligned for calls
    mov(rbx, rdi);
  }
  void epilogue() {
    pop(r14), pop(r13), pop(r12), pop(rbp), pop(rbx);
    ret();
  }

  void flush() {
    if (pend_cycles) add(cycles(), static_cast<std::uint32_t>(pend_cycles));
    if (pend_instret) add(instret(), static_cast<std::uint32_t>(pend_instret));
    pend_cycles = pend_instret = 0;
  }
  // Leaves the block with the next instruction at `next`: a jump that goes
  // to the stub after it until the block at `next` is linked (Exit). Inside
  // an IT block the next instruction runs from its IT entry (run_it_block):
  // such an exit is never linked.
  void exit_at(std::uint32_t next) {
    spill(cache);
    store_flags();
    flush();
    if ((it_now ? it_next : it_at_end) != 0) {
      mov(dword[rbx + off(core.pc)], next);
      mov(dword[rbx + off(core.npc)], next);
      mov(eax, kLeft);
      epilogue();
      return;
    }
    Exit& x = exits->emplace_back();
    x.target = next;
    x.wait_states = ws;
    db(0xE9), dd(0);  // jmp rel32, to the stub just after it
    x.site = const_cast<std::uint8_t*>(getCurr()) - 4;
    x.stub = const_cast<std::uint8_t*>(getCurr());
    mov(dword[rbx + off(core.pc)], next);
    mov(dword[rbx + off(core.npc)], next);
    mov(rax, reinterpret_cast<std::uintptr_t>(&x));
    epilogue();
  }

  // Calls the entry's handler as the interpreter would run it: cost charged,
  // PC values set, the instruction counted after it.
  void call_handler(const Insn& e, std::uint32_t pc) {
    spill(at_start);
    store_flags();
    if (it_now) enter_it_call();
    pend_cycles += e.cost;
    flush();
    mov(dword[rbx + off(core.pc)], pc);
    mov(dword[rbx + off(core.r[15])], pc + 4);
    mov(dword[rbx + off(core.npc)], pc + e.size);
    mov(rdi, rbx);
    mov(rsi, reinterpret_cast<std::uintptr_t>(&e));
    mov(rax, reinterpret_cast<std::uintptr_t>(e.fn));
    call(rax);
    add(instret(), 1);
    if (it_now) leave_it_call();
  }
  // The checks run_jit makes before it runs a block, made again by the block
  // itself for the exits linked to it: all of its instructions start before
  // the slice limit and fit the instruction limit.
  void emit_entry_checks(const Block& b, Xbyak::Label& not_started) {
    mov(rax, cycles());
    add(rax, static_cast<std::uint32_t>(b.entry_worst));
    cmp(rax, qword[rbx + off(core.slice_limit)]);
    jae(not_started, T_NEAR);
    mov(rax, instret());
    add(rax, b.count);
    cmp(rax, qword[rbx + off(core.instr_limit)]);
    ja(not_started, T_NEAR);
  }
  // After a handler mid-block: go on only if it fell through to the next
  // instruction, nothing asked for the run loop's attention, the rest of
  // the block still fits before the slice limit and no block was dropped.
  void check_after_call(std::uint32_t next, std::uint64_t rest_worst, const bool* dropped) {
    cmp(dword[rbx + off(core.npc)], next);
    jne(*exit_label, T_NEAR);
    mov(rax, cycles());
    if (rest_worst) add(rax, static_cast<std::uint32_t>(rest_worst));
    cmp(rax, qword[rbx + off(core.slice_limit)]);
    jae(*exit_label, T_NEAR);
    mov(rax, reinterpret_cast<std::uintptr_t>(dropped));
    cmp(byte[rax], 0);
    jne(*exit_label, T_NEAR);
  }

  // ---- IT blocks ----
  //
  // The IT instruction and its conditional instructions (from the IT
  // entries, as Core::run_it_block runs them) are part of the block. The
  // IT state of each position is known when translating: the Core's
  // itstate holds the one of the instruction running wherever the block
  // calls out or leaves (a handler, a slow path, the block's end), so that
  // an exception stacks it and the interpreter carries on from it.
  std::uint8_t it_now = 0;   // the IT state of the instruction being emitted; 0 outside IT blocks
  std::uint8_t it_next = 0;  // the IT state after it
  std::uint8_t it_at_end = 0;  // the IT state after the block's last instruction

  static std::uint8_t it_advance(std::uint8_t it) {
    return (it & 7) == 0 ? 0 : static_cast<std::uint8_t>((it & 0xE0) | ((it << 1) & 0x1F));
  }
  Xbyak::Address itstate() { return byte[rbx + off(core.itstate)]; }

  // A handler inside an IT block runs as run_it_block runs it: the slice
  // closed (a branch to itself must not skip ahead), and the IT state
  // advanced after it unless the exception model took over (a fault, an
  // exception return): then the block leaves at once.
  void enter_it_call() {
    mov(rax, qword[rbx + off(core.slice_limit)]);
    push(rax);
    mov(rax, qword[rbx + off(core.exc_events)]);
    push(rax);
    mov(qword[rbx + off(core.slice_limit)], 0);
  }
  void leave_it_call() {
    Xbyak::Label closed;
    pop(rcx);  // exc_events before the call
    pop(rdx);  // the slice limit
    cmp(byte[rbx + off(core.attention)], 0);
    jne(closed);
    mov(qword[rbx + off(core.slice_limit)], rdx);
    L(closed);
    cmp(itstate(), it_now);
    jne(*exit_label, T_NEAR);
    cmp(qword[rbx + off(core.exc_events)], rcx);
    jne(*exit_label, T_NEAR);
    mov(itstate(), it_next);
  }

  // A conditional instruction: its condition tested, skipped with its base
  // cost as Core::execute skips it. `rest` is the worst case from the next
  // instruction on; `last` says it ends the block. Returns true when the
  // block still needs its exit after it (see translate).
  bool emit_conditional(const Insn& e, std::uint32_t pc, bool last, std::uint64_t rest, const bool* dropped) {
    // What is pending from before is charged on both ways.
    const std::uint64_t cycles_before = pend_cycles, instret_before = pend_instret;
    spill(cache);
    forget();
    at_start = cache;
    store_flags();  // the condition reads them
    Xbyak::Label skip;
    emit_condition(it_now >> 4, skip);
    const Form* f = form_of(e.fn);
    const bool branch = f && (f->kind == Kind::B || f->kind == Kind::BL);
    // A backward B may ask for a probe from inside the block: the handler.
    const bool native_ok = f && f->kind != Kind::Bcond && f->kind != Kind::Cbz &&
                           !(f->kind == Kind::B && e.branch().target <= pc);
    if (branch && native_ok) mov(itstate(), it_next);  // leaves the block on its way
    left = false;
    if (native_ok && emit_native(e, pc)) {
      store_flags();  // the way that skips it holds none
      const bool exits = left;
      // What the instruction itself added (LDM's cycles per register): this way only.
      if (!exits && pend_cycles != cycles_before) add(cycles(), static_cast<std::uint32_t>(pend_cycles - cycles_before));
      pend_cycles = cycles_before + e.cost, pend_instret = instret_before + 1;  // both ways, skipped or not
      L(skip);
      mov(itstate(), it_next);
      if (!exits) return true;
      exit_at(pc + e.size);
      return false;
    }
    call_handler(e, pc);  // charges what is pending
    Xbyak::Label join;
    if (last) {
      jmp(*exit_label, T_NEAR);
    } else {
      check_after_call(pc + e.size, rest, dropped);
      jmp(join, T_NEAR);
    }
    L(skip);
    pend_cycles = cycles_before + e.cost, pend_instret = instret_before + 1;
    mov(itstate(), it_next);
    if (last) {
      exit_at(pc + e.size);
      return false;
    }
    flush();
    L(join);
    return false;
  }

  // ---- flags held in host registers ----
  //
  // Flag-setting data processing and MULS leave N/Z (the result), C and V
  // in r10d, r11b and r9b; the Core's fields get them before anything that
  // may read them: another kind of instruction (native or a handler, whose
  // slow paths then find nothing held), an IT condition, ADC/SBC/RRX, every
  // exit. A flag set again before then is never stored.
  bool held_nz = false, held_c = false, held_v = false;
  const Xbyak::Reg8 held_c_reg = r11b, held_v_reg = r9b;
  void hold_nz() {
    mov(r10d, eax);
    held_nz = true;
  }
  void store_flags() {
    if (held_nz) mov(dword[rbx + off(core.nres)], r10d), mov(dword[rbx + off(core.zres)], r10d);
    if (held_c) mov(byte[rbx + off(core.fc)], held_c_reg);
    if (held_v) mov(byte[rbx + off(core.fv)], held_v_reg);
    held_nz = held_c = held_v = false;
  }
  static bool holds_flags(Kind k) { return k == Kind::DpImm || k == Kind::DpReg || k == Kind::Mul; }

  // ---- data processing ----

  // Shifts ecx by an immediate; with `want_carry` the shifter's carry out goes to dl.
  bool emit_shift(Sh sh, unsigned n, bool want_carry) {
    switch (sh) {
      case Sh::None: return true;
      case Sh::LSL:
        if (n < 1 || n > 31) return false;
        if (want_carry) bt(ecx, 32 - n), setc(dl);
        shl(ecx, n);
        return true;
      case Sh::LSR:
      case Sh::ASR:
        if (n < 1 || n > 32) return false;
        if (want_carry) bt(ecx, n - 1), setc(dl);
        if (sh == Sh::LSR) {
          if (n == 32) xor_(ecx, ecx); else shr(ecx, n);
        } else {
          sar(ecx, n == 32 ? 31 : n);
        }
        return true;
      case Sh::ROR:
        if (n < 1 || n > 31) return false;
        ror(ecx, n);
        if (want_carry) bt(ecx, 31), setc(dl);
        return true;
      case Sh::RRX:
        if (want_carry) bt(ecx, 0), setc(dl);
        movzx(esi, byte[rbx + off(core.fc)]);
        shl(esi, 31);
        shr(ecx, 1);
        or_(ecx, esi);
        return true;
    }
    return false;
  }

  enum class CarrySrc : std::uint8_t { Keep, Zero, One, Dl };

  // eax = first operand, ecx = second (shifted) operand.
  void emit_alu(Op op, bool s, unsigned rd, CarrySrc carry) {
    const auto fc = byte[rbx + off(core.fc)];  // read by ADC and SBC, which store the held flags first
    const Xbyak::Reg8 hc = held_c_reg, hv = held_v_reg;
    if (s && !is_logical(op)) held_c = held_v = true;
    switch (op) {
      case Op::AND: case Op::TST: and_(eax, ecx); break;
      case Op::EOR: case Op::TEQ: xor_(eax, ecx); break;
      case Op::ORR: or_(eax, ecx); break;
      case Op::ORN: not_(ecx), or_(eax, ecx); break;
      case Op::BIC: not_(ecx), and_(eax, ecx); break;
      case Op::MOV: mov(eax, ecx); break;
      case Op::MVN: mov(eax, ecx), not_(eax); break;
      case Op::ADD: case Op::CMN:
        add(eax, ecx);
        if (s) setc(hc), seto(hv);
        break;
      case Op::ADC:
        movzx(edx, fc), bt(edx, 0), adc(eax, ecx);
        if (s) setc(hc), seto(hv);
        break;
      case Op::SUB: case Op::CMP:
        sub(eax, ecx);
        if (s) setnc(hc), seto(hv);
        break;
      case Op::SBC:
        cmp(fc, 1), sbb(eax, ecx);  // x86 borrow in = !C
        if (s) setnc(hc), seto(hv);
        break;
      case Op::RSB:
        sub(ecx, eax);
        if (s) setnc(hc), seto(hv);
        mov(eax, ecx);
        break;
    }
    if (s && is_logical(op) && carry != CarrySrc::Keep) {
      if (carry == CarrySrc::Dl) mov(hc, dl);
      else mov(hc, carry == CarrySrc::One ? 1 : 0);
      held_c = true;
    }
    if (s) hold_nz();
    if (writes_rd(op)) write(rd, eax);
  }

  bool emit_dp(const Form& f, const Insn& e, std::uint32_t pc) {
    if (f.op == Op::ADC || f.op == Op::SBC || f.sh == Sh::RRX) store_flags();  // they read C
    const bool want_carry = f.s && is_logical(f.op);
    CarrySrc carry = CarrySrc::Keep;
    unsigned rd, rn;
    if (f.kind == Kind::DpImm) {
      const DpImmediate& o = e.dp_immediate();
      rd = o.rd, rn = o.rn;
      if (writes_rd(f.op) && rd == 15) return false;  // a branch: the handler
      mov(ecx, o.imm);
      if (o.carry_valid) carry = o.carry ? CarrySrc::One : CarrySrc::Zero;
    } else {
      const DpRegister& o = e.dp_register();
      rd = o.rd, rn = o.rn;
      if ((writes_rd(f.op) && rd == 15) || !valid_shift(f.sh, o.amount)) return false;
      read(ecx, o.rm, pc);
      (void)emit_shift(f.sh, o.amount, want_carry);
      if (f.sh != Sh::None) carry = CarrySrc::Dl;
    }
    if (f.op != Op::MOV && f.op != Op::MVN) read(eax, rn, pc);
    emit_alu(f.op, f.s, rd, carry);
    if (writes_rd(f.op) && rd == 13) emit_note_msp();  // as set_rd keeps it
    return true;
  }
  static bool valid_shift(Sh sh, unsigned n) {
    switch (sh) {
      case Sh::LSL: case Sh::ROR: return n >= 1 && n <= 31;
      case Sh::LSR: case Sh::ASR: return n >= 1 && n <= 32;
      default: return true;
    }
  }

  bool emit_mul(const Form& f, const Insn& e, std::uint32_t pc) {
    const Multiply& o = e.multiply();
    if (o.rd == 15 || o.rm == 15) return false;
    read(eax, o.rn, pc);
    imul(eax, source(o.rm, ecx));
    if (f.s) hold_nz();
    write(o.rd, eax);
    return true;
  }

  bool emit_extend(const Form& f, const Insn& e, std::uint32_t pc) {
    const Unary& o = e.unary();
    if (o.rd == 15) return false;
    read(eax, o.rm, pc);
    if (o.rotation & 31) ror(eax, o.rotation & 31);
    if (f.size == 1)
      f.sign ? movsx(eax, al) : movzx(eax, al);
    else
      f.sign ? movsx(eax, ax) : movzx(eax, ax);
    write(o.rd, eax);
    return true;
  }

  // LSL/LSR/ASR/ROR by the bottom byte of a register (shift_reg in
  // isa_handlers.hpp), in 64 bits so that amounts of 32 and more need no
  // special case beyond a clamp.
  bool emit_shift_reg(const Form& f, const Insn& e, std::uint32_t pc) {
    const RegisterShift& o = e.register_shift();
    if (o.rd == 15 || o.rm == 15) return false;
    Xbyak::Label by_zero;
    read(eax, o.rn, pc);  // rax: the value, zero-extended
    movzx(ecx, source(o.rm, ecx).cvt8());
    if (f.s) test(ecx, ecx), jz(by_zero, T_NEAR);  // no shift: the carry stays
    const auto clamp = [&](unsigned most) {
      Xbyak::Label fits;
      cmp(ecx, most);
      jbe(fits);
      mov(ecx, most);
      L(fits);
    };
    switch (o.shift) {
      case Sh::LSL:
        clamp(33);
        shl(rax, cl);
        if (f.s) bt(rax, 32), setc(dl);
        break;
      case Sh::LSR:
        clamp(33);
        if (f.s) lea(edx, ptr[ecx - 1]), bt(rax, rdx), setc(dl);
        shr(rax, cl);
        break;
      case Sh::ASR:
        clamp(32);
        movsxd(rax, eax);
        if (f.s) lea(edx, ptr[ecx - 1]), bt(rax, rdx), setc(dl);
        sar(rax, cl);
        break;
      case Sh::ROR:
        ror(eax, cl);
        if (f.s) bt(eax, 31), setc(dl);
        break;
      default: return false;
    }
    if (f.s) mov(byte[rbx + off(core.fc)], dl);
    L(by_zero);
    if (f.s) mov(dword[rbx + off(core.nres)], eax), mov(dword[rbx + off(core.zres)], eax);
    write(o.rd, eax);
    return true;
  }

  bool emit_mla(const Form& f, const Insn& e, std::uint32_t pc) {
    const Multiply& o = e.multiply();
    if (o.rd == 15 || o.rn == 15 || o.rm == 15 || o.ra == 15) return false;
    read(eax, o.rn, pc);
    imul(eax, source(o.rm, ecx));
    if (f.op == Op::ADD) {
      add(eax, source(o.ra, ecx));
    } else {
      read(ecx, o.ra, pc);
      sub(ecx, eax);
      mov(eax, ecx);
    }
    write(o.rd, eax);
    return true;
  }

  // SMULL/UMULL/SMLAL/UMLAL, with long_mul_extra's cycles for wide operands.
  bool emit_long_mul(const Form& f, const Insn& e, std::uint32_t pc) {
    const LongMultiply& o = e.long_multiply();
    if (o.rdlo == 15 || o.rdhi == 15 || o.rn == 15 || o.rm == 15) return false;
    read(eax, o.rn, pc);
    read(ecx, o.rm, pc);
    xor_(esi, esi);
    for (const auto& operand : {eax, ecx}) {
      Xbyak::Label narrow;
      if (f.sign) {
        lea(edi, ptr[operand + 0x8000]);  // -32768..32767 maps to 0..65535
        cmp(edi, 0xFFFF);
      } else {
        cmp(operand, 0xFFFF);
      }
      jbe(narrow);
      add(esi, 1);
      L(narrow);
    }
    add(cycles(), rsi);
    f.sign ? imul(ecx) : mul(ecx);  // edx:eax
    if (f.op == Op::ADD) add(eax, source(o.rdlo, esi)), adc(edx, source(o.rdhi, edi));  // mov keeps CF
    write(o.rdlo, eax);
    write(o.rdhi, edx);
    return true;
  }

  // UDIV/SDIV with div_cycles' early termination; a zero divisor (0, or
  // the DIVBYZERO trap) and SDIV by -1 (which overflows x86's IDIV for
  // INT_MIN): the handler.
  bool emit_div(const Form& f, const Insn& e, std::uint32_t pc) {
    const Multiply& o = e.multiply();
    if (o.rd == 15 || o.rn == 15 || o.rm == 15) return false;
    Xbyak::Label slow, done, short_quotient;
    read(eax, o.rn, pc);
    read(ecx, o.rm, pc);
    test(ecx, ecx);
    jz(slow, T_NEAR);
    if (f.sign) cmp(ecx, -1), je(slow, T_NEAR);
    mov(esi, eax);
    mov(edi, ecx);
    if (f.sign) {  // magnitudes
      for (const auto& r : {esi, edi}) mov(edx, r), sar(edx, 31), xor_(r, edx), sub(r, edx);
    }
    cmp(edi, esi);
    ja(short_quotient);
    bsr(esi, esi);
    bsr(edi, edi);
    sub(esi, edi);  // quotient bits - 1
    mov(rdi, reinterpret_cast<std::uintptr_t>(kDivExtra.data()));
    movzx(edx, byte[rdi + rsi]);
    add(cycles(), rdx);
    L(short_quotient);
    if (f.sign) {
      cdq();
      idiv(ecx);
    } else {
      xor_(edx, edx);
      div(ecx);
    }
    write(o.rd, eax);
    emit_slow(e, pc, slow, done);
    return true;
  }

  // CLZ, bit fields and MOVT.
  bool emit_bits(const Form& f, const Insn& e, std::uint32_t pc) {
    if (f.kind == Kind::Clz) {
      const Unary& o = e.unary();
      if (o.rd == 15) return false;
      Xbyak::Label zero;
      read(edx, o.rm, pc);
      mov(eax, 32);
      test(edx, edx);
      jz(zero);
      bsr(eax, edx);
      xor_(eax, 31);
      L(zero);
      write(o.rd, eax);
      return true;
    }
    if (f.kind == Kind::Movt) {
      const DpImmediate& o = e.dp_immediate();
      if (o.rd == 15) return false;
      read(eax, o.rd, pc);  // the low half stays
      movzx(eax, ax);
      or_(eax, static_cast<std::uint32_t>(o.imm & 0xFFFF) << 16);
      write(o.rd, eax);
      return true;
    }
    const BitField& o = e.bit_field();
    if (o.rd == 15) return false;
    switch (f.kind) {
      case Kind::Ubfx:
        if (o.width < 1 || o.lsb + o.width > 32) return false;
        read(eax, o.rn, pc);
        if (o.lsb) shr(eax, o.lsb);
        if (o.width < 32) and_(eax, static_cast<std::uint32_t>((1ull << o.width) - 1));
        break;
      case Kind::Sbfx:
        if (o.width < 1 || o.lsb + o.width > 32) return false;
        read(eax, o.rn, pc);
        if (32 - o.lsb - o.width) shl(eax, 32 - o.lsb - o.width);
        if (32 - o.width) sar(eax, 32 - o.width);
        break;
      case Kind::Bfi:
        if (o.lsb > 31) return false;
        read(eax, o.rn, pc);
        if (o.lsb) shl(eax, o.lsb);
        and_(eax, o.mask);
        read(ecx, o.rd, pc);
        and_(ecx, ~o.mask);
        or_(eax, ecx);
        break;
      default:  // BFC
        read(eax, o.rd, pc);
        and_(eax, ~o.mask);
        break;
    }
    write(o.rd, eax);
    return true;
  }

  // ---- loads and stores ----

  // The operands of a single load or store, whatever its format.
  struct Access {
    unsigned rt = 0, rn = 0, rm = 0, shift = 0;
    std::uint32_t offset = 0;  // immediate forms; the literal's address
  };
  static Access access_of(const Form& f, const Insn& e) {
    switch (f.kind) {
      case Kind::LoadLit: return {e.literal().rt, 0, 0, 0, e.literal().address};
      case Kind::LoadReg: case Kind::StoreReg: {
        const MemoryRegister& o = e.memory_register();
        return {o.rt, o.rn, o.rm, o.shift, 0};
      }
      default: {
        const MemoryImmediate& o = e.memory_immediate();
        return {o.rt, o.rn, 0, 0, o.offset};
      }
    }
  }

  // The address of a load or store into eax (and the base into edi when it
  // is written back).
  void emit_address(const Form& f, const Access& x, std::uint32_t pc) {
    if (f.kind == Kind::LoadLit) {
      mov(eax, x.offset);
      return;
    }
    read(eax, x.rn, pc);
    if (f.kind == Kind::LoadReg || f.kind == Kind::StoreReg) {
      read(ecx, x.rm, pc);
      if (x.shift) shl(ecx, x.shift);
      add(eax, ecx);
      return;
    }
    if (f.am != Am::Offset) mov(edi, eax);
    if (f.am != Am::Post && x.offset) add(eax, x.offset);
  }

  // Neighbouring loads/stores pipeline (see pipeline() in isa_handlers.hpp).
  // Right after a native load or store of this block (outside IT blocks),
  // which set pipe_pc to this instruction on the only way that reaches it,
  // the saved cycle is known: true then, and the caller takes it off the
  // instruction's fast way (its slow path's handler charges its own).
  std::optional<std::uint32_t> pipe_known, pipe_after;  // pipe_pc at this instruction's start; after it
  bool emit_pipeline(std::uint32_t pc, std::uint32_t next) {
    const bool known = pipe_known == pc;
    if (!known) {
      Xbyak::Label apart;
      cmp(dword[rbx + off(core.pipe_pc)], pc);
      jne(apart);
      sub(cycles(), 1);
      L(apart);
    }
    mov(dword[rbx + off(core.pipe_pc)], next);
    if (!it_now) pipe_after = next;
    return known;
  }

  void emit_writeback(const Access& x) {
    lea(ecx, ptr[rdi + static_cast<std::int32_t>(x.offset)]);
    write(x.rn, ecx);
  }

  // The handler, then out of the block (the slow path of an access).
  void emit_slow(const Insn& e, std::uint32_t pc, Xbyak::Label& slow, Xbyak::Label& done) {
    jmp(done, T_NEAR);
    L(slow);
    const std::uint64_t saved_cycles = pend_cycles, saved_instret = pend_instret;
    call_handler(e, pc);
    jmp(*exit_label, T_NEAR);
    pend_cycles = saved_cycles, pend_instret = saved_instret;
    L(done);
  }

  // `bytes` at the address in eax wholly in SRAM or in flash: `fetch` reads
  // them from rsi (the memory) + rcx (the offset), and from flash the wait
  // states of `reads` reads are charged after it; anywhere else: `outside`.
  template <class Fetch>
  void emit_read(unsigned bytes, unsigned reads, Xbyak::Label& outside, Fetch fetch) {
    Xbyak::Label from_flash, loaded;
    const auto in_range = [&](std::uint32_t base, std::uint32_t size, Xbyak::Label& elsewhere) {
      lea(ecx, ptr[eax - static_cast<std::int32_t>(base)]);
      if (size < bytes) {
        jmp(elsewhere, T_NEAR);
      } else {
        cmp(ecx, size - bytes);
        ja(elsewhere, T_NEAR);
      }
    };
    in_range(core.sram_base, core.sram_size, from_flash);
    mov(rsi, reinterpret_cast<std::uintptr_t>(core.sram));
    fetch();
    jmp(loaded, T_NEAR);
    L(from_flash);
    in_range(core.flash_base, core.flash_size, outside);
    mov(rsi, reinterpret_cast<std::uintptr_t>(core.flash));
    fetch();
    if (ws) add(cycles(), ws * reads);  // a data read from flash waits like a fetch
    L(loaded);
  }
  void load_sized(unsigned size, bool sign) {
    if (size == 4) mov(edx, dword[rsi + rcx]);
    else if (size == 2) sign ? movsx(edx, word[rsi + rcx]) : movzx(edx, word[rsi + rcx]);
    else sign ? movsx(edx, byte[rsi + rcx]) : movzx(edx, byte[rsi + rcx]);
  }

  // LDR, and LDR PC as an exit to the loaded address (see emit_exit_computed).
  bool emit_load(const Form& f, const Insn& e, std::uint32_t pc) {
    const Access x = access_of(f, e);
    if ((f.am != Am::Offset && x.rn == 15) || (x.rt == 15 && f.size != 4)) return false;
    const std::uint64_t saved_cycles = pend_cycles, saved_instret = pend_instret;
    Xbyak::Label slow, done;
    emit_address(f, x, pc);
    if (f.size > 1) test(al, f.size - 1), jnz(slow, T_NEAR);
    emit_read(f.size, 1, slow, [&] {
      load_sized(f.size, f.sign);
      if (x.rt == 15) emit_interworking_check(edx, slow);
    });
    if (f.am != Am::Offset) emit_writeback(x);
    const bool pipelined = emit_pipeline(pc, pc + e.size);
    if (x.rt != 15) {
      write(x.rt, edx);
      emit_slow(e, pc, slow, done);
      pend_cycles -= pipelined;
      return true;
    }
    mov(ecx, edx);
    pend_cycles += e.cost - pipelined, pend_instret += 1;
    emit_exit_computed();
    emit_handler_exit(e, pc, slow, saved_cycles, saved_instret);
    return true;
  }

  // LDRD/STRD (immediate and literal): both words at once in SRAM (and for
  // LDRD flash), as h_ldrd/h_strd do them (no pipelining, no deepest-stack
  // note); an unaligned address or anything else: the handler.
  bool emit_dual(const Form& f, const Insn& e, std::uint32_t pc) {
    const Dual& o = e.dual();
    if (o.rt == 15 || o.rt2 == 15 || (o.writeback && o.rn == 15)) return false;
    if (f.kind == Kind::Strd && core.sram_size < 8) return false;
    Xbyak::Label slow, done;
    read(eax, o.rn, pc);
    if (o.index && o.offset) add(eax, o.offset);
    test(al, 3);
    jnz(slow, T_NEAR);
    if (f.kind == Kind::Ldrd) {
      emit_read(8, 2, slow, [&] { mov(edx, dword[rsi + rcx]), mov(edi, dword[rsi + rcx + 4]); });
    } else {
      lea(ecx, ptr[eax - static_cast<std::int32_t>(core.sram_base)]);
      cmp(ecx, core.sram_size - 8);
      ja(slow, T_NEAR);
      emit_code_page_check(8, edx, slow);
      read(edx, o.rt, pc);
      read(edi, o.rt2, pc);
      mov(rsi, reinterpret_cast<std::uintptr_t>(core.sram));
      mov(dword[rsi + rcx], edx);
      mov(dword[rsi + rcx + 4], edi);
    }
    if (o.writeback) read(ecx, o.rn, pc), add(ecx, o.offset), write(o.rn, ecx);
    if (f.kind == Kind::Ldrd) write(o.rt, edx), write(o.rt2, edi);
    emit_slow(e, pc, slow, done);
    return true;
  }

  // TBB/TBH: the table's entry read natively from SRAM or flash, the block
  // left to pc + 4 + twice the entry (h_tbb).
  bool emit_table_branch(const Insn& e, std::uint32_t pc) {
    const TableBranch& o = e.table_branch();
    const std::uint64_t saved_cycles = pend_cycles, saved_instret = pend_instret;
    Xbyak::Label slow;
    read(eax, o.rn, pc);
    read(ecx, o.rm, pc);
    if (o.halfword) add(ecx, ecx);
    add(eax, ecx);
    if (o.halfword) test(al, 1), jnz(slow, T_NEAR);
    emit_read(o.halfword ? 2 : 1, 1, slow, [&] { load_sized(o.halfword ? 2 : 1, false); });
    lea(ecx, ptr[rdx * 2 + static_cast<std::int32_t>(pc + 4)]);
    pend_cycles += e.cost, pend_instret += 1;
    emit_exit_computed();
    emit_handler_exit(e, pc, slow, saved_cycles, saved_instret);
    return true;
  }

  // BX/BLX Rm as an exit to the register's address.
  bool emit_bx(const Form& f, const Insn& e, std::uint32_t pc) {
    const unsigned rm = e.branch_register().rm;
    if (rm == 15) return false;
    const std::uint64_t saved_cycles = pend_cycles, saved_instret = pend_instret;
    Xbyak::Label slow;
    read(ecx, rm, pc);
    emit_interworking_check(ecx, slow);
    if (f.kind == Kind::Blx) write(14, (pc + e.size) | 1);
    pend_cycles += e.cost, pend_instret += 1;
    emit_exit_computed();
    emit_handler_exit(e, pc, slow, saved_cycles, saved_instret);
    return true;
  }

  // ---- exits to a computed address ----

  // Only a Thumb address that is no EXC_RETURN value (0xFxxxxxxx) is a plain
  // branch (Core::bx_write_pc); anything else runs the whole instruction
  // through its handler (the INVSTATE fault, an exception return), nothing
  // having changed before the check.
  void emit_interworking_check(const Reg32& v, Xbyak::Label& slow) {
    test(v, 1);
    jz(slow, T_NEAR);
    cmp(v, 0xF000'0000u);
    jae(slow, T_NEAR);
  }
  // Leaves the block to the address in ecx as Core::branch does: bit 0
  // dropped, the refill charged for where it lands (2 cycles, and the flash
  // wait states in flash or the boot alias).
  void emit_exit_computed() {
    spill(cache);
    and_(ecx, ~1u);
    mov(dword[rbx + off(core.npc)], ecx);
    if (ws) {
      Xbyak::Label flash, elsewhere;
      lea(eax, ptr[ecx - static_cast<std::int32_t>(core.map.flash_base)]);
      cmp(eax, core.map.flash_size);
      jb(flash);
      cmp(ecx, core.map.flash_size);
      jae(elsewhere);
      L(flash);
      add(cycles(), ws);
      L(elsewhere);
    }
    if (it_now) mov(itstate(), it_next);
    pend_cycles += 2;
    flush();
    if (!(it_now && it_next)) emit_computed_link();
    jmp(*exit_label, T_NEAR);
    left = true;
  }
  // Straight on into the block at the address in ecx when there is one for
  // these wait states (its own entry checks decide whether it runs), as
  // run_jit would look it up next; otherwise on to the exit.
  void emit_computed_link() {
    Xbyak::Label in_sram, found;
    const auto lookup = [&](std::uint32_t base, std::uint32_t size, Block* const* table, Xbyak::Label& outside) {
      lea(eax, ptr[ecx - static_cast<std::int32_t>(base)]);
      cmp(eax, size);
      jae(outside, T_NEAR);
      shr(eax, 1);
      mov(rdx, reinterpret_cast<std::uintptr_t>(table));
      mov(rax, qword[rdx + rax * 8]);
    };
    lookup(core.flash_base, core.flash_size, owner->flash_blocks_.get(), in_sram);
    jmp(found);
    L(in_sram);
    lookup(core.sram_base, core.sram_size, owner->sram_blocks_.get(), *exit_label);
    L(found);
    test(rax, rax);
    jz(*exit_label, T_NEAR);
    cmp(dword[rax + block_off(&Block::wait_states)], ws);
    jne(*exit_label, T_NEAR);
    mov(rax, qword[rax + block_off(&Block::chained)]);
    test(rax, rax);
    jz(*exit_label, T_NEAR);
    jmp(rax);
  }
  // The slow way of an instruction that leaves the block: its handler, with
  // the counts pending before it.
  void emit_handler_exit(const Insn& e, std::uint32_t pc, Xbyak::Label& slow, std::uint64_t cycles_before,
                         std::uint64_t instret_before) {
    L(slow);
    pend_cycles = cycles_before, pend_instret = instret_before;
    call_handler(e, pc);
    jmp(*exit_label, T_NEAR);
  }

  bool emit_store(const Form& f, const Insn& e, std::uint32_t pc) {
    const Access x = access_of(f, e);
    if (f.am != Am::Offset && x.rn == 15) return false;
    if (core.sram_size < f.size) return false;
    Xbyak::Label slow, done;
    read(edx, x.rt, pc);
    emit_address(f, x, pc);
    if (f.size > 1) test(al, f.size - 1), jnz(slow, T_NEAR);
    lea(ecx, ptr[eax - static_cast<std::int32_t>(core.sram_base)]);
    cmp(ecx, core.sram_size - f.size);
    ja(slow, T_NEAR);
    emit_code_page_check(f.size, eax, slow);
    mov(rsi, reinterpret_cast<std::uintptr_t>(core.sram));
    if (f.size == 4) mov(dword[rsi + rcx], edx);
    else if (f.size == 2) mov(word[rsi + rcx], dx);
    else mov(byte[rsi + rcx], dl);
    if (f.am != Am::Offset) {
      emit_writeback(x);
      if (x.rn == 13) emit_note_msp();  // as h_str_imm keeps it
    }
    const bool pipelined = emit_pipeline(pc, pc + e.size);
    emit_slow(e, pc, slow, done);
    pend_cycles -= pipelined;
    return true;
  }

  // A store of `bytes` at SRAM offset ecx over a page holding decoded code
  // (the pages of its first and last byte, which catch an instruction
  // reaching into it): to `slow`, whose handler stores and drops the code.
  void emit_code_page_check(unsigned bytes, const Reg32& scratch, Xbyak::Label& slow) {
    mov(rsi, reinterpret_cast<std::uintptr_t>(core.sram_code_pages.get()));
    mov(scratch, ecx);
    shr(scratch, 8);
    cmp(byte[rsi + scratch.cvt64()], 0);
    jne(slow, T_NEAR);
    if (bytes > 1) {
      lea(scratch, ptr[ecx + (bytes - 1)]);
      shr(scratch, 8);
      cmp(byte[rsi + scratch.cvt64()], 0);
      jne(slow, T_NEAR);
    }
  }

  // LDM/STM/PUSH/POP wholly in SRAM (see h_ldm/h_stm), LDM/POP with the PC
  // as an exit to the loaded address; an address elsewhere, a store over
  // decoded code, or a PC value that is no plain branch: the handler.
  bool emit_multiple(const Form& f, const Insn& e, std::uint32_t pc) {
    const Multiple& o = e.multiple();
    const unsigned n = static_cast<unsigned>(std::popcount(o.list));
    const bool to_pc = o.list & 0x8000;
    if ((to_pc && f.kind != Kind::Ldm) || o.rn == 15 || n == 0 || core.sram_size < 4 * n) return false;
    const std::uint64_t saved_cycles = pend_cycles, saved_instret = pend_instret;
    Xbyak::Label slow, done;
    read(eax, o.rn, pc);
    if (o.decrement_before) sub(eax, 4 * n);
    test(al, 3);
    jnz(slow, T_NEAR);
    lea(ecx, ptr[eax - static_cast<std::int32_t>(core.sram_base)]);
    cmp(ecx, core.sram_size - 4 * n);
    ja(slow, T_NEAR);
    if (f.kind == Kind::Stm) emit_code_page_check(4 * n, edx, slow);
    mov(rsi, reinterpret_cast<std::uintptr_t>(core.sram));
    if (to_pc) mov(edi, dword[rsi + rcx + 4 * (n - 1)]), emit_interworking_check(edi, slow);
    if (f.kind == Kind::Stm) {
      unsigned k = 0;
      for (unsigned r = 0; r < 16; ++r)
        if (o.list >> r & 1) read(edx, r, pc), mov(dword[rsi + rcx + 4 * k++], edx);
    }
    if (o.writeback) {  // before the loaded registers, which win over it
      if (!o.decrement_before) add(eax, 4 * n);
      write(o.rn, eax);
    }
    if (f.kind == Kind::Ldm) {
      unsigned k = 0;
      for (unsigned r = 0; r < 15; ++r)
        if (o.list >> r & 1) mov(edx, dword[rsi + rcx + 4 * k++]), write(r, edx);
    }
    if (f.kind == Kind::Stm && o.rn == 13) emit_note_msp();
    if (to_pc) {
      mov(ecx, edi);
      pend_cycles += e.cost + n, pend_instret += 1;
      emit_exit_computed();
      emit_handler_exit(e, pc, slow, saved_cycles, saved_instret);
      return true;
    }
    emit_slow(e, pc, slow, done);
    pend_cycles += n;  // after the slow path, whose handler charges them itself
    return true;
  }
  // Core::note_msp: the lowest main stack pointer so far.
  void emit_note_msp() {
    Xbyak::Label main_sp, higher;
    read(eax, 13, 0);
    cmp(byte[rbx + off(core.spsel)], 0);
    je(main_sp);
    cmp(dword[rbx + off(core.ipsr)], 0);
    jne(main_sp);
    mov(eax, dword[rbx + off(core.other_sp)]);
    L(main_sp);
    cmp(eax, dword[rbx + off(core.lowest_msp)]);
    jae(higher);
    mov(dword[rbx + off(core.lowest_msp)], eax);
    L(higher);
  }

  // ---- branches (always the last instruction of a block) ----

  // Jumps to `fail` unless condition `cond` holds (N = bit 31 of nres, Z = zres is 0).
  void emit_condition(unsigned cond, Xbyak::Label& fail) {
    const auto z = dword[rbx + off(core.zres)], n = dword[rbx + off(core.nres)];
    const auto c = byte[rbx + off(core.fc)], v = byte[rbx + off(core.fv)];
    const auto n_equals_v = [&] {  // ZF set when N == V
      mov(eax, n), shr(eax, 31), movzx(ecx, v), cmp(eax, ecx);
    };
    Xbyak::Label pass;
    switch (cond) {
      case 0: cmp(z, 0), jne(fail, T_NEAR); break;
      case 1: cmp(z, 0), je(fail, T_NEAR); break;
      case 2: cmp(c, 0), je(fail, T_NEAR); break;
      case 3: cmp(c, 0), jne(fail, T_NEAR); break;
      case 4: cmp(n, 0), jge(fail, T_NEAR); break;
      case 5: cmp(n, 0), jl(fail, T_NEAR); break;
      case 6: cmp(v, 0), je(fail, T_NEAR); break;
      case 7: cmp(v, 0), jne(fail, T_NEAR); break;
      case 8: cmp(c, 0), je(fail, T_NEAR), cmp(z, 0), je(fail, T_NEAR); break;
      case 9: cmp(c, 0), je(pass), cmp(z, 0), jne(fail, T_NEAR); break;
      case 10: n_equals_v(), jne(fail, T_NEAR); break;
      case 11: n_equals_v(), je(fail, T_NEAR); break;
      case 12: cmp(z, 0), je(fail, T_NEAR), n_equals_v(), jne(fail, T_NEAR); break;
      case 13: cmp(z, 0), je(pass), n_equals_v(), je(fail, T_NEAR); break;
      default: break;  // AL
    }
    L(pass);
  }

  // B, B<cond>, BL, CBZ/CBNZ: the taken and the untaken way each leave the
  // block. A backward B keeps the polling-loop detector's count as
  // note_branch_taken does; the repeat that asks for a probe runs the handler.
  bool emit_branch(const Form& f, const Insn& e, std::uint32_t pc) {
    Xbyak::Label not_taken;
    std::uint32_t target;
    if (f.kind == Kind::Cbz) {
      const CompareBranch& o = e.compare_branch();
      target = o.target;
      read(eax, o.rn, pc);
      test(eax, eax);
      o.nonzero ? jz(not_taken, T_NEAR) : jnz(not_taken, T_NEAR);
    } else {
      target = e.branch().target;
      if (f.kind == Kind::Bcond) emit_condition(f.cond, not_taken);
    }
    const std::uint64_t saved_cycles = pend_cycles, saved_instret = pend_instret;
    const RegCache before = cache;  // the untaken way's
    if (f.kind != Kind::BL && f.kind != Kind::Cbz && target <= pc) {
      Xbyak::Label fresh, counted, probe;
      mov(rax, reinterpret_cast<std::uintptr_t>(&e));
      cmp(qword[rbx + off(core.poll.last_branch)], rax);
      jne(fresh);
      cmp(dword[rbx + off(core.poll.repeats)], 1);
      je(probe, T_NEAR);
      add(dword[rbx + off(core.poll.repeats)], 1);
      jmp(counted);
      L(fresh);
      mov(qword[rbx + off(core.poll.last_branch)], rax);
      mov(dword[rbx + off(core.poll.repeats)], 0);
      L(counted);
      emit_taken(e, pc, target, f.kind == Kind::BL);
      pend_cycles = saved_cycles, pend_instret = saved_instret;
      L(probe);
      emit_probe_refused(target & ~1u, saved_instret, counted);
      call_handler(e, pc);
      jmp(*exit_label, T_NEAR);
    } else {
      emit_taken(e, pc, target, f.kind == Kind::BL);
    }
    left = true;
    if (f.kind == Kind::B || f.kind == Kind::BL) return true;  // no untaken way
    pend_cycles = saved_cycles + e.cost, pend_instret = saved_instret + 1;
    cache = before;
    L(not_taken);
    exit_at(pc + e.size);
    return true;
  }
  // The repeat that would ask for a probe, where poll_request would refuse
  // it (detection off, or the loop at `head` failed a probe and is not due
  // for another): the count kept as the handler keeps it, on to `taken`.
  // `instret_pending`: the instructions not yet added before this branch.
  void emit_probe_refused(std::uint32_t head, std::uint64_t instret_pending, Xbyak::Label& taken) {
    Xbyak::Label refused, ask;
    const PollForward::Failure& f = core.poll.failure_of(head);
    cmp(byte[rbx + off(core.poll.enabled)], 0);
    je(refused);
    cmp(dword[rbx + off(f.head)], head);
    jne(ask);
    mov(rax, instret());
    if (instret_pending) add(rax, static_cast<std::uint32_t>(instret_pending));
    cmp(rax, qword[rbx + off(f.retry_at)]);
    jae(ask);
    L(refused);
    mov(dword[rbx + off(core.poll.repeats)], 2);
    jmp(taken, T_NEAR);
    L(ask);
  }
  void emit_taken(const Insn& e, std::uint32_t pc, std::uint32_t target, bool link) {
    if (link) write(14, (pc + e.size) | 1);
    const std::uint32_t to = target & ~1u;
    pend_cycles += e.cost + 2 + (core.map.is_flash(to) ? ws : 0);  // the refill (Core::refill)
    pend_instret += 1;
    exit_at(to);
  }

  // Native code for the instruction, or false when its handler must run it.
  bool emit_native(const Insn& e, std::uint32_t pc) {
    const Form* f = form_of(e.fn);
    if (!f) return false;
    if (!holds_flags(f->kind)) store_flags();
    switch (f->kind) {
      case Kind::DpImm: case Kind::DpReg: return emit_dp(*f, e, pc);
      case Kind::Mul: return emit_mul(*f, e, pc);
      case Kind::ShiftReg: return emit_shift_reg(*f, e, pc);
      case Kind::Mla: return emit_mla(*f, e, pc);
      case Kind::LongMul: return emit_long_mul(*f, e, pc);
      case Kind::Clz: case Kind::Ubfx: case Kind::Sbfx: case Kind::Bfi: case Kind::Bfc: case Kind::Movt:
        return emit_bits(*f, e, pc);
      case Kind::Extend: return emit_extend(*f, e, pc);
      case Kind::LoadImm: case Kind::LoadReg: case Kind::LoadLit: return emit_load(*f, e, pc);
      case Kind::StoreImm: case Kind::StoreReg: return emit_store(*f, e, pc);
      case Kind::Ldm: case Kind::Stm: return emit_multiple(*f, e, pc);
      case Kind::B: case Kind::Bcond: case Kind::BL: case Kind::Cbz: return emit_branch(*f, e, pc);
      case Kind::It: mov(itstate(), e.if_then().itstate()); return true;
      case Kind::Bx: case Kind::Blx: return emit_bx(*f, e, pc);
      case Kind::Tbb: return emit_table_branch(e, pc);
      case Kind::Ldrd: case Kind::Strd: return emit_dual(*f, e, pc);
      case Kind::Div: return emit_div(*f, e, pc);
    }
    return false;
  }

  // Worst-case cycles of an instruction: its base cost, plus what its native
  // code or its handler may add.
  std::uint64_t worst(const Insn& e) const {
    const Form* f = form_of(e.fn);
    if (!f) return e.cost + callout_extra(ws);
    switch (f->kind) {
      case Kind::LoadImm: case Kind::LoadReg: case Kind::LoadLit: return e.cost + ws;
      case Kind::Ldm: case Kind::Stm: return e.cost + static_cast<unsigned>(std::popcount(e.multiple().list));
      case Kind::LongMul: return e.cost + 2;  // long_mul_extra
      case Kind::Ldrd: return e.cost + 2 * ws;
      case Kind::Div: return e.cost + kDivExtra.back();
      default: return e.cost;
    }
  }
};

Translator::Translator(Core& core)
    : core_(core),
      flash_{core.flash_base, core.flash_size},
      sram_{core.sram_base, core.sram_size},
      emitter_(std::make_unique<Emitter>(core)),
      flash_blocks_(zeroed_table(core.flash_size)),
      sram_blocks_(zeroed_table(core.sram_size)),
      flash_heat_(zeroed_heat(core.flash_size)),
      sram_heat_(zeroed_heat(core.sram_size)) {
  (void)forms();
}

Translator::~Translator() = default;

Block* Translator::translate(std::uint32_t pc, unsigned wait_states) {
  auto& em = *emitter_;
  if (em.getSize() + kBlockReserve > kCodeBytes) reset_buffer();
  auto block = std::make_unique<Block>();
  block->start = pc;
  block->wait_states = wait_states;

  // Gather the instructions: straight-line, decoded, in the same memory;
  // those an IT instruction makes conditional from their IT entries, with
  // the IT state each runs under.
  struct Item {
    std::uint32_t at;
    const Insn* e;
    std::uint8_t it;  // 0: not in an IT block
  };
  std::vector<Item> insns;
  std::uint32_t a = pc;
  std::uint8_t it = 0;
  Insn* const first = core_.code_entry(pc);
  while (insns.size() < kMaxInstructions) {
    Insn* plain = core_.code_entry(a);
    if (!plain || (plain - first) != static_cast<std::ptrdiff_t>((a - pc) / 2)) break;  // left the region
    Insn* e = it ? core_.it_code_entry(a) : plain;
    if ((!e->fn || e->fn == &h_undecoded) && !core_.decode_entry(a, *e, it != 0)) break;
    if (e->fn == &h_undecoded || e->fn == &h_breakpoint) break;
    const bool is_it = e->fn == &threaded<&h_it>;
    if (is_it && it) break;  // IT inside an IT block: the interpreter's
    insns.push_back({a, e, it});
    a += e->size;
    if (is_it) {
      it = e->if_then().itstate();
      continue;
    }
    if (it) it = Emitter::it_advance(it);
    if (ends_straight_line(*e)) break;
  }
  block->end = a;
  block->count = static_cast<std::uint32_t>(insns.size());
  if (insns.empty()) {
    blocks_.push_back(std::move(block));
    return blocks_.back().get();
  }

  em.ws = wait_states;
  em.pend_cycles = em.pend_instret = 0;
  // rest[k]: worst cycles from the start of instruction k to the start of the last one.
  std::vector<std::uint64_t> rest(insns.size() + 1, 0);
  for (std::size_t k = insns.size() - 1; k-- > 0;) rest[k] = rest[k + 1] + em.worst(*insns[k].e);
  block->entry_worst = rest[0];

  em.align(16);
  block->code = em.getCurr<BlockCode>();
  Xbyak::Label exit_npc, not_started;
  em.exit_label = &exit_npc;
  em.exits = &exits_;
  em.owner = this;
  em.forget();
  em.pipe_after.reset();
  em.prologue();
  block->chained = em.getCurr();
  em.emit_entry_checks(*block, not_started);
  bool last_native = false;
  for (std::size_t k = 0; k < insns.size(); ++k) {
    const auto [at, e, it_before] = insns[k];
    em.left = false;
    em.at_start = em.cache;
    em.pipe_known = std::exchange(em.pipe_after, std::nullopt);
    em.it_at_end = it_before ? Emitter::it_advance(it_before) : e->fn == &threaded<&h_it> ? e->if_then().itstate() : 0;
    if (it_before) {
      em.it_now = it_before, em.it_next = Emitter::it_advance(it_before);
      last_native = em.emit_conditional(*e, at, k + 1 == insns.size(), rest[k + 1], &dropped);
      em.it_now = 0;
      em.left = false;
      continue;
    }
    last_native = em.emit_native(*e, at);
    if (last_native) {
      if (!em.left) em.pend_cycles += e->cost, em.pend_instret += 1;
      continue;
    }
    em.call_handler(*e, at);
    em.forget();  // the handler may have changed any register
    if (k + 1 < insns.size()) em.check_after_call(at + e->size, rest[k + 1], &dropped);
  }
  if (last_native && !em.left) em.exit_at(block->end);
  em.L(exit_npc);
  em.mov(em.eax, em.dword[em.rbx + em.off(core_.npc)]);
  em.mov(em.dword[em.rbx + em.off(core_.pc)], em.eax);
  em.mov(em.eax, kLeft);
  em.epilogue();
  em.L(not_started);  // reached by a linked exit: the run goes on at this block's start
  em.mov(em.dword[em.rbx + em.off(core_.pc)], pc);
  em.mov(em.dword[em.rbx + em.off(core_.npc)], pc);
  em.mov(em.eax, kNotStarted);
  em.epilogue();
  em.ready();
  ++translated_;
  blocks_.push_back(std::move(block));
  return blocks_.back().get();
}

#else  // no translator on this host: every block is "nothing translatable"

struct Translator::Emitter {};

Translator::Translator(Core& core)
    : core_(core),
      flash_{core.flash_base, core.flash_size},
      sram_{core.sram_base, core.sram_size},
      flash_blocks_(zeroed_table(core.flash_size)),
      sram_blocks_(zeroed_table(core.sram_size)),
      flash_heat_(zeroed_heat(core.flash_size)),
      sram_heat_(zeroed_heat(core.sram_size)) {}
Translator::~Translator() = default;

Block* Translator::translate(std::uint32_t pc, unsigned wait_states) {
  auto block = std::make_unique<Block>();
  block->start = block->end = pc;
  block->wait_states = wait_states;
  blocks_.push_back(std::move(block));
  return blocks_.back().get();
}

#endif

// The code buffer is full: start afresh (only run_jit translates, so no
// block is running).
void Translator::reset_buffer() {
  invalidate_all();
  blocks_.clear();
  exits_.clear();
  pending_ = nullptr;
#if defined(__x86_64__)
  emitter_->reset();
#endif
}

}  // namespace varnok::cpu::jit
