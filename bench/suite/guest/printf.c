/* Formatting through the C library's snprintf: records of integers
   (signed, unsigned, 64-bit, padded), hex, characters and strings formatted
   into a buffer, the text folded into the checksum; each record's numbers
   are parsed back from the text and compared. */
#include <stdio.h>
#include <string.h>

#include "suite.h"

#ifndef REPEAT
#define REPEAT 1
#endif

static const char* const kNames[] = {"tamper", "backup", "usart1", "rtc", "flash", "gpioc", "adc", "iwdg"};

/* The decimal number starting at *p (an optional sign, spaces before it skipped). */
static int64_t parse_decimal(const char** p) {
  const char* c = *p;
  while (*c == ' ') ++c;
  const int negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  int64_t v = 0;
  while (*c >= '0' && *c <= '9') v = v * 10 + (*c++ - '0');
  *p = c;
  return negative ? -v : v;
}

static uint32_t parse_hex(const char** p) {
  const char* c = *p;
  uint32_t v = 0;
  for (;; ++c) {
    if (*c >= '0' && *c <= '9') v = v * 16 + (uint32_t)(*c - '0');
    else if (*c >= 'a' && *c <= 'f') v = v * 16 + (uint32_t)(*c - 'a' + 10);
    else break;
  }
  *p = c;
  return v;
}

static char line[128];

uint32_t bench_run(void) {
  uint32_t sum = 0, rng = 1234567u;
  for (unsigned r = 0; r < REPEAT; ++r) {
    const int32_t i = (int32_t)bench_next(&rng) >> (r & 15);
    const uint32_t u = bench_next(&rng) >> (r & 7);
    const int64_t big = (int64_t)(((uint64_t)bench_next(&rng) << 32) | bench_next(&rng)) >> (r & 31);
    const char* name = kNames[r & 7];
    const int n = snprintf(line, sizeof line, "%6u %-8s %11ld %08lx %#x %lld %c|%.3s|%%\n", r, name, (long)i,
                           (unsigned long)u, (unsigned)(u & 0xFFFF), (long long)big, 'A' + (int)(r % 26), name);
    bench_check(n > 0 && (size_t)n == strlen(line));
    for (int k = 0; k < n; ++k) sum = bench_mix(sum, (uint8_t)line[k]);

    const char* p = line;
    bench_check(parse_decimal(&p) == r);
    p += 1 + 8;  /* the name, padded to 8 */
    bench_check(parse_decimal(&p) == i);
    ++p;
    bench_check(parse_hex(&p) == u);
    p += 1;
    if (p[0] == '0' && p[1] == 'x') p += 2; /* "%#x" of zero has no prefix */
    bench_check(parse_hex(&p) == (u & 0xFFFF));
    bench_check(parse_decimal(&p) == big);
    bench_check(strncmp(line + 7, name, strlen(name)) == 0);
  }
  return sum;
}
