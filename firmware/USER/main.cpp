// Varnok tamper demo.
//
// Brings up the serial console on USART1, reports the clock tree, arms the
// backup domain's tamper pin (active low, with interrupt), writes a known
// pattern into the 42 backup data registers, checks it and reports the
// result, then idles. TAMPER_IRQHandler reports every tamper event: the
// hardware clears all backup data registers when the pin fires, so all-zero
// registers mean the event wiped them ("Attack").
//
// Nothing here masks interrupts or takes a lock: the handler prints through
// the same polled console as main, so its line can land inside one of main's
// lines, and it can run between two register accesses of the pattern write
// or check.
#include <stdio.h>

#include "varnok.h"
#include "varnok_bkp.h"
#include "varnok_gpio.h"
#include "varnok_pwr.h"
#include "varnok_rcc.h"
#include "varnok_usart.h"
#include "misc.h"
#include "delay.h"

#define BKP_DR_NUMBER 42

extern "C" {

// Byte offsets of DR1..DR42 in the backup block; DR10 and DR11 are 0x18 apart
// because RTCCR, CR and CSR sit between them. Never written at run time.
uint16_t BKPDataReg[BKP_DR_NUMBER] = {
    BKP_DR1,  BKP_DR2,  BKP_DR3,  BKP_DR4,  BKP_DR5,  BKP_DR6,  BKP_DR7,  BKP_DR8,  BKP_DR9,
    BKP_DR10, BKP_DR11, BKP_DR12, BKP_DR13, BKP_DR14, BKP_DR15, BKP_DR16, BKP_DR17, BKP_DR18,
    BKP_DR19, BKP_DR20, BKP_DR21, BKP_DR22, BKP_DR23, BKP_DR24, BKP_DR25, BKP_DR26, BKP_DR27,
    BKP_DR28, BKP_DR29, BKP_DR30, BKP_DR31, BKP_DR32, BKP_DR33, BKP_DR34, BKP_DR35, BKP_DR36,
    BKP_DR37, BKP_DR38, BKP_DR39, BKP_DR40, BKP_DR41, BKP_DR42};

// The console's port. Every USART access of the console reads it anew.
USART_TypeDef* USART_TEST = USART1;

void WriteToBackupReg(uint16_t FirstBackupData);
uint8_t CheckBackupReg(uint16_t FirstBackupData);
uint32_t IsBackupRegReset(void);
void TAMPER_IRQHandler(void);
void UART_Configuration(uint32_t bound);
int SER_PutChar(int ch);
void NVIC_Configuration(void);

}  // extern "C"

// ---- backup pattern ----------------------------------------------------------

namespace {

// Register k (from 0) holds FirstBackupData + k * 0x5A, cut to 16 bits.
uint16_t pattern_value(uint16_t first, uint32_t index) {
  return static_cast<uint16_t>(first + index * 0x5Au);
}

}  // namespace

extern "C" void WriteToBackupReg(uint16_t FirstBackupData) {
  for (uint32_t index = 0; index < BKP_DR_NUMBER; ++index) {
    BKP_WriteBackupRegister(BKPDataReg[index], pattern_value(FirstBackupData, index));
  }
}

// 0 when all registers hold the pattern, else the 1-based position of the
// first one that does not; the rest are not read.
extern "C" uint8_t CheckBackupReg(uint16_t FirstBackupData) {
  for (uint32_t index = 0; index < BKP_DR_NUMBER; ++index) {
    if (BKP_ReadBackupRegister(BKPDataReg[index]) != pattern_value(FirstBackupData, index)) {
      return static_cast<uint8_t>(index + 1);
    }
  }
  return 0;
}

// 0 when all registers read 0, else the 1-based position of the first one
// that does not.
extern "C" uint32_t IsBackupRegReset(void) {
  for (uint32_t index = 0; index < BKP_DR_NUMBER; ++index) {
    if (BKP_ReadBackupRegister(BKPDataReg[index]) != 0) {
      return index + 1;
    }
  }
  return 0;
}

// Tamper interrupt (IRQ 2). Prints first, with the flags still set, then
// clears them and switches detection off and on to re-arm the pin. An entry
// without the interrupt flag does nothing at all.
extern "C" void TAMPER_IRQHandler(void) {
  if (BKP_GetITStatus() == RESET) {
    return;
  }
  if (IsBackupRegReset() == 0) {
    printf("Backup Tameper Attack\n");
  } else {
    printf("Backup Tameper No Attack\n");
  }
  BKP_ClearITPendingBit();
  BKP_ClearFlag();
  BKP_TamperPinCmd(DISABLE);
  BKP_TamperPinCmd(ENABLE);
}

// ---- serial console ----------------------------------------------------------

