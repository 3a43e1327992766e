/* Integer work: a sieve of Eratosthenes, an integer matrix product checked
   by associativity, and 64-bit multiply-accumulate hashing. */
#include "suite.h"

#ifndef REPEAT
/* Runs a sieve, matrix products and a 64-bit hash, and mixes their results into one checksum. The
   sieve is checked by its prime count, and the product ab by applying it to a vector and comparing
   with b and then a applied in turn. The hash comes last in each round and is seeded with the
   checksum so far. */
#define REPEAT 1
#endif

enum { kSieve = 32768, kN = 20 };
static uint8_t composite[kSieve];
static int32_t a[kN][kN], b[kN][kN], ab[kN][kN];

static unsigned sieve(void) {
  for (unsigned i = 0; i < kSieve; ++i) composite[i] = 0;
  unsigned count = 0;
  for (unsigned i = 2; i < kSieve; ++i) {
    if (composite[i]) continue;
    ++count;
    /* Smaller multiples of i have a smaller prime factor and are already marked. The largest
       square, 32767 * 32767, still fits in 32 bits. */
    for (unsigned j = i * i; j < kSieve; j += i) composite[j] = 1;
  }
  return count;
}

static void matmul(int32_t (*x)[kN], int32_t (*y)[kN], int32_t (*out)[kN]) {
  for (unsigned i = 0; i < kN; ++i)
    for (unsigned j = 0; j < kN; ++j) {
      int32_t s = 0;
      for (unsigned k = 0; k < kN; ++k) s += x[i][k] * y[k][j];
      out[i][j] = s;
    }
}

static void matvec(int32_t (*x)[kN], const int32_t* v, int32_t* out) {
  for (unsigned i = 0; i < kN; ++i) {
    int32_t s = 0;
    for (unsigned k = 0; k < kN; ++k) s += x[i][k] * v[k];
    out[i] = s;
  }
}

static uint32_t hash64(uint32_t seed, unsigned n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ seed;
  for (unsigned i = 0; i < n; ++i) {
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    /* The cast makes the product 64 bits wide, while seed + i wraps at 32 bits. */
    h += (uint64_t)(seed + i) * 0x94D049BBu;
  }
  return (uint32_t)(h ^ (h >> 32));
}

uint32_t bench_run(void) {
  uint32_t sum = 0, rng = 2463534242u;
  for (unsigned r = 0; r < REPEAT; ++r) {
    const unsigned primes = sieve();
    bench_check(primes == 3512); /* primes below 32768 */
    sum = bench_mix(sum, primes);
    for (unsigned i = 0; i < kN; ++i)
      for (unsigned j = 0; j < kN; ++j) {
        /* Entries lie between -100 and 100, so an element of ab stays within 20 * 10,000 = 200,000
           and, with vector entries up to 8, abv within 32,000,000: no signed overflow. */
        a[i][j] = (int32_t)(bench_next(&rng) % 201) - 100;
        b[i][j] = (int32_t)(bench_next(&rng) % 201) - 100;
      }
    matmul(a, b, ab);
    int32_t v[kN], bv[kN], abv[kN], a_bv[kN];
    for (unsigned i = 0; i < kN; ++i) v[i] = (int32_t)(bench_next(&rng) % 17) - 8;
    matvec(ab, v, abv);
    matvec(b, v, bv);
    matvec(a, bv, a_bv);
    for (unsigned i = 0; i < kN; ++i) {
      bench_check(abv[i] == a_bv[i]); /* (AB)v = A(Bv) */
      sum = bench_mix(sum, (uint32_t)abv[i]);
    }
    sum = bench_mix(sum, hash64(sum, 4000));
  }
  return sum;
}
