/* Large straight-line code: 512 add-rotate-xor rounds over eight words,
   written out by the preprocessor into one branch-free body (about 8 KiB of
   code) run once per input word; checked against the same rounds run as a
   loop. */
#include "suite.h"

#ifndef REPEAT
#define REPEAT 1
#endif

enum { kRounds = 512, kCheckEvery = 64 };

#define ROTL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
/* Round i's constant, rotation and the words it touches. */
#define KEY(i) (0x9E3779B9u * (uint32_t)((i) + 1))
#define ROT(i) (((uint32_t)(i) * 7u) % 31u + 1u)
#define ROUND(s, i)                                     \
  do {                                                  \
    (s)[(i) & 7] += (s)[((i) + 1) & 7] ^ KEY(i);        \
    (s)[((i) + 3) & 7] = ROTL((s)[((i) + 3) & 7] ^ (s)[(i) & 7], ROT(i)); \
  } while (0)

/* Each R1 is one round, numbered by __COUNTER__ from kFirst. */
enum { kFirst = __COUNTER__ + 1 };
#define ROUND_AT(c) ROUND(s, (c) - kFirst);
#define R1 ROUND_AT(__COUNTER__)
#define R2 R1 R1
#define R4 R2 R2
#define R8 R4 R4
#define R16 R8 R8
#define R32 R16 R16
#define R64 R32 R32
#define R128 R64 R64
#define R256 R128 R128
#define R512 R256 R256

__attribute__((noinline)) static void rounds_unrolled(uint32_t* restrict out, const uint32_t* in) {
  uint32_t s[8];
  for (unsigned k = 0; k < 8; ++k) s[k] = in[k];
  R512
  for (unsigned k = 0; k < 8; ++k) out[k] = s[k];
}

__attribute__((noinline)) static void rounds_looped(uint32_t* s) {
  for (uint32_t i = 0; i < kRounds; ++i) ROUND(s, i);
}

uint32_t bench_run(void) {
  _Static_assert(__COUNTER__ - kFirst == kRounds, "the written-out body has kRounds rounds");
  uint32_t state[8] = {1, 2, 3, 4, 5, 6, 7, 8}, rng = 88172645u;
  for (unsigned r = 0; r < REPEAT; ++r) {
    state[r & 7] ^= bench_next(&rng);
    uint32_t next[8];
    rounds_unrolled(next, state);
    if (r % kCheckEvery == 0) {
      uint32_t again[8];
      for (unsigned k = 0; k < 8; ++k) again[k] = state[k];
      rounds_looped(again);
      for (unsigned k = 0; k < 8; ++k) bench_check(again[k] == next[k]);
    }
    for (unsigned k = 0; k < 8; ++k) state[k] = next[k];
  }
  uint32_t sum = 0;
  for (unsigned k = 0; k < 8; ++k) sum = bench_mix(sum, state[k]);
  return sum;
}
