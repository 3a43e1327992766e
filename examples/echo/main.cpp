// Echo: receives on a serial port by interrupt and sends each line back.
// The port is USART1 (TX PA9, RX PA10) or, built with ECHO_USART=2, USART2
// (TX PA2, RX PA3); 115200 baud, 8N1. The receive interrupt puts each byte
// into a ring buffer; main takes the bytes out, collects a line until CR or
// LF and sends it back followed by CR LF. Between lines the core sleeps (WFI)
// until the next byte arrives. A byte that arrives while the buffer is full
// is dropped; the hardware's overrun (a byte arriving before the last was
// read) is counted and reported with the next line.
#include "varnok.h"

#ifndef ECHO_USART
#define ECHO_USART 1
#endif

namespace {

constexpr uint32_t kBaudRate = 115200;
constexpr uint32_t kRingSize = 64;   // a power of two
constexpr uint32_t kLineSize = 80;   // longer lines are sent back in pieces

#if ECHO_USART == 2
USART_TypeDef* const kPort = USART2;
constexpr uint16_t kTxPin = GPIO_Pin_2, kRxPin = GPIO_Pin_3;
constexpr uint8_t kIrq = USART2_IRQn;
#else
USART_TypeDef* const kPort = USART1;
constexpr uint16_t kTxPin = GPIO_Pin_9, kRxPin = GPIO_Pin_10;
constexpr uint8_t kIrq = USART1_IRQn;
#endif

volatile uint8_t g_ring[kRingSize] = {};
volatile uint32_t g_head = 0;  // written by the interrupt
volatile uint32_t g_tail = 0;  // written by main
volatile uint32_t g_overruns = 0;

void serial_init() {
#if ECHO_USART == 2
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA, ENABLE);
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART2, ENABLE);
#else
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1 | RCC_APB2Periph_GPIOA, ENABLE);
#endif
  GPIO_InitTypeDef pin;
  pin.GPIO_Pin = kTxPin;
  pin.GPIO_Speed = GPIO_Speed_50MHz;
  pin.GPIO_Mode = GPIO_Mode_AF_PP;
  GPIO_Init(GPIOA, &pin);
  pin.GPIO_Pin = kRxPin;
  pin.GPIO_Mode = GPIO_Mode_IN_FLOATING;
  GPIO_Init(GPIOA, &pin);

  USART_InitTypeDef port;
  USART_StructInit(&port);
  port.USART_BaudRate = kBaudRate;
  port.USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
  USART_Init(kPort, &port);

  NVIC_InitTypeDef irq;
  irq.NVIC_IRQChannel = kIrq;
  irq.NVIC_IRQChannelPreemptionPriority = 1;
  irq.NVIC_IRQChannelSubPriority = 0;
  irq.NVIC_IRQChannelCmd = ENABLE;
  NVIC_Init(&irq);
  USART_ITConfig(kPort, USART_IT_RXNE, ENABLE);
  USART_Cmd(kPort, ENABLE);
}

void send(char c) {
  while (USART_GetFlagStatus(kPort, USART_FLAG_TXE) == RESET) {
  }
  USART_SendData(kPort, static_cast<uint8_t>(c));
}

void send_text(const char* text) {
  for (; *text != '\0'; ++text) send(*text);
}

void send_number(uint32_t value) {
  char digits[11];
  char* p = digits + sizeof digits;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  send_text(p);
}

// The next received byte, or -1 when the ring is empty.
int take() {
  const uint32_t tail = g_tail;
  if (tail == g_head) return -1;
  const uint8_t c = g_ring[tail % kRingSize];
  g_tail = tail + 1;
  return c;
}

void send_line(const char* line, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) send(line[i]);
  send_text("\r\n");
}

}  // namespace

extern "C" {

// Reading SR then DR takes the byte and clears RXNE, and ORE with it.
void USART_IRQ_HANDLER(void) {
  const uint16_t status = static_cast<uint16_t>(kPort->SR);
  const uint8_t c = static_cast<uint8_t>(USART_ReceiveData(kPort));
  if (status & USART_FLAG_ORE) g_overruns = g_overruns + 1;
  const uint32_t head = g_head;
  if (head - g_tail < kRingSize) {
    g_ring[head % kRingSize] = c;
    g_head = head + 1;
  }
}

int main(void) {
  serial_init();
  send_text("echo: type a line\r\n");
  char line[kLineSize];
  uint32_t length = 0;
  uint32_t reported_overruns = 0;
  for (;;) {
    const int c = take();
    if (c < 0) {
      // Sleep until the next byte's interrupt. With interrupts masked, a
      // byte that arrives between the look at the ring and WFI still wakes
      // the core (its interrupt is pending), and is taken once they are unmasked.
      __asm volatile("cpsid i" ::: "memory");
      if (g_tail == g_head) __asm volatile("wfi");
      __asm volatile("cpsie i" ::: "memory");
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (length == 0) continue;  // the LF of a CR LF, or an empty line
      send_line(line, length);
      length = 0;
      if (g_overruns != reported_overruns) {
        reported_overruns = g_overruns;
        send_text("echo: overruns ");
        send_number(reported_overruns);
        send_text("\r\n");
      }
      continue;
    }
    line[length++] = static_cast<char>(c);
    if (length == kLineSize) {
      send_line(line, length);
      length = 0;
    }
  }
}
}
