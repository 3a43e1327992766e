/* 64-bit and 32-bit integer arithmetic: the run-time library's long
 * division and the core's hardware divide, shifts, multiplies. */
#include <limits.h>
#include <stdint.h>

#include "guest.h"

/* Compares 64-bit and 32-bit integer results with known answers, first from two division tables
   and then from single cases in main. Operands go through OPAQUE, whose volatile read makes the
   compiler do the work at run time; it takes an address, so main copies values into named locals
   first. A failed CHECK only adds to the counters in guest.h and the run goes on, so main's result
   is the number of failures. */
struct DivCase {
  uint64_t a, b, q, r;
};
static const struct DivCase udiv[] = {
    {0, 1, 0, 0},
    {1, 1, 1, 0},
    {UINT64_MAX, 1, UINT64_MAX, 0},
    {UINT64_MAX, UINT64_MAX, 1, 0},
    {UINT64_MAX, 2, 0x7fffffffffffffffULL, 1},
    {0x123456789abcdef0ULL, 0x1000, 0x123456789abcdULL, 0xef0},
    {10000000000000000000ULL, 3, 3333333333333333333ULL, 1},
    {0xffffffff00000000ULL, 0xffffffffULL, 0x100000000ULL, 0},
    {12345678901234ULL, 9876543210ULL, 1249, 9876431944ULL},
};

/* C truncates towards zero and gives the remainder the dividend's sign: -7 / 2 is -3 with -1 left,
   not -4 with 1. INT64_MIN / -1 must stay out of this table, since its quotient does not fit and C
   leaves it undefined. */
struct SDivCase {
  int64_t a, b, q, r;
};
static const struct SDivCase sdiv[] = {
    {-7, 2, -3, -1},
    {7, -2, -3, 1},
    {-7, -2, 3, -1},
    {INT64_MIN, 1, INT64_MIN, 0},
    {INT64_MIN, 2, INT64_MIN / 2, 0},
    {INT64_MAX, -1, -INT64_MAX, 0},
    {-1000000000000LL, 7, -142857142857LL, -1},
};

static uint32_t udiv32(uint32_t a, uint32_t b) { return a / b; }
static int32_t sdiv32(int32_t a, int32_t b) { return a / b; }

int main(void) {
  for (unsigned i = 0; i < sizeof udiv / sizeof udiv[0]; ++i) {
    uint64_t a = udiv[i].a, b = udiv[i].b;
    CHECK(OPAQUE(a) / OPAQUE(b) == udiv[i].q);
    CHECK(OPAQUE(a) % OPAQUE(b) == udiv[i].r);
  }
  for (unsigned i = 0; i < sizeof sdiv / sizeof sdiv[0]; ++i) {
    int64_t a = sdiv[i].a, b = sdiv[i].b;
    CHECK(OPAQUE(a) / OPAQUE(b) == sdiv[i].q);
    CHECK(OPAQUE(a) % OPAQUE(b) == sdiv[i].r);
  }

  /* Hardware UDIV/SDIV, including division by zero (0 on the Cortex-M3
   * while DIV_0_TRP is clear) and the INT_MIN / -1 overflow. */
  uint32_t ua = 0xfffffffe, ub = 7, zero = 0;
  /* 7 * 613566756 is 4294967292, leaving 2. A signed divide would see -2 and give 0. */
  CHECK(udiv32(OPAQUE(ua), OPAQUE(ub)) == 613566756u);
  int32_t sa = -100, sb = 7;
  CHECK(sdiv32(OPAQUE(sa), OPAQUE(sb)) == -14);
#ifdef __arm__
  uint32_t q0;
  /* Assembly, because C leaves a division by zero undefined and the compiler need not emit the
     instruction. */
  __asm__ volatile("udiv %0, %1, %2" : "=r"(q0) : "r"(ua), "r"(OPAQUE(zero)));
  CHECK(q0 == 0);
  int32_t smin = INT_MIN, minus1 = -1, qs;
  /* The true quotient, 2^31, does not fit in 32 bits, so the core returns INT_MIN again. */
  __asm__ volatile("sdiv %0, %1, %2" : "=r"(qs) : "r"(OPAQUE(smin)), "r"(OPAQUE(minus1)));
  CHECK(qs == INT_MIN);
#endif

  /* Multiplies: 32x32->64 (UMULL/SMULL), 64x64, multiply-accumulate. */
  uint32_t m1 = 0xffffffff, m2 = 0xfffffffe;
  /* The cast widens before multiplying; a 32-bit product would keep only the low word, 2. */
  CHECK((uint64_t)OPAQUE(m1) * OPAQUE(m2) == 0xfffffffd00000002ULL);
  int32_t n1 = -123456789, n2 = 987654321;
  CHECK((int64_t)OPAQUE(n1) * OPAQUE(n2) == -121932631112635269LL);
  uint64_t p1 = 0x0123456789abcdefULL, p2 = 0xfedcba9876543210ULL;
  /* The full product needs more than 64 bits; unsigned arithmetic keeps the low 64. */
  CHECK(OPAQUE(p1) * OPAQUE(p2) == 0x2236d88fe5618cf0ULL);
  uint64_t acc = 0x100000000ULL;
  acc += (uint64_t)OPAQUE(m1) * 3u;
  CHECK(acc == 0x3fffffffdULL);

  /* Shifts across the word boundary. */
  uint64_t s = 0x8000000000000001ULL;
  int sh = 7;
  /* The top bit falls off, leaving 1 << 7. The counts 31, 32 and 33 below lie on either side of
     the word size, where bits move wholly into the other half. */
  CHECK((OPAQUE(s) << OPAQUE(sh)) == 0x80ULL);
  sh = 32;
  CHECK((OPAQUE(s) << OPAQUE(sh)) == 0x100000000ULL);
  CHECK((OPAQUE(s) >> OPAQUE(sh)) == 0x80000000ULL);
  sh = 31;
  CHECK((OPAQUE(s) >> OPAQUE(sh)) == 0x100000000ULL);
  sh = 33;
  CHECK((OPAQUE(s) << OPAQUE(sh)) == 0x200000000ULL);
  int64_t neg = -0x100000000LL;
  sh = 4;
  CHECK((OPAQUE(neg) >> OPAQUE(sh)) == -0x10000000LL);
  sh = 40;
  CHECK((OPAQUE(neg) >> OPAQUE(sh)) == -1);

  /* Comparisons of 64-bit values straddling the halves. */
  int64_t lo = 0x7fffffff, hi = 0x80000000LL;
  /* Both high words are 0, so the low words must be compared as unsigned. */
  CHECK(OPAQUE(lo) < OPAQUE(hi));
  CHECK((uint64_t)-1 > (uint64_t)OPAQUE(hi));
  CHECK((int64_t)-1 < OPAQUE(lo));

  /* Saturation and bit counting as the compiler lowers them. */
  uint32_t bits = 0x00f0f000;
  CHECK(__builtin_clz(OPAQUE(bits)) == 8);
  CHECK(__builtin_ctz(OPAQUE(bits)) == 12);
  CHECK(__builtin_popcount(OPAQUE(bits)) == 8);
  CHECK(__builtin_bswap32(0x11223344u + OPAQUE(zero)) == 0x44332211u);
  uint64_t wide = 0x0000000100000000ULL;
  CHECK(__builtin_clzll(OPAQUE(wide)) == 31);

  printf("64-bit: %llu / %llu = %llu\n", (unsigned long long)udiv[6].a, (unsigned long long)udiv[6].b,
         (unsigned long long)udiv[6].q);
  return guest_finish();
}