// USART1 on PA9 (TX) and PA10 (RX), 8N1, no flow control, at `bound` bit/s.
extern "C" void UART_Configuration(uint32_t bound) {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1, ENABLE);
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA, ENABLE);

  GPIO_InitTypeDef GPIO_InitStructure;
  GPIO_InitStructure.GPIO_Pin = GPIO_Pin_9;
  GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_InitStructure.GPIO_Mode = GPIO_Mode_AF_PP;
  GPIO_Init(GPIOA, &GPIO_InitStructure);
  GPIO_InitStructure.GPIO_Pin = GPIO_Pin_10;
  GPIO_InitStructure.GPIO_Mode = GPIO_Mode_IN_FLOATING;
  GPIO_Init(GPIOA, &GPIO_InitStructure);

  USART_InitTypeDef USART_InitStructure;
  USART_InitStructure.USART_BaudRate = bound;
  USART_InitStructure.USART_WordLength = USART_WordLength_8b;
  USART_InitStructure.USART_StopBits = USART_StopBits_1;
  USART_InitStructure.USART_Parity = USART_Parity_No;
  USART_InitStructure.USART_HardwareFlowControl = USART_HardwareFlowControl_None;
  USART_InitStructure.USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
  USART_Init(USART_TEST, &USART_InitStructure);
  USART_Cmd(USART_TEST, ENABLE);
}

// Waits until the previous frame has left the transmitter completely, then
// starts this one and returns without waiting for it.
extern "C" int SER_PutChar(int ch) {
  while (USART_GetFlagStatus(USART_TEST, USART_FLAG_TC) == RESET) {
  }
  USART_SendData(USART_TEST, static_cast<uint8_t>(ch));
  return ch;
}

// Every stream goes to the console; a line feed goes out as CR LF.
extern "C" int fputc(int c, FILE* f) {
  (void)f;
  if (c == '\n') {
    SER_PutChar('\r');
  }
  return SER_PutChar(c);
}

// picolibc's formatted output writes through stdout's put hook one
// character at a time, as it produces them, with no buffer in between. The
// hook hands each one to fputc unchanged. picolibc only reads the stream
// record (its put never fails, so the error flag is never set), so the
// record stays in flash.
namespace {

int console_put(char c, FILE* stream) { return fputc(static_cast<unsigned char>(c), stream); }

const FILE console_stream = FDEV_SETUP_STREAM(console_put, nullptr, nullptr, _FDEV_SETUP_WRITE);

}  // namespace

FILE* const stdout = const_cast<FILE*>(&console_stream);

// ---- main sequence -----------------------------------------------------------

extern "C" void NVIC_Configuration(void) {
  NVIC_InitTypeDef NVIC_InitStructure;
  NVIC_InitStructure.NVIC_IRQChannel = TAMPER_IRQn;
  NVIC_InitStructure.NVIC_IRQChannelPreemptionPriority = 0;
  NVIC_InitStructure.NVIC_IRQChannelSubPriority = 0;
  NVIC_InitStructure.NVIC_IRQChannelCmd = ENABLE;
  NVIC_Init(&NVIC_InitStructure);
}

namespace {

// Hz to MHz in single precision, widened for printf's %f.
double in_mhz(uint32_t hz) { return static_cast<double>(static_cast<float>(hz) / 1000000.0f); }

}  // namespace

int main(void) {
  RCC_ClocksTypeDef clocks;

  RCC_APB1PeriphClockCmd(RCC_APB1Periph_PWR | RCC_APB1Periph_BKP, ENABLE);
  delay_init();
  UART_Configuration(115200);
  RCC_GetClocksFreq(&clocks);

  printf("\n");
  printf("SYSCLK: %3.1fMhz, HCLK: %3.1fMhz, PCLK1: %3.1fMhz, PCLK2: %3.1fMhz, ADCCLK: %3.1fMhz\n",
         in_mhz(clocks.SYSCLK_Frequency), in_mhz(clocks.HCLK_Frequency),
         in_mhz(clocks.PCLK1_Frequency), in_mhz(clocks.PCLK2_Frequency),
         in_mhz(clocks.ADCCLK_Frequency));
  printf("Backup Temper Test.\n");

  NVIC_Configuration();

  // Detection and its interrupt off while the level is set and the old event
  // flag cleared; then the interrupt on before detection, so the first event
  // after arming is served at once.
  PWR_BackupAccessCmd(ENABLE);
  BKP_TamperPinCmd(DISABLE);
  BKP_ITConfig(DISABLE);
  BKP_TamperPinLevelConfig(BKP_TamperPinLevel_Low);
  BKP_ClearFlag();
  BKP_ITConfig(ENABLE);
  BKP_TamperPinCmd(ENABLE);

  WriteToBackupReg(0xA53C);
  if (CheckBackupReg(0xA53C) == 0) {
    printf("Backup Data Write Success\n");
  } else {
    printf("Backup Data Write Fail\n");
  }

  __LOOP_FOREVER();
}
