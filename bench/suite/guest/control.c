/* Control-heavy code: a bytecode interpreter dispatching through a switch
   (a jump table), and a table-driven lexer over generated text. */
#include "suite.h"

#ifndef REPEAT
/* Runs two branch-heavy workloads and folds their results into one checksum. Each round of
   bench_run interprets a small stack program with run_vm, checks the result against the same
   formula in native(), then fills a buffer with generated characters and lets lex() count the
   tokens. The class table must be built before the first lex() call, and bench_run does so once,
   ahead of the rounds. */
#define REPEAT 1
#endif

/* The values run from 0 without gaps, which suits a jump table, and they are also the bytes stored
   in kProgram. */
enum Op { PUSH, LOAD, STORE, ADD, SUB, MUL, DUP, SWAP, JNZ, JMP, LT, AND, XOR, SHR, DROP, HALT };

/* sum = 0; for (i = n; i != 0; --i) sum += (i * i) ^ (i >> 1) & 255 ... */
static const uint8_t kProgram[] = {
    LOAD, 0, STORE, 1,                 /* i = n */
    PUSH, 0, STORE, 2,                 /* sum = 0 */
    /* 8: loop */
    LOAD, 1, DUP, MUL, LOAD, 1, PUSH, 1, SHR, XOR, PUSH, 255, AND,
    LOAD, 2, ADD, STORE, 2,            /* sum += ((i*i) ^ (i>>1)) & 255 */
    LOAD, 1, PUSH, 1, SUB, DUP, STORE, 1, /* --i */
    JNZ, 8,
    HALT};

/* The program tests i after the loop body, so n must not be 0: the decrement would wrap and the
   loop would run 2^32 times. bench_run passes at least 3000. */
static uint32_t run_vm(uint32_t n) {
  /* There are no bounds checks; kProgram needs at most three stack slots and leaves the stack
     empty at each jump. */
  uint32_t stack[16], vars[4] = {n, 0, 0, 0};
  unsigned sp = 0, pc = 0;
  for (;;) {
    const uint8_t op = kProgram[pc++];
    switch (op) {
      case PUSH: stack[sp++] = kProgram[pc++]; break;
      case LOAD: stack[sp++] = vars[kProgram[pc++]]; break;
      case STORE: vars[kProgram[pc++]] = stack[--sp]; break;
      case ADD: --sp; stack[sp - 1] += stack[sp]; break;
      /* The left operand lies below the top, so LOAD 1, PUSH 1, SUB yields i - 1. */
      case SUB: --sp; stack[sp - 1] -= stack[sp]; break;
      case MUL: --sp; stack[sp - 1] *= stack[sp]; break;
      case DUP: stack[sp] = stack[sp - 1]; ++sp; break;
      case SWAP: { const uint32_t t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; break; }
      /* The target byte is consumed before the test, so that falling through continues after it. */
      case JNZ: { const uint8_t to = kProgram[pc++]; if (stack[--sp]) pc = to; break; }
      case JMP: pc = kProgram[pc]; break;
      case LT: --sp; stack[sp - 1] = stack[sp - 1] < stack[sp]; break;
      case AND: --sp; stack[sp - 1] &= stack[sp]; break;
      case XOR: --sp; stack[sp - 1] ^= stack[sp]; break;
      case SHR: --sp; stack[sp - 1] >>= stack[sp]; break;
      case DROP: --sp; break;
      case HALT: return vars[2];
    }
  }
}

static uint32_t native(uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = n; i != 0; --i) sum += ((i * i) ^ (i >> 1)) & 255;
  return sum;
}

/* Lexer: character classes and a state table. */
enum Class { SPACE, DIGIT, ALPHA, PUNCT, kClasses };
enum State { IDLE, NUMBER, WORD, kStates };
/* Rows are the current state, columns the character class. Digits inside a word keep it a WORD,
   but letters after a number start a new one: "12ab" counts as a number and a word. */
static const uint8_t kNext[kStates][kClasses] = {
    {IDLE, NUMBER, WORD, IDLE}, {IDLE, NUMBER, WORD, IDLE}, {IDLE, WORD, WORD, IDLE}};
static uint8_t char_class[256];
static char text[4096];

static void lex(unsigned counts[4]) {
  unsigned state = IDLE;
  for (unsigned i = 0; i < sizeof text; ++i) {
    const unsigned cls = char_class[(uint8_t)text[i]];
    const unsigned next = kNext[state][cls];
    /* Counts a token when its state is entered, so its length does not matter. */
    if (next != state && next != IDLE) ++counts[next];
    if (cls == PUNCT) ++counts[3];
    state = next;
  }
}

uint32_t bench_run(void) {
  for (unsigned c = 0; c < 256; ++c)
    char_class[c] = c == ' ' || c == '\n' ? SPACE : (c >= '0' && c <= '9') ? DIGIT
                    : ((c | 32) >= 'a' && (c | 32) <= 'z') ? ALPHA : PUNCT;
  static const char kAlphabet[] = "abcdefghij0123456789  \n.,;:()";
  uint32_t sum = 0, rng = 88172645u;
  for (unsigned r = 0; r < REPEAT; ++r) {
    /* Gives n from 3000 to 4023. */
    const uint32_t n = 3000 + (bench_next(&rng) & 1023);
    const uint32_t vm = run_vm(n);
    bench_check(vm == native(n));
    sum = bench_mix(sum, vm);
    /* The size less one keeps the string's terminating zero out of the text. */
    for (unsigned i = 0; i < sizeof text; ++i) text[i] = kAlphabet[bench_next(&rng) % (sizeof kAlphabet - 1)];
    unsigned counts[4] = {0, 0, 0, 0};
    lex(counts);
    for (unsigned k = 1; k < 4; ++k) sum = bench_mix(sum, counts[k]);
  }
  return sum;
}
