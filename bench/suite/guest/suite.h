/* The benchmark suite's guest programs: each defines bench_run(), which
   does its work and returns a checksum of its results, and calls
   bench_check() on results it can verify by other means. The start-up
   (suite.c) prints "checksum XXXXXXXX" through semihosting and exits with
   status 0, or 1 after a failed check, so that a run on any board (the
   Varnok, QEMU's mps2-an385) can be compared by its output. */
#ifndef SUITE_H
#define SUITE_H

#include <stdint.h>

uint32_t bench_run(void);
void bench_check(int ok);

/* A pseudo-random sequence every program seeds itself. */
static inline uint32_t bench_next(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return *state = x;
}

static inline uint32_t bench_mix(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u; }

#endif
