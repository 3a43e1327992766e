/* Double-precision arithmetic through libgcc's soft-float routines: a
   three-body integration, series for pi and e, and conversions. */
#include "suite.h"

#ifndef REPEAT
/* Exercises double addition, multiplication, division and conversion, and checks each part against
   a known property before mixing the results into the checksum. Each round of bench_run rebuilds
   the three bodies, advances them with step(), and then sums the two series, whose results feed
   the conversion loop. */
#define REPEAT 1
#endif

struct Body {
  double x, y, vx, vy, m;
};

static void step(struct Body* b, unsigned n, double dt) {
  for (unsigned i = 0; i < n; ++i) {
    double ax = 0, ay = 0;
    for (unsigned j = 0; j < n; ++j) {
      if (i == j) continue;
      const double dx = b[j].x - b[i].x, dy = b[j].y - b[i].y;
      /* The added 0.01 keeps the divisor above zero even if two bodies meet. */
      const double d2 = dx * dx + dy * dy + 0.01;
      const double f = b[j].m / (d2 * d2);
      ax += f * dx;
      ay += f * dy;
    }
    b[i].vx += ax * dt;
    b[i].vy += ay * dt;
  }
  /* Positions move only after all velocities are updated, so each pair sees equal and opposite
     pulls; the momentum check relies on that. */
  for (unsigned i = 0; i < n; ++i) {
    b[i].x += b[i].vx * dt;
    b[i].y += b[i].vy * dt;
  }
}

static double momentum_x(const struct Body* b, unsigned n) {
  double p = 0;
  for (unsigned i = 0; i < n; ++i) p += b[i].m * b[i].vx;
  return p;
}

/* Folds both halves of the representation together, so a change in any single bit shows. */
static uint32_t bits(double d) {
  union {
    double d;
    uint64_t u;
  } v = {d};
  return (uint32_t)v.u ^ (uint32_t)(v.u >> 32);
}

uint32_t bench_run(void) {
  uint32_t sum = 0;
  for (unsigned r = 0; r < REPEAT; ++r) {
    struct Body b[3] = {{0, 0, 0, 0, 10}, {1, 0, 0, 3, 1}, {-1.5, 0.2, 0, -2.5, 1}};
    /* With the values above this gives -(3 - 2.5) / 10 = -0.05. */
    b[0].vy = -(b[1].m * b[1].vy + b[2].m * b[2].vy) / b[0].m; /* no net momentum */
    for (unsigned s = 0; s < 300; ++s) step(b, 3, 1e-3);
    const double p = momentum_x(b, 3);
    bench_check(p < 1e-9 && p > -1e-9); /* momentum is conserved */
    for (unsigned i = 0; i < 3; ++i) sum = bench_mix(sum, bits(b[i].x) ^ bits(b[i].y));
    double pi = 0;
    /* The alternating series is off by about 1/2000 after 2000 terms, hence the wide bounds below. */
    for (int k = 0; k < 2000; ++k) pi += (k & 1 ? -4.0 : 4.0) / (2 * k + 1);
    bench_check(pi > 3.1410 && pi < 3.1421);
    double e = 1, term = 1;
    /* term holds 1/k! after each division. */
    for (int k = 1; k < 18; ++k) e += (term /= k);
    bench_check(e > 2.718281828 && e < 2.718281829);
    long long whole = 0;
    for (int k = 1; k < 400; ++k) whole += (long long)(e * k * 1000.0) - (int)(pi * k);
    sum = bench_mix(sum, bits(pi) ^ bits(e) ^ (uint32_t)whole);
  }
  return sum;
}
