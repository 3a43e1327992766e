// Blink: a firmware of its own built on the Varnok peripheral library. It
// toggles PC13 every 250 ms and reports each change on USART1 (TX on PA9,
// 115200 baud, 8N1) by polling; timing comes from SysTick, also by polling.
#include "varnok.h"

namespace {

constexpr uint32_t kBaudRate = 115200;
constexpr uint32_t kHalfPeriodMs = 250;

GPIO_TypeDef* const kLedPort = GPIOC;
constexpr uint16_t kLedPin = GPIO_Pin_13;

void serial_init() {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1 | RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOC, ENABLE);

  GPIO_InitTypeDef pin;
  pin.GPIO_Pin = GPIO_Pin_9;  // USART1 TX
  pin.GPIO_Speed = GPIO_Speed_50MHz;
  pin.GPIO_Mode = GPIO_Mode_AF_PP;
  GPIO_Init(GPIOA, &pin);

  USART_InitTypeDef port;
  USART_StructInit(&port);
  port.USART_BaudRate = kBaudRate;
  port.USART_Mode = USART_Mode_Tx;
  USART_Init(USART1, &port);
  USART_Cmd(USART1, ENABLE);
}

void serial_write(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\n') {
      while (USART_GetFlagStatus(USART1, USART_FLAG_TXE) == RESET) {
      }
      USART_SendData(USART1, '\r');
    }
    while (USART_GetFlagStatus(USART1, USART_FLAG_TXE) == RESET) {
    }
    USART_SendData(USART1, static_cast<uint8_t>(*text));
  }
  // Let the last frame leave before the caller goes on.
  while (USART_GetFlagStatus(USART1, USART_FLAG_TC) == RESET) {
  }
}

void serial_write_number(uint32_t value) {
  char digits[11];
  char* p = digits + sizeof digits;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  serial_write(p);
}

void led_init() {
  GPIO_InitTypeDef pin;
  pin.GPIO_Pin = kLedPin;
  pin.GPIO_Speed = GPIO_Speed_2MHz;
  pin.GPIO_Mode = GPIO_Mode_Out_PP;
  GPIO_Init(kLedPort, &pin);
}

// SysTick counting HCLK / 8 with a 1 ms reload; waits by polling COUNTFLAG.
void tick_init() {
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  SysTick_CLKSourceConfig(SysTick_CLKSource_HCLK_Div8);
  SysTick->LOAD = clocks.HCLK_Frequency / 8 / 1000 - 1;
  SysTick->VAL = 0;
  SysTick->CTRL = SysTick->CTRL | SysTick_CTRL_ENABLE;
}

void wait_ms(uint32_t ms) {
  while (ms != 0) {
    if ((SysTick->CTRL & SysTick_CTRL_COUNTFLAG) != 0) {
      --ms;
    }
  }
}

}  // namespace

int main(void) {
  serial_init();
  led_init();
  tick_init();

  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  serial_write("blink: system clock ");
  serial_write_number(clocks.SYSCLK_Frequency);
  serial_write(" Hz\n");

  for (uint32_t toggles = 1;; ++toggles) {
    const bool was_on = GPIO_ReadOutputDataBit(kLedPort, kLedPin) != Bit_RESET;
    GPIO_WriteBit(kLedPort, kLedPin, was_on ? Bit_RESET : Bit_SET);
    serial_write("blink ");
    serial_write_number(toggles);
    serial_write(was_on ? ": PC13 low\n" : ": PC13 high\n");
    wait_ms(kHalfPeriodMs);
  }
}
