/* A program to watch from outside (traces, profiles): known call counts and
 * loop lengths, one PendSV exception, and PC13 driven high and then low.
 * main returns 0 when the handler ran once. */
#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))
#define RCC_APB2ENR 0x40021018u
#define GPIOC_CRH 0x40011004u
#define GPIOC_BSRR 0x40011010u
#define SCB_ICSR 0xE000ED04u

volatile uint32_t sink = 0;
volatile uint32_t pendsv_runs = 0;

/* n iterations */
__attribute__((noinline)) void leaf(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) sink += i;
}

/* 10 calls of leaf(5) */
__attribute__((noinline)) void middle(void) {
  for (int k = 0; k < 10; ++k) leaf(5);
}

void arm_pendsv_isr(void) { ++pendsv_runs; }

int main(void) {
  REG(RCC_APB2ENR) |= 1u << 4;                                    /* IOPCEN */
  REG(GPIOC_CRH) = (REG(GPIOC_CRH) & ~(0xFu << 20)) | (0x2u << 20); /* PC13: output push-pull, 2 MHz */
  REG(GPIOC_BSRR) = 1u << 13;                                     /* PC13 high */
  for (int j = 0; j < 3; ++j) middle();
  REG(SCB_ICSR) = 1u << 28; /* PENDSVSET */
  REG(GPIOC_BSRR) = 1u << (13 + 16); /* PC13 low */
  return pendsv_runs == 1 ? 0 : 1;
}
