// A reader too slow for its input, for the overrun tests: USART1 at 115200
// baud, 8N1, polled. It waits for a byte, then lets 10 ms pass before it
// reads the status and data registers, so that the rest of a burst arrives
// while the first byte is still unread. It sends back each byte it reads,
// after '!' when the overrun flag was set.
#include "varnok.h"

namespace {

void serial_init() {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1 | RCC_APB2Periph_GPIOA, ENABLE);
  GPIO_InitTypeDef pin;
  pin.GPIO_Pin = GPIO_Pin_9;  // TX
  pin.GPIO_Speed = GPIO_Speed_50MHz;
  pin.GPIO_Mode = GPIO_Mode_AF_PP;
  GPIO_Init(GPIOA, &pin);
  pin.GPIO_Pin = GPIO_Pin_10;  // RX
  pin.GPIO_Mode = GPIO_Mode_IN_FLOATING;
  GPIO_Init(GPIOA, &pin);

  USART_InitTypeDef port;
  USART_StructInit(&port);
  port.USART_BaudRate = 115200;
  port.USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
  USART_Init(USART1, &port);
  USART_Cmd(USART1, ENABLE);
}

void send(char c) {
  while (USART_GetFlagStatus(USART1, USART_FLAG_TXE) == RESET) {
  }
  USART_SendData(USART1, static_cast<uint8_t>(c));
}

void wait_10ms() {
  SysTick->LOAD = SystemCoreClock / 100 - 1;
  SysTick->VAL = 0;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_ENABLE;
  while ((SysTick->CTRL & SysTick_CTRL_COUNTFLAG) == 0) {
  }
  SysTick->CTRL = 0;
}

}  // namespace

int main(void) {
  serial_init();
  for (const char* text = "slow: ready\r\n"; *text != '\0'; ++text) send(*text);
  for (;;) {
    while (USART_GetFlagStatus(USART1, USART_FLAG_RXNE) == RESET) {
    }
    wait_10ms();
    // Reading SR, then DR, takes the byte and clears RXNE and ORE.
    const uint16_t status = static_cast<uint16_t>(USART1->SR);
    const uint8_t c = static_cast<uint8_t>(USART_ReceiveData(USART1));
    if (status & USART_FLAG_ORE) send('!');
    send(static_cast<char>(c));
  }
}
