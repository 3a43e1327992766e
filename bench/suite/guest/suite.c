/* Start-up of the suite's guest programs: vector table, .data and .bss,
   the run, the result through semihosting. No C library: the few routines
   GCC may call on its own (memcpy, memset) are here. */
#include <stddef.h>

#include "suite.h"

extern uint32_t _stack_top, _data_load, _data_start, _data_end, _bss_start, _bss_end;
void Reset_Handler(void);
static void Default_Handler(void) {
  for (;;) {
  }
}

/* Any exception is a fault of the program: it parks, and the run's bound ends it. */
__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {
    [0] = (void (*)(void))&_stack_top, [1] = Reset_Handler, [2 ... 15] = Default_Handler};

/* Kept as loops: GCC would otherwise turn these bodies into calls to themselves. */
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* dst, const void* src, size_t n) {
  uint8_t* d = dst;
  const uint8_t* s = src;
  while (n--) *d++ = *s++;
  return dst;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* dst, int c, size_t n) {
  uint8_t* d = dst;
  while (n--) *d++ = (uint8_t)c;
  return dst;
}

static uint32_t semihost(uint32_t op, const void* arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt #0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

static int failed;
void bench_check(int ok) {
  if (!ok) failed = 1;
}

void Reset_Handler(void) {
  for (uint32_t *s = &_data_load, *d = &_data_start; d < &_data_end;) *d++ = *s++;
  for (uint32_t* d = &_bss_start; d < &_bss_end;) *d++ = 0;
  const uint32_t sum = bench_run();
  static const char kHex[] = "0123456789abcdef";
  char line[] = "checksum 00000000\n";
  for (int i = 0; i < 8; ++i) line[9 + i] = kHex[(sum >> (28 - 4 * i)) & 0xF];
  semihost(0x04, line); /* SYS_WRITE0 */
  static volatile uint32_t block[2];
  block[0] = 0x20026; /* ADP_Stopped_ApplicationExit */
  block[1] = failed;
  semihost(0x20, (const void*)block); /* SYS_EXIT_EXTENDED */
  for (;;) {
  }
}
