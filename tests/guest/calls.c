/* Functions that the host calls through Machine::call; main idles. Nothing
 * in the image calls them: the image is linked without --gc-sections. */
#include <stdint.h>

uint32_t counter = 7;

uint32_t args0(void) { return 0x12345678u; }
uint32_t args1(uint32_t a) { return a * 3u + 1u; }
uint32_t args2(uint32_t a, uint32_t b) { return a - b; }
uint32_t args3(uint32_t a, uint32_t b, uint32_t c) { return a * 100u + b * 10u + c; }
uint32_t args4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return ((a * 31u + b) * 31u + c) * 31u + d; }
uint32_t args5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return (((a * 31u + b) * 31u + c) * 31u + d) * 31u + e;
}
uint32_t args6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
  return ((((a * 31u + b) * 31u + c) * 31u + d) * 31u + e) * 31u + f;
}
uint64_t mul64(uint32_t a, uint32_t b) { return (uint64_t)a * b; }
/* A 64-bit argument takes an even register pair (r2:r3 here). */
uint64_t add64(uint32_t a, uint64_t b) { return a + b; }

struct Record {
  uint32_t word;
  uint16_t half;
  uint8_t byte;
  uint8_t flag;
  uint32_t sum;
};

void fill_record(struct Record* r, uint32_t seed) {
  r->word = seed ^ 0xA5A5A5A5u;
  r->half = (uint16_t)(seed >> 8);
  r->byte = (uint8_t)seed;
  r->flag = 1;
  r->sum = r->word + r->half + r->byte;
}

uint32_t sum_words(const uint32_t* p, uint32_t n) {
  uint32_t s = 0;
  for (uint32_t i = 0; i < n; ++i) s += p[i];
  return s;
}

/* Exactly four data accesses to the record: W32 +0, R32 +4, W16 +8, W8 +10. */
void access_pattern(volatile uint32_t* p) {
  p[0] = 0xA1B2C3D4u;
  const uint32_t x = p[1];
  ((volatile uint16_t*)p)[4] = (uint16_t)x;
  ((volatile uint8_t*)p)[10] = 0x5A;
}

uint32_t bump(void) { return ++counter; }

__attribute__((naked)) uint32_t entry_sp(void) { __asm__ volatile("mov r0, sp\n bx lr"); }

/* Polls a device: waits until word 0 is non-zero, then writes word 1. */
uint32_t wait_flag(volatile uint32_t* device) {
  while (device[0] == 0) {
  }
  device[1] = 0xD0E;
  return device[0];
}

void sleep_wfi(void) { __asm__ volatile("wfi"); }

void spin_forever(void) {
  for (;;) __asm__ volatile("nop");
}

/* A fault whose HardFault vector points nowhere: the core locks up. */
static uint32_t ram_vectors[128] __attribute__((aligned(512)));
void fault_lockup(void) {
  const volatile uint32_t* flash_vectors = (const volatile uint32_t*)0x08000000u;
  for (unsigned i = 0; i < 128; ++i) ram_vectors[i] = flash_vectors[i];
  ram_vectors[3] = 0x30000001u; /* no memory there */
  *(volatile uint32_t*)0xE000ED08u = (uint32_t)ram_vectors;
  __asm__ volatile("dsb\n isb\n udf #0");
}

int main(void) {
  for (;;) {
  }
}
