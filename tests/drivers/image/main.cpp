// Driver test image: boots like any Varnok firmware (start-up, SystemInit,
// 72 MHz), then idles so that the host tests can call every function of the
// peripheral library by name in the simulator and watch the bus.
#include "varnok.h"

namespace {
using Entry = void (*)();
}  // namespace

#define ENTRY(function) reinterpret_cast<Entry>(&function)

extern "C" {

// Every library function, so that the whole library is linked in and each
// function keeps its symbol.
extern const Entry driver_functions[];
__attribute__((used)) const Entry driver_functions[] = {
    // reset and clock control
    ENTRY(RCC_DeInit), ENTRY(RCC_HSEConfig), ENTRY(RCC_WaitForHSEStartUp), ENTRY(RCC_AdjustHSICalibrationValue),
    ENTRY(RCC_HSICmd), ENTRY(RCC_PLLConfig), ENTRY(RCC_PLLCmd), ENTRY(RCC_SYSCLKConfig), ENTRY(RCC_GetSYSCLKSource),
    ENTRY(RCC_HCLKConfig), ENTRY(RCC_PCLK1Config), ENTRY(RCC_PCLK2Config), ENTRY(RCC_ITConfig),
    ENTRY(RCC_USBCLKConfig), ENTRY(RCC_ADCCLKConfig), ENTRY(RCC_LSEConfig), ENTRY(RCC_LSICmd),
    ENTRY(RCC_RTCCLKConfig), ENTRY(RCC_RTCCLKCmd), ENTRY(RCC_GetClocksFreq), ENTRY(RCC_AHBPeriphClockCmd),
    ENTRY(RCC_APB2PeriphClockCmd), ENTRY(RCC_APB1PeriphClockCmd), ENTRY(RCC_APB2PeriphResetCmd),
    ENTRY(RCC_APB1PeriphResetCmd), ENTRY(RCC_BackupResetCmd), ENTRY(RCC_ClockSecuritySystemCmd),
    ENTRY(RCC_MCOConfig), ENTRY(RCC_GetFlagStatus), ENTRY(RCC_ClearFlag), ENTRY(RCC_GetITStatus),
    ENTRY(RCC_ClearITPendingBit),
    // GPIO and AFIO
    ENTRY(GPIO_DeInit), ENTRY(GPIO_AFIODeInit), ENTRY(GPIO_Init), ENTRY(GPIO_StructInit),
    ENTRY(GPIO_ReadInputDataBit), ENTRY(GPIO_ReadInputData), ENTRY(GPIO_ReadOutputDataBit),
    ENTRY(GPIO_ReadOutputData), ENTRY(GPIO_SetBits), ENTRY(GPIO_ResetBits), ENTRY(GPIO_WriteBit), ENTRY(GPIO_Write),
    ENTRY(GPIO_PinLockConfig), ENTRY(GPIO_EventOutputConfig), ENTRY(GPIO_EventOutputCmd),
    ENTRY(GPIO_PinRemapConfig), ENTRY(GPIO_PinRemapConfigUser), ENTRY(GPIO_EXTILineConfig),
    ENTRY(GPIO_ETH_MediaInterfaceConfig), ENTRY(GPIO_ForcePuPdCmd), ENTRY(GPIO_ForcePullUpConfig),
    ENTRY(GPIO_ForceDropDownConfig),
    // USART
    ENTRY(USART_DeInit), ENTRY(USART_Init), ENTRY(USART_StructInit), ENTRY(USART_ClockInit),
    ENTRY(USART_ClockStructInit), ENTRY(USART_Cmd), ENTRY(USART_ITConfig), ENTRY(USART_DMACmd),
    ENTRY(USART_SetAddress), ENTRY(USART_WakeUpConfig), ENTRY(USART_ReceiverWakeUpCmd),
    ENTRY(USART_LINBreakDetectLengthConfig), ENTRY(USART_LINCmd), ENTRY(USART_SendData), ENTRY(USART_ReceiveData),
    ENTRY(USART_SendBreak), ENTRY(USART_SetGuardTime), ENTRY(USART_SetPrescaler), ENTRY(USART_SmartCardCmd),
    ENTRY(USART_SmartCardNACKCmd), ENTRY(USART_HalfDuplexCmd), ENTRY(USART_OverSampling8Cmd),
    ENTRY(USART_OneBitMethodCmd), ENTRY(USART_IrDAConfig), ENTRY(USART_IrDACmd), ENTRY(USART_GetFlagStatus),
    ENTRY(USART_ClearFlag), ENTRY(USART_GetITStatus), ENTRY(USART_ClearITPendingBit),
    // backup domain
    ENTRY(BKP_DeInit), ENTRY(BKP_TamperPinLevelConfig), ENTRY(BKP_TamperPinCmd), ENTRY(BKP_ITConfig),
    ENTRY(BKP_RTCOutputConfig), ENTRY(BKP_SetRTCCalibrationValue), ENTRY(BKP_WriteBackupRegister),
    ENTRY(BKP_ReadBackupRegister), ENTRY(BKP_GetFlagStatus), ENTRY(BKP_ClearFlag), ENTRY(BKP_GetITStatus),
    ENTRY(BKP_ClearITPendingBit),
    // power control
    ENTRY(PWR_DeInit), ENTRY(PWR_BackupAccessCmd), ENTRY(PWR_PVDCmd), ENTRY(PWR_PVDLevelConfig),
    ENTRY(PWR_WakeUpPinCmd), ENTRY(PWR_EnterSTOPMode), ENTRY(PWR_EnterSTANDBYMode), ENTRY(PWR_GetFlagStatus),
    ENTRY(PWR_ClearFlag),
    // core helpers
    ENTRY(NVIC_PriorityGroupConfig), ENTRY(NVIC_Init), ENTRY(NVIC_SetVectorTable), ENTRY(NVIC_SystemLPConfig),
    ENTRY(SysTick_CLKSourceConfig),
};

// Tamper interrupts taken since start-up (the wake-up source of the
// low-power tests).
volatile uint32_t tamper_interrupts = 0;

// Acknowledges the event and disarms the pin, so that a pin still held at its
// active level does not fire again.
void TAMPER_IRQHandler(void) {
  tamper_interrupts = tamper_interrupts + 1;
  BKP_TamperPinCmd(DISABLE);
  BKP_ClearITPendingBit();
  BKP_ClearFlag();
}

// A function for the idle loop to call once (set by a test through the
// debugger): for calls that do not come back to their caller the usual way,
// such as entering STANDBY, which ends in a reset.
volatile Entry idle_call = nullptr;

}  // extern "C"

int main(void) {
  // Keep the table referenced from code, so that section garbage collection
  // cannot drop it.
  __asm__ volatile("" : : "r"(driver_functions) : "memory");
  for (;;) {
    const Entry function = idle_call;
    if (function != nullptr) {
      idle_call = nullptr;
      function();
    }
  }
}
