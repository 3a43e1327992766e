/* USART1's special modes from the firmware's side, for a run with the far
 * end's stimuli: CTS held high from the start and released later
 * (--cts-at), a break on RX (--rx-break-at), then one character (--rx-at).
 * The program sends a break and "ok" under CTS flow control, waits for the
 * LIN break flag and the character, and leaves the character unread, so
 * that RTS ends inactive. It prints whether CTS changed; main returns the
 * number of failed checks. */
#include <stdint.h>

#include "guest.h"

#define REG(address) (*(volatile uint32_t*)(address))
#define RCC_APB2ENR 0x40021018u
#define GPIOA_CRH 0x40010804u
#define USART1_SR 0x40013800u
#define USART1_DR 0x40013804u
#define USART1_BRR 0x40013808u
#define USART1_CR1 0x4001380Cu
#define USART1_CR2 0x40013810u
#define USART1_CR3 0x40013814u

#define SR_FE (1u << 1)
#define SR_RXNE (1u << 5)
#define SR_TC (1u << 6)
#define SR_TXE (1u << 7)
#define SR_LBD (1u << 8)
#define SR_CTS (1u << 9)
#define CR1_SBK (1u << 0)
#define CR1_RE (1u << 2)
#define CR1_TE (1u << 3)
#define CR1_UE (1u << 13)
#define CR2_LINEN (1u << 14)
#define CR3_RTSE (1u << 8)
#define CR3_CTSE (1u << 9)

static void send(char c) {
  while (!(REG(USART1_SR) & SR_TXE)) {
  }
  REG(USART1_DR) = (uint8_t)c;
}

int main(void) {
  REG(RCC_APB2ENR) |= (1u << 2) | (1u << 14); /* IOPA, USART1 */
  /* PA9 TX and PA12 RTS: alternate-function push-pull; PA10 RX and PA11 CTS: floating inputs */
  REG(GPIOA_CRH) = (REG(GPIOA_CRH) & ~0xFFFF0u) | (0xBu << 4) | (0x4u << 8) | (0x4u << 12) | (0xBu << 16);
  REG(USART1_BRR) = 0x45; /* 115200 baud on the 8 MHz reset clock */
  REG(USART1_CR2) = CR2_LINEN;
  REG(USART1_CR3) = CR3_CTSE | CR3_RTSE;
  REG(USART1_CR1) = CR1_UE | CR1_TE | CR1_RE;
  REG(USART1_CR1) |= CR1_SBK;
  while (REG(USART1_CR1) & CR1_SBK) { /* the break waits for CTS */
  }
  const int cts_changed = (REG(USART1_SR) & SR_CTS) != 0;
  send('o');
  send('k');
  while (!(REG(USART1_SR) & SR_TC)) {
  }
  while (!(REG(USART1_SR) & SR_LBD)) {
  }
  const uint32_t sr = REG(USART1_SR);
  const uint32_t zero = REG(USART1_DR);
  CHECK((sr & (SR_FE | SR_RXNE)) == (SR_FE | SR_RXNE));
  CHECK(zero == 0);
  while (!(REG(USART1_SR) & SR_RXNE)) {
  }
  printf("cts changed: %d\n", cts_changed);
  return guest_finish();
}
