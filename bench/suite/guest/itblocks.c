/* Conditional code that GCC turns into IT blocks at -O2: clamps, min/max,
   absolute values, saturating arithmetic, a compare-exchange sorting
   network and a subtractive gcd. */
#include "suite.h"

#ifndef REPEAT
#define REPEAT 1
#endif

static inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
static inline int32_t abs32(int32_t v) { return v < 0 ? -v : v; }
/* The sum is formed in 32 bits before it is clamped, so a + b itself must not overflow: 32000 +
   1000 gives 33000, then 32767. */
static inline int32_t sat_add16(int32_t a, int32_t b) { return clamp(a + b, -32768, 32767); }

/* Works on the v in the caller's scope. Both results are computed before either is stored, since
   writing v[a] first would spoil the second comparison. */
#define CMPX(a, b)                 \
  do {                             \
    const int32_t lo = v[a] < v[b] ? v[a] : v[b]; \
    const int32_t hi = v[a] < v[b] ? v[b] : v[a]; \
    v[a] = lo;                     \
    v[b] = hi;                     \
  } while (0)

/* A fixed sequence of 19 compare-exchanges: the same index pairs are visited whatever the data, so
   the order of the steps must stay as written. */
static void sort8(int32_t* v) {
  CMPX(0, 1); CMPX(2, 3); CMPX(4, 5); CMPX(6, 7);
  CMPX(0, 2); CMPX(1, 3); CMPX(4, 6); CMPX(5, 7);
  CMPX(1, 2); CMPX(5, 6); CMPX(0, 4); CMPX(3, 7);
  CMPX(1, 5); CMPX(2, 6);
  CMPX(1, 4); CMPX(3, 6);
  CMPX(2, 4); CMPX(3, 5);
  CMPX(3, 4);
}

/* Both arguments must be nonzero, as subtracting 0 would loop forever. For 12 and 18: (12, 6),
   then (6, 6), giving 6. */
static uint32_t gcd(uint32_t a, uint32_t b) {
  while (a != b) {
    if (a > b)
      a -= b;
    else
      b -= a;
  }
  return a;
}

static int32_t samples[256];

uint32_t bench_run(void) {
  uint32_t sum = 0, rng = 521288629u;
  for (unsigned r = 0; r < REPEAT; ++r) {
    /* Maps the low 16 bits to -32768..32767, so negating in abs32 cannot overflow. */
    for (unsigned i = 0; i < 256; ++i) samples[i] = (int32_t)(bench_next(&rng) & 0xFFFF) - 32768;
    int32_t acc = 0, peak = 0;
    for (unsigned i = 0; i < 256; ++i) {
      acc = sat_add16(acc, samples[i] / 2);
      const int32_t m = abs32(samples[i]);
      peak = m > peak ? m : peak;
      sum = bench_mix(sum, (uint32_t)clamp(samples[i], -1000, 1000));
    }
    sum = bench_mix(sum, (uint32_t)acc ^ (uint32_t)peak);
    for (unsigned i = 0; i + 8 <= 256; i += 8) {
      int32_t v[8];
      for (unsigned k = 0; k < 8; ++k) v[k] = samples[i + k];
      sort8(v);
      for (unsigned k = 1; k < 8; ++k) bench_check(v[k - 1] <= v[k]);
      sum = bench_mix(sum, (uint32_t)(v[0] ^ v[7]));
    }
    for (unsigned k = 0; k < 24; ++k) {
      /* The + 1 gives 1..1024 and keeps zero away from gcd. */
      const uint32_t a = (bench_next(&rng) & 0x3FF) + 1, b = (bench_next(&rng) & 0x3FF) + 1;
      const uint32_t g = gcd(a, b);
      bench_check(a % g == 0 && b % g == 0);
      sum = bench_mix(sum, g);
    }
  }
  return sum;
}
