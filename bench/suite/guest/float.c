/* Single-precision arithmetic through libgcc's soft-float routines: a
   Mandelbrot set, Newton square roots and a polynomial sine. */
#include "suite.h"

#ifndef REPEAT
/* Runs three single-precision kernels and mixes their exact bit patterns or counts into a
   checksum, so a change in rounding can alter the result. The square roots and the sine are also
   checked against a mathematical property with a tolerance. */
#define REPEAT 1
#endif

static unsigned mandelbrot(float x0, float y0, float step, unsigned w, unsigned h) {
  unsigned total = 0;
  for (unsigned j = 0; j < h; ++j)
    for (unsigned i = 0; i < w; ++i) {
      const float cr = x0 + step * (float)i, ci = y0 + step * (float)j;
      float zr = 0, zi = 0;
      unsigned n = 0;
      /* Points that never escape cost the full 64 iterations. */
      while (n < 64 && zr * zr + zi * zi < 4.0f) {
        /* The new real part waits in t because the next line still needs the old zr. */
        const float t = zr * zr - zi * zi + cr;
        zi = 2.0f * zr * zi + ci;
        zr = t;
        ++n;
      }
      total += n;
    }
  return total;
}

static float newton_sqrt(float x) {
  float g = x > 1.0f ? x / 2.0f : 1.0f;
  /* A large x first has its guess roughly halved each time, then converges fast; the fixed count
     covers bench_run's range, up to about 14,287. */
  for (int k = 0; k < 12; ++k) g = 0.5f * (g + x / g);
  return g;
}

static float poly_sin(float x) {
  const float x2 = x * x;
  /* Nested Taylor series up to x^9; the divisors are 2*3, 4*5, 6*7 and 8*9. */
  return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f))));
}

static uint32_t bits(float f) {
  union {
    float f;
    uint32_t u;
  } v = {f};
  return v.u;
}

uint32_t bench_run(void) {
  uint32_t sum = 0, rng = 1013904223u;
  for (unsigned r = 0; r < REPEAT; ++r) {
    sum = bench_mix(sum, mandelbrot(-2.0f, -1.2f, 0.06f, 40, 40));
    for (int k = 0; k < 200; ++k) {
      const float x = (float)(bench_next(&rng) % 100000) / 7.0f + 1.0f;
      const float s = newton_sqrt(x);
      const float err = s * s - x;
      /* The tolerance grows with x, since rounding errors do too. */
      bench_check(err < x * 1e-5f && err > -x * 1e-5f);
      sum = bench_mix(sum, bits(s));
    }
    float acc = 0;
    for (int k = -100; k <= 100; ++k) acc += poly_sin((float)k / 64.0f);
    bench_check(acc < 1e-3f && acc > -1e-3f); /* an odd function over a symmetric range */
    sum = bench_mix(sum, bits(poly_sin(1.0f)));
  }
  return sum;
}
