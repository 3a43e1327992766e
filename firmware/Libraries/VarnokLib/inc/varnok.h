/*
 * varnok.h - device header of the Varnok microcontroller.
 *
 * The one description of the chip that the drivers, the start-up code and the
 * application compile against: build configuration, interrupt numbers, the
 * address map, one structure per register block with every register at its
 * hardware offset and width, the peripheral handles, the register field
 * constants and the peripheral bit-band alias rule. Declarations only.
 *
 * Every register member is volatile. A 16-bit register followed by a 16-bit
 * reserved member occupies one 32-bit word and is reached with 16-bit
 * accesses. The layout checks near the end of this file pin every stated
 * offset and size at compile time.
 *
 * This is a C++ header (the shared enumerations have a fixed one-byte
 * underlying type); all functions the library declares have C linkage.
 */
#ifndef VARNOK_H
#define VARNOK_H

/* ---- build configuration ----------------------------------------------------- */
#define HSE_VALUE ((uint32_t)8000000)            /* external crystal, Hz */
/* Crystal and internal oscillator have the same nominal frequency, so falling back from one to the
   other leaves an undivided 8 MHz SYSCLK unchanged. The PLL input does differ:
   RCC_CFGR_PLLSRC_HSI_Div2 feeds it 4 MHz, where the undivided crystal feeds it 8 MHz, so the same
   multiplier gives half the output. */
#define HSI_VALUE ((uint32_t)8000000)            /* internal RC oscillator, Hz */
/* This is a count of loop passes, 0x0F00 = 3840, and not a time. How long it lasts depends on the
   clock the core runs from and on how the polling loop is compiled. The cast limits a replacement
   value to 65535. */
#define HSE_STARTUP_TIMEOUT ((uint16_t)0x0F00)   /* polls of HSERDY before giving up */

/* Older names of the three above. */
#define HSEStartUp_TimeOut HSE_STARTUP_TIMEOUT
/* This alias expands to HSE_VALUE, so a board with another crystal needs the change in one place.
   The value carries a cast to uint32_t, which means that neither name can be tested in a
   preprocessor #if. */
#define HSE_Value HSE_VALUE
#define HSI_Value HSI_VALUE

/* This and the next two settings stand ahead of the core_cm3.h include because CMSIS core headers
   look at these names while they are being preprocessed. Moved below the include, they would come
   too late to influence it. */
#define __MPU_PRESENT 1          /* the core has an MPU; nothing here uses it */
/* Three bits give eight distinct levels, and the bytes that can be stored are 0x00, 0x20, 0x40 and
   so on up to 0xE0. A computed byte of 0x50 is therefore kept as 0x40, the same level as 0x40
   itself. CMSIS code shifts a priority left by 8 - 3 = 5, so level 5 becomes 0xA0. */
#define __NVIC_PRIO_BITS 3       /* priority bits implemented per byte (7:5) */
/* With 0, the CMSIS core header supplies its own SysTick_Config. A value of 1 would tell it that
   the device header brings a replacement, which this one does not. */
#define __Vendor_SysTickConfig 0 /* no device-specific SysTick set-up */

/* The four parts are packed with plain int shifts, most significant part first. A main number of
   0x80 or more would reach the sign bit of the 32-bit word, so it has to stay at 0x7F or below. */
#define __VARNOK_STDPERIPH_VERSION_MAIN (0x03) /* bits 31:24 */
#define __VARNOK_STDPERIPH_VERSION_SUB1 (0x05) /* bits 23:16 */
#define __VARNOK_STDPERIPH_VERSION_SUB2 (0x00) /* bits 15:8 */
#define __VARNOK_STDPERIPH_VERSION_RC (0x00)   /* bits 7:0 */
/* Because the main number sits in the top byte, two packed versions compare in release order:
   3.5.0 packs to 0x03050000, which is greater than 0x0304FFFF. The expression has no casts, so
   unlike the clock values above it can be used in an #if. */
#define __VARNOK_STDPERIPH_VERSION                                                  \
    ((__VARNOK_STDPERIPH_VERSION_MAIN << 24) | (__VARNOK_STDPERIPH_VERSION_SUB1 << 16) | \
     (__VARNOK_STDPERIPH_VERSION_SUB2 << 8) | (__VARNOK_STDPERIPH_VERSION_RC))

#include "core_cm3.h"
#include "system_varnok.h"
#include <stdint.h>

#include <stddef.h>

/* ---- short integer names --------------------------------------------------------- */
typedef int32_t s32;
typedef int16_t s16;
/* This rests on int8_t and not on plain char, because char is unsigned by default on Arm. A
   negative value kept in a plain char would read back as a large positive one. */
typedef int8_t s8;

/* The c in the middle of a name adds const. These three and their unsigned counterparts suit
   tables that can stay in flash, as no code may store to them through this type. */
typedef const int32_t sc32;
typedef const int16_t sc16;
typedef const int8_t sc8;

/* The leading v adds volatile, which makes the compiler perform each access as written. It does
   not make a read-modify-write indivisible, so data shared with an interrupt handler may still
   need protection around a compound update. */
typedef volatile int32_t vs32;
typedef volatile int16_t vs16;
typedef volatile int8_t vs8;

/* Volatile and const together describe a value that the program may not store to but that can
   change by itself, such as a status register. The compiler has to reload it on each read,
   although it is const here. */
typedef volatile const int32_t vsc32;
typedef volatile const int16_t vsc16;
typedef volatile const int8_t vsc8;

typedef uint32_t u32;
typedef uint16_t u16;
typedef uint8_t u8;

typedef const uint32_t uc32;
typedef const uint16_t uc16;
typedef const uint8_t uc8;

typedef volatile uint32_t vu32;
typedef volatile uint16_t vu16;
typedef volatile uint8_t vu8;

typedef volatile const uint32_t vuc32;
typedef volatile const uint16_t vuc16;
typedef volatile const uint8_t vuc8;

/* ---- shared enumerations (one byte each: they sit inside init records) ------------ */
enum FlagStatus : uint8_t { RESET = 0, SET = 1 };
/* This is a second name for the same type and not a new one. Flag and interrupt status values can
   be mixed freely, and two functions cannot be overloaded on the difference between them. */
typedef FlagStatus ITStatus;

/* The values are exactly 0 and 1, which is what a bit-band alias word takes, so a driver can widen
   a FunctionalState to 32 bits and store it there without a branch. One byte per value also keeps
   NVIC_InitTypeDef at four bytes, with no padding. */
enum FunctionalState : uint8_t { DISABLE = 0, ENABLE = 1 };
/* The argument is evaluated a second time when the first comparison fails, so an expression with
   side effects must not be passed. The check matters for values that were cast from an integer,
   since a byte can hold numbers other than 0 and 1. */
#define IS_FUNCTIONAL_STATE(STATE) (((STATE) == DISABLE) || ((STATE) == ENABLE))

/* ERROR is 0, so a result used directly as a condition is true on success. The enumerators of
   these types are unscoped: short names such as ERROR, SET and RESET occupy the global namespace
   of every source that includes this header, and a macro of the same name would break the
   declarations. */
enum ErrorStatus : uint8_t { ERROR = 0, SUCCESS = 1 };

/* ---- interrupt numbers ---------------------------------------------------------------
 * Vector word 16 + n serves IRQ n; the system exceptions count down from -1.
 * HardFault has no number; 60..67 are not used. */
typedef enum IRQn : int8_t {
    /* Adding 16 gives the vector word: -14 + 16 = word 2, byte offset 8 in the table. The signed
       one-byte type covers -128 to 127, enough for the range used here. The channel field of
       NVIC_InitTypeDef is unsigned, so the negative numbers do not fit there; -1 would turn into
       255. */
    NonMaskableInt_IRQn = -14,
    /* The step from -14 to -12 leaves out -13, which is vector word 3, the place of HardFault. */
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    /* The numbers jump from -10 to -5 because the core reserves vector words 7 to 10. The gap at
       -3 is word 13, reserved in the same way. A vector table has to hold a filler word in each of
       these places, or the later handlers move to wrong slots. */
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    /* The device interrupts begin here at vector word 16, byte offset 0x40. From 0 upward the
       number also selects the enable bit: word n / 32 of the NVIC set-enable registers and bit n %
       32 in it. These values are fixed by the wiring of the chip, so an entry cannot be renumbered
       to close a gap. */
    WWDG_IRQn = 0,
    PVD_IRQn = 1,
    TAMPER_IRQn = 2,
    RTC_IRQn = 3,
    FLASH_IRQn = 4,
    RCC_IRQn = 5,
    EXTI0_IRQn = 6,
    EXTI1_IRQn = 7,
    EXTI2_IRQn = 8,
    EXTI3_IRQn = 9,
    EXTI4_IRQn = 10,
    DMA1_Channel1_IRQn = 11,
    DMA1_Channel2_IRQn = 12,
    DMA1_Channel3_IRQn = 13,
    DMA1_Channel4_IRQn = 14,
    DMA1_Channel5_IRQn = 15,
    DMA1_Channel6_IRQn = 16,
    DMA1_Channel7_IRQn = 17,
    /* Both converters raise this one number, so its handler has to read the status register of
       each to learn which one asked for service. ADC3 has a number of its own. */
    ADC1_2_IRQn = 18,
    USB_HP_CAN1_TX_IRQn = 19,
    USB_LP_CAN1_RX0_IRQn = 20,
    CAN1_RX1_IRQn = 21,
    CAN1_SCE_IRQn = 22,
    EXTI9_5_IRQn = 23,
    /* Here and in the next two entries a TIM1 event shares its number with a whole other timer.
       Enabling the channel for one of them also lets the other through if its own interrupt enable
       is set, so the handler must check the flags of both. */
    TIM1_BRK_TIM9_IRQn = 24,
    TIM1_UP_TIM10_IRQn = 25,
    TIM1_TRG_COM_TIM11_IRQn = 26,
    TIM1_CC_IRQn = 27,
    TIM2_IRQn = 28,
    TIM3_IRQn = 29,
    TIM4_IRQn = 30,
    I2C1_EV_IRQn = 31,
    I2C1_ER_IRQn = 32,
    I2C2_EV_IRQn = 33,
    I2C2_ER_IRQn = 34,
    SPI1_IRQn = 35,
    SPI2_IRQn = 36,
    USART1_IRQn = 37,
    USART2_IRQn = 38,
    USART3_IRQn = 39,
    EXTI15_10_IRQn = 40,
    RTCAlarm_IRQn = 41,
    USBWakeUp_IRQn = 42,
    TIM8_BRK_TIM12_IRQn = 43,
    TIM8_UP_TIM13_IRQn = 44,
    TIM8_TRG_COM_TIM14_IRQn = 45,
    TIM8_CC_IRQn = 46,
    ADC3_IRQn = 47,
    FSMC_IRQn = 48,
    SDIO_IRQn = 49,
    TIM5_IRQn = 50,
    SPI3_IRQn = 51,
    UART4_IRQn = 52,
    UART5_IRQn = 53,
    TIM6_IRQn = 54,
    TIM7_IRQn = 55,
    DMA2_Channel1_IRQn = 56,
    DMA2_Channel2_IRQn = 57,
    DMA2_Channel3_IRQn = 58,
    /* DMA2 channels 4 and 5 share one number, unlike the channels before them. A handler tells
       them apart by their flags in the DMA2 interrupt status register. */
    DMA2_Channel4_5_IRQn = 59,
    /* The number skips from 59 to 68, yet the vector table still needs words for the unused
       numbers in between. This one is vector word 16 + 68 = 84, and its enable bit is bit 4 of the
       third set-enable word, since 68 = 2 * 32 + 4. */
    SYMC_IRQn = 68,
    TRNG_IRQn = 69, /* its handler is RNG_IRQHandler */
    /* The highest number decides the length of the vector table: word 16 + 70 = 86 is the last, so
       a full table has 87 words, or 348 bytes. A copy placed in RAM has to reserve that much. */
    SENSOR_IRQn = 70,
} IRQn_Type;

/* ---- register blocks -------------------------------------------------------------- */

/* Reset and clock control. */
typedef struct {
    __IO uint32_t CR;       /* 0x00 clock control */
    __IO uint32_t CFGR;     /* 0x04 clock configuration */
    __IO uint32_t CIR;      /* 0x08 clock interrupt */
    /* APB2 comes before APB1 in the reset pair, and again in the enable pair at 0x18 and 0x1C. The
       registers have the same type, so the compiler cannot notice a bit meant for one bus written
       to the other. It would reset or clock a different peripheral. */
    __IO uint32_t APB2RSTR; /* 0x0C APB2 peripheral reset */
    __IO uint32_t APB1RSTR; /* 0x10 APB1 peripheral reset */
    __IO uint32_t AHBENR;   /* 0x14 AHB peripheral clock enable */
    __IO uint32_t APB2ENR;  /* 0x18 APB2 peripheral clock enable */
    __IO uint32_t APB1ENR;  /* 0x1C APB1 peripheral clock enable */
    /* This register belongs to the backup domain, whose write access is opened with PWR_CR_DBP. A
       store made while that bit is clear has no effect and raises no error, so the PWR clock and
       DBP come first. */
    __IO uint32_t BDCR;     /* 0x20 backup domain control */
    __IO uint32_t CSR;      /* 0x24 control and status */
    /* Two words of padding bring the next member from 0x28 to 0x30. If a register inside a
       reserved run gets a name later, the array has to shrink by the same number of words, or
       everything behind it moves. */
    uint32_t RCC_RSVD1[2];  /* 0x28..0x2F */
    __IO uint32_t RCC_MCO_VAL; /* 0x30 clock-output divider setting */
    /* The length follows from the addresses on both sides: (0xF0 - 0x34) / 4 = 47 words. */
    uint32_t RCC_RSVD2[47]; /* 0x34..0xEF */
    __IO uint32_t RCC_SYSCFG_CONFIG; /* 0xF0 system configuration word */
} RCC_TypeDef;

/* Flash interface. */
typedef struct {
    /* The wait states held here must match the core clock. When the clock is raised, this register
       has to be written first, since flash read too fast returns wrong instructions; when it is
       lowered, the clock change comes first. */
    __IO uint32_t ACR;     /* 0x00 access control */
    __IO uint32_t KEYR;    /* 0x04 */
    __IO uint32_t OPTKEYR; /* 0x08 */
    __IO uint32_t SR;      /* 0x0C */
    __IO uint32_t CR;      /* 0x10 */
    __IO uint32_t AR;      /* 0x14 */
    __IO uint32_t RESERVED; /* 0x18 */
    __IO uint32_t OBR;     /* 0x1C */
    __IO uint32_t WRPR;    /* 0x20 */
    /* The eight reserved words end at 0x24 + 0x20 = 0x44, where a second group of registers
       begins. KEYR2, SR2, CR2 and AR2 each sit 0x40 above the register of the same name without
       the 2, for example SR at 0x0C and SR2 at 0x4C. */
    uint32_t RESERVED1[8]; /* 0x24..0x43 */
    __IO uint32_t KEYR2;   /* 0x44 */
    /* This word is the place 0x40 above OPTKEYR. The second group has no option key register, but
       the space has to stay so that SR2 lands on 0x4C. */
    uint32_t RESERVED2;    /* 0x48 */
    __IO uint32_t SR2;     /* 0x4C */
    __IO uint32_t CR2;     /* 0x50 */
    __IO uint32_t AR2;     /* 0x54 */
} FLASH_TypeDef;

/* One I/O port. */
typedef struct {
    /* Each pin takes four bits, so pin n is configured at bit 4 * n here and pin n of the upper
       half at bit 4 * (n - 8) of CRH. Changing one pin means rewriting the register with the seven
       others preserved. */
    __IO uint32_t CRL;      /* 0x00 configuration, pins 0..7 */
    __IO uint32_t CRH;      /* 0x04 configuration, pins 8..15 */
    __IO uint32_t IDR;      /* 0x08 input data */
    __IO uint32_t ODR;      /* 0x0C output data */
    /* A store here changes just the pins whose bits are 1, in one bus write. That lets an
       interrupt handler and the main code drive different pins of the same port without locking,
       which a read-modify-write of ODR would not allow. A plain assignment is the right form, as
       there is nothing to read back. */
    __IO uint32_t BSRR;     /* 0x10 bit set/reset (write only) */
    __IO uint32_t BRR;      /* 0x14 bit reset (write only) */
    __IO uint32_t LCKR;     /* 0x18 configuration lock */
    /* Five reserved words fill 0x1C to 0x2F and put the pull control at 0x30. */
    uint32_t GPIO_RSVD1[5]; /* 0x1C..0x2F */
    __IO uint32_t PUPDEN;   /* 0x30 forced pull-up (15:0) / pull-down (31:16) */
    __IO uint32_t PUPDLOCK; /* 0x34 enable word of the forced pull function */
} GPIO_TypeDef;

/* Alternate-function I/O. */
typedef struct {
    __IO uint32_t EVCR;      /* 0x00 event control */
    __IO uint32_t MAPR;      /* 0x04 remap */
    __IO uint32_t EXTICR[4]; /* 0x08..0x17 external interrupt line sources */
    uint32_t RESERVED0;      /* 0x18 */
    __IO uint32_t MAPR2;     /* 0x1C second remap */
} AFIO_TypeDef;

/* Serial port (USART1..3, UART4..5): 16-bit registers, one per word. */
typedef struct {
    /* The status and data registers work together: on this type of serial port, reading SR and
       then DR clears the receive error flags. Code that inspects the errors has to keep the value
       it read, because a second look at SR after DR no longer shows them. */
    __IO uint16_t SR;   /* 0x00 status */
    /* The unnamed upper half of the word is declared so that the next register starts at a
       multiple of 4. Without these halves the 16-bit members would pack together and DR would land
       at 0x02. */
    uint16_t RESERVED0;
    __IO uint16_t DR;   /* 0x04 data */
    uint16_t RESERVED1;
    __IO uint16_t BRR;  /* 0x08 baud rate */
    uint16_t RESERVED2;
    __IO uint16_t CR1;  /* 0x0C control 1 */
    uint16_t RESERVED3;
    __IO uint16_t CR2;  /* 0x10 control 2 */
    uint16_t RESERVED4;
    __IO uint16_t CR3;  /* 0x14 control 3 */
    uint16_t RESERVED5;
    __IO uint16_t GTPR; /* 0x18 guard time and prescaler */
    uint16_t RESERVED6;
} USART_TypeDef;

/* Backup registers. DR1..DR10 and DR11..DR42 are two runs with the control
 * registers between them. */
typedef struct {
    /* The empty first word gives the first run a simple rule: DRn sits at 4 * n for n from 1 to
       10, for instance DR10 at 0x28. The second run follows 0x40 + 4 * (n - 11) for n from 11 to
       42, which puts DR42 at 0xBC. Code that indexes the registers by number has to treat the two
       runs separately. */
    __IO uint32_t RESERVED0; /* 0x00 */
    __IO uint16_t DR1; /* 0x04 */
    uint16_t RESERVED1;
    __IO uint16_t DR2; /* 0x08 */
    uint16_t RESERVED2;
    __IO uint16_t DR3; /* 0x0C */
    uint16_t RESERVED3;
    __IO uint16_t DR4; /* 0x10 */
    uint16_t RESERVED4;
    __IO uint16_t DR5; /* 0x14 */
    uint16_t RESERVED5;
    __IO uint16_t DR6; /* 0x18 */
    uint16_t RESERVED6;
    __IO uint16_t DR7; /* 0x1C */
    uint16_t RESERVED7;
    __IO uint16_t DR8; /* 0x20 */
    uint16_t RESERVED8;
    __IO uint16_t DR9; /* 0x24 */
    uint16_t RESERVED9;
    __IO uint16_t DR10; /* 0x28 */
    uint16_t RESERVED10;
    __IO uint16_t RTCCR; /* 0x2C RTC clock calibration */
    uint16_t RESERVED11;
    __IO uint16_t CR; /* 0x30 tamper pin control */
    uint16_t RESERVED12;
    __IO uint16_t CSR; /* 0x34 tamper control and status */
    /* This filler is five halfwords and not one, since it covers the upper half of the CSR word
       and two whole words after it: 0x36 + 10 = 0x40. It is the break between the two runs of data
       registers. */
    uint16_t RESERVED13[5]; /* 0x36..0x3F */
    __IO uint16_t DR11; /* 0x40 */
    uint16_t RESERVED14;
    __IO uint16_t DR12; /* 0x44 */
    uint16_t RESERVED15;
    __IO uint16_t DR13; /* 0x48 */
    uint16_t RESERVED16;
    __IO uint16_t DR14; /* 0x4C */
    uint16_t RESERVED17;
    __IO uint16_t DR15; /* 0x50 */
    uint16_t RESERVED18;
    __IO uint16_t DR16; /* 0x54 */
    uint16_t RESERVED19;
    __IO uint16_t DR17; /* 0x58 */
    uint16_t RESERVED20;
    __IO uint16_t DR18; /* 0x5C */
    uint16_t RESERVED21;
    __IO uint16_t DR19; /* 0x60 */
    uint16_t RESERVED22;
    __IO uint16_t DR20; /* 0x64 */
    uint16_t RESERVED23;
    __IO uint16_t DR21; /* 0x68 */
    uint16_t RESERVED24;
    __IO uint16_t DR22; /* 0x6C */
    uint16_t RESERVED25;
    __IO uint16_t DR23; /* 0x70 */
    uint16_t RESERVED26;
    __IO uint16_t DR24; /* 0x74 */
    uint16_t RESERVED27;
    __IO uint16_t DR25; /* 0x78 */
    uint16_t RESERVED28;
    __IO uint16_t DR26; /* 0x7C */
    uint16_t RESERVED29;
    __IO uint16_t DR27; /* 0x80 */
    uint16_t RESERVED30;
    __IO uint16_t DR28; /* 0x84 */
    uint16_t RESERVED31;
    __IO uint16_t DR29; /* 0x88 */
    uint16_t RESERVED32;
    __IO uint16_t DR30; /* 0x8C */
    uint16_t RESERVED33;
    __IO uint16_t DR31; /* 0x90 */
    uint16_t RESERVED34;
    __IO uint16_t DR32; /* 0x94 */
    uint16_t RESERVED35;
    __IO uint16_t DR33; /* 0x98 */
    uint16_t RESERVED36;
    __IO uint16_t DR34; /* 0x9C */
    uint16_t RESERVED37;
    __IO uint16_t DR35; /* 0xA0 */
    uint16_t RESERVED38;
    __IO uint16_t DR36; /* 0xA4 */
    uint16_t RESERVED39;
    __IO uint16_t DR37; /* 0xA8 */
    uint16_t RESERVED40;
    __IO uint16_t DR38; /* 0xAC */
    uint16_t RESERVED41;
    __IO uint16_t DR39; /* 0xB0 */
    uint16_t RESERVED42;
    __IO uint16_t DR40; /* 0xB4 */
    uint16_t RESERVED43;
    __IO uint16_t DR41; /* 0xB8 */
    uint16_t RESERVED44;
    __IO uint16_t DR42; /* 0xBC */
    uint16_t RESERVED45;
} BKP_TypeDef;

/* Power control. */
typedef struct {
    /* The bits that clear the wake-up and standby flags are in this register, while the flags
       themselves are in CSR. A driver therefore reads one register and writes the other. */
    __IO uint32_t CR;  /* 0x00 control */
    __IO uint32_t CSR; /* 0x04 control and status */
} PWR_TypeDef;

/* System configuration and sensors. The OTP block overlays offsets 0x50..0x7F
 * of this block (reserved here). */
typedef struct {
    __IO uint32_t SYSCFG_LOCK;      /* 0x00 */
    /* The 47 words span 4 + 188 = 0xC0 bytes, and the OTP registers lie among them. Code that
       clears or copies this structure as a whole would also access those registers, so the members
       should be reached one at a time. */
    uint32_t SYSCFG_RSVD0[47];      /* 0x04..0xBF */
    __IO uint32_t SENSOR_EN;        /* 0xC0 */
    __IO uint32_t SENSOR_STAT;      /* 0xC4 */
    __IO uint32_t SEN_VG_DETECT;    /* 0xC8 */
    __IO uint32_t SSC_CLK_EN;       /* 0xCC */
    __IO uint32_t SENSOR_ACTION;    /* 0xD0 */
    /* Three separate reserved words, 0xD4 to 0xDF, stand between the control registers and the two
       flag registers at 0xE0 and 0xE4. */
    uint32_t SYSCFG_RSVD2;          /* 0xD4 */
    uint32_t SYSCFG_RSVD3;          /* 0xD8 */
    uint32_t SYSCFG_RSVD4;          /* 0xDC */
    __IO uint32_t SENSOR_STAT_FLG;  /* 0xE0 */
    __IO uint32_t SENSOR_INT_FLG;   /* 0xE4 */
} SYSCFG_TypeDef;

/* One-time programmable memory. */
typedef struct {
    /* The eight data words are contiguous, so word k is at 4 * k from the block's base. Measured
       from SYSCFG, the first of them is at 0x50. */
    __IO uint32_t OTP_DATA0; /* 0x00 */
    __IO uint32_t OTP_DATA1;
    __IO uint32_t OTP_DATA2;
    __IO uint32_t OTP_DATA3;
    __IO uint32_t OTP_DATA4;
    __IO uint32_t OTP_DATA5;
    __IO uint32_t OTP_DATA6;
    __IO uint32_t OTP_DATA7; /* 0x1C */
    __IO uint32_t OTP_CTRL;  /* 0x20 */
    __IO uint32_t OTP_WR;    /* 0x24 */
    __IO uint32_t OTP_10ns;  /* 0x28 */
    __IO uint32_t OTP_LDO;   /* 0x2C */
} OTP_TypeDef;

/* True random number generator. */
typedef struct {
    __IO uint32_t RNG_CSR;   /* 0x00 */
    __IO uint32_t RNG_DATA;  /* 0x04 */
    __I uint32_t RES;        /* 0x08 read only */
    __IO uint32_t RNG_AMA;   /* 0x0C */
    __IO uint32_t RNG_PN;    /* 0x10 */
    __IO uint32_t RNG_INDEX; /* 0x14 */
} TRNG_TypeDef;

/* CRC calculation unit. */
typedef struct {
    __IO uint32_t DR;       /* 0x00 data */
    /* The register is one byte wide, and the byte and halfword reserved behind it complete the
       word so that CR lands on 0x08. A 32-bit access at this address would take in the reserved
       bytes as well. */
    __IO uint8_t IDR;       /* 0x04 independent data byte */
    uint8_t RESERVED0;      /* 0x05 */
    uint16_t RESERVED1;     /* 0x06 */
    __IO uint32_t CR;       /* 0x08 control */
    __IO uint32_t CSR;      /* 0x0C */
    __IO uint32_t INI;      /* 0x10 initial value */
    __IO uint32_t XOR;      /* 0x14 output xor */
} CRC_TypeDef;

/* Blocks that no driver of this library touches. Each register is one 32-bit
 * word, in the block's natural register order; a 16-bit register reads its
 * value in bits 15:0. The layouts only have to keep the blocks inside their
 * address windows. */
typedef struct {
    /* One qualifier at the start of the line applies to every name in the list, so all of these
       are volatile 32-bit words. The order of the names is the address map: nine words here end at
       0x24, and inserting or swapping a name moves the registers behind it. */
    __IO uint32_t CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER;
    /* This line continues at 0x24 with CNT and ends with DMAR at 0x4C, for a size of 0x50 bytes.
       The basic timers use the same structure although they implement just a part of these
       registers. */
    __IO uint32_t CNT, PSC, ARR, RCR, CCR1, CCR2, CCR3, CCR4, BDTR, DCR, DMAR;
} TIM_TypeDef;

typedef struct {
    /* Prescaler, divider, counter and alarm are each split into a high and a low half. The halves
       of the running counter are read in two accesses, and a carry may fall in between. Reading
       CNTH, then CNTL, then CNTH again and repeating on a difference gives a consistent value. */
    __IO uint32_t CRH, CRL, PRLH, PRLL, DIVH, DIVL, CNTH, CNTL, ALRH, ALRL;
} RTC_TypeDef;

typedef struct {
    __IO uint32_t CR, CFR, SR;
} WWDG_TypeDef;

typedef struct {
    __IO uint32_t KR, PR, RLR, SR;
} IWDG_TypeDef;

typedef struct {
    __IO uint32_t CR1, CR2, SR, DR, CRCPR, RXCRCR, TXCRCR, I2SCFGR, I2SPR;
} SPI_TypeDef;

typedef struct {
    __IO uint32_t CR1, CR2, OAR1, OAR2, DR, SR1, SR2, CCR, TRISE;
} I2C_TypeDef;

typedef struct {
    /* Four words make a mailbox 0x10 bytes long. The array of three in the CAN block relies on
       this: 0x180 + 3 * 0x10 = 0x1B0, where the receive mailboxes start. */
    __IO uint32_t TIR, TDTR, TDLR, TDHR;
} CAN_TxMailBox_TypeDef;

typedef struct {
    __IO uint32_t RIR, RDTR, RDLR, RDHR;
} CAN_FIFOMailBox_TypeDef;

typedef struct {
    __IO uint32_t FR1, FR2;
} CAN_FilterRegister_TypeDef;

typedef struct {
    __IO uint32_t MCR, MSR, TSR, RF0R, RF1R, IER, ESR, BTR; /* 0x000..0x01C */
    /* Eight registers end at 0x20, and 88 reserved words add 0x160, which brings the transmit
       mailboxes to 0x180. */
    uint32_t RESERVED0[88];                                  /* 0x020..0x17F */
    CAN_TxMailBox_TypeDef sTxMailBox[3];                     /* 0x180 */
    CAN_FIFOMailBox_TypeDef sFIFOMailBox[2];                 /* 0x1B0 */
    uint32_t RESERVED1[12];                                  /* 0x1D0..0x1FF */
    __IO uint32_t FMR;                                       /* 0x200 */
    __IO uint32_t FM1R;
    /* From FMR on, the filter registers alternate with single reserved words. Leaving one out
       would shift the later registers by 4 bytes; the last of them, FA1R, belongs at 0x21C. */
    uint32_t RESERVED2;
    __IO uint32_t FS1R;
    uint32_t RESERVED3;
    __IO uint32_t FFA1R;
    uint32_t RESERVED4;
    __IO uint32_t FA1R;
    uint32_t RESERVED5[8];                                   /* 0x220..0x23F */
    /* Each filter is a pair of words, 8 bytes, so 28 of them take 0xE0 and the block ends at 0x240
       + 0xE0 = 0x320. The size check near the end of the header depends on this count. */
    CAN_FilterRegister_TypeDef sFilterRegister[28];          /* 0x240..0x31F */
} CAN_TypeDef;

typedef struct {
    __IO uint32_t CR, SWTRIGR, DHR12R1, DHR12L1, DHR8R1, DHR12R2, DHR12L2, DHR8R2;
    /* The D in the first three names stands where the line above has 1 or 2: these holding
       registers load both converters with one store, so the two outputs can change together. The
       two DOR registers give the values being output. */
    __IO uint32_t DHR12RD, DHR12LD, DHR8RD, DOR1, DOR2;
} DAC_TypeDef;

typedef struct {
    /* A pending bit in PR is cleared by writing 1 to it. The handler should assign the one mask it
       has served; with |= the value read back would contain the other pending lines too, and
       storing it would clear events nobody has handled. */
    __IO uint32_t IMR, EMR, RTSR, FTSR, SWIER, PR;
} EXTI_TypeDef;

typedef struct {
    /* These eleven words end at 0x2C, where the sequence registers begin, and DR comes out at
       0x4C. A DMA channel that collects conversions takes the address of DR, so the order of the
       names matters even where no code reads the other registers. */
    __IO uint32_t SR, CR1, CR2, SMPR1, SMPR2, JOFR1, JOFR2, JOFR3, JOFR4, HTR, LTR;
    __IO uint32_t SQR1, SQR2, SQR3, JSQR, JDR1, JDR2, JDR3, JDR4, DR;
} ADC_TypeDef;

typedef struct {
    /* One pair serves all channels of a controller, with the flags of each channel in its own
       group of four bits: channel 3 uses bits 11:8. The clear register takes a 1 for each flag to
       drop and leaves flags written as 0 alone, so no read is needed before the store. */
    __IO uint32_t ISR, IFCR; /* interrupt status / flag clear */
} DMA_TypeDef;

typedef struct {
    __IO uint32_t CCR, CNDTR, CPAR, CMAR;
    /* The fifth word makes the size 0x14, equal to the distance between channels. Channel k of a
       controller is then at base + 0x08 + 0x14 * (k - 1), so channel 7 is at 0x80, and stepping a
       DMA_Channel_TypeDef pointer by one moves to the next channel. */
    uint32_t RESERVED; /* channels are 0x14 apart */
} DMA_Channel_TypeDef;

typedef struct {
    __IO uint32_t POWER, CLKCR, ARG, CMD;
    __I uint32_t RESPCMD, RESP1, RESP2, RESP3, RESP4;
    __IO uint32_t DTIMER, DLEN, DCTRL;
    __I uint32_t DCOUNT, STA;
    __IO uint32_t ICR, MASK;
    /* Two reserved words carry the layout from 0x40 to 0x48. The 13 words after FIFOCNT do the
       same for the data FIFO: 0x4C + 13 * 4 = 0x80. */
    uint32_t RESERVED0[2];
    __I uint32_t FIFOCNT;   /* 0x48 */
    uint32_t RESERVED1[13];
    __IO uint32_t FIFO;     /* 0x80 */
} SDIO_TypeDef;

typedef struct {
    /* Each bank has two neighbouring words, control and then timing, so bank n uses elements 2 *
       (n - 1) and 2 * (n - 1) + 1. Bank 3 is at elements 4 and 5. */
    __IO uint32_t BTCR[8]; /* chip-select control and timing, banks 1..4 */
} FSMC_Bank1_TypeDef;

typedef struct {
    /* The write timing registers are 8 bytes apart to match the spacing of the pairs in BTCR. Bank
       n is at element 2 * (n - 1), and the odd elements are gaps; seven elements are enough
       because the last bank is at index 6. */
    __IO uint32_t BWTR[7]; /* write timing, banks 1..4 */
} FSMC_Bank1E_TypeDef;

typedef struct {
    __IO uint32_t PCR2, SR2, PMEM2, PATT2;
    /* The gap keeps ECCR2 at offset 0x14 of the bank, one word further than its position in the
       list of names suggests. The bank 3 structure has the same shape. */
    uint32_t RESERVED0;
    __IO uint32_t ECCR2;
} FSMC_Bank2_TypeDef;

typedef struct {
    __IO uint32_t PCR3, SR3, PMEM3, PATT3;
    uint32_t RESERVED0;
    __IO uint32_t ECCR3;
} FSMC_Bank3_TypeDef;

typedef struct {
    __IO uint32_t PCR4, SR4, PMEM4, PATT4, PIO4;
} FSMC_Bank4_TypeDef;

typedef struct {
    /* Each halfword holds the value in its low byte and the inverted value in its high byte. A
       value of 0x0F is stored as 0xF00F. A reader masks with 0xFF to get the value and can compare
       the halves to detect a damaged entry. */
    __IO uint16_t RDP, USER, Data0, Data1, WRP0, WRP1, WRP2, WRP3; /* value byte + complement */
} OB_TypeDef;

typedef struct {
    __IO uint32_t IDCODE, CR;
} DBGMCU_TypeDef;

/* ---- address map ---------------------------------------------------------------- */
#define FLASH_BASE ((uint32_t)0x08000000)     /* on-chip flash, image and vector table */
#define SRAM_BASE ((uint32_t)0x20000000)      /* on-chip SRAM */
/* The peripheral addresses below are built as offsets from here, and the bit-band arithmetic
   subtracts it again. Both uses need the same number, which is why the bus bases are derived from
   it and not written out. */
#define PERIPH_BASE ((uint32_t)0x40000000)    /* peripheral registers */
#define SRAM_BB_BASE ((uint32_t)0x22000000)   /* bit-band alias of SRAM */
/* An alias region is 32 times as large as the region it mirrors: the first 1 MB of peripheral
   space occupies 32 MB from this address, up to 0x43FFFFFF. */
#define PERIPH_BB_BASE ((uint32_t)0x42000000) /* bit-band alias of the peripherals */
#define FSMC_R_BASE ((uint32_t)0xA0000000)    /* external memory controller */

#define APB1PERIPH_BASE PERIPH_BASE
/* Unlike APB1, which starts at PERIPH_BASE itself, this bus begins 64 KB higher. The same offset
   on the two buses names different peripherals: 0x0800 is TIM4 on APB1 and GPIOA here. */
#define APB2PERIPH_BASE (PERIPH_BASE + 0x10000)
#define AHBPERIPH_BASE (PERIPH_BASE + 0x20000)

#define OB_BASE ((uint32_t)0x1FFFF800)     /* option bytes */
#define DBGMCU_BASE ((uint32_t)0xE0042000) /* debug configuration */

/* APB1 */
#define TIM2_BASE (APB1PERIPH_BASE + 0x0000)
/* Peripherals on this bus are placed in windows of 0x400 bytes. The timer structure takes 0x50
   bytes of its window, so a pointer running past the end meets unused space before it reaches the
   next timer. */
#define TIM3_BASE (APB1PERIPH_BASE + 0x0400)
#define TIM4_BASE (APB1PERIPH_BASE + 0x0800)
#define TIM5_BASE (APB1PERIPH_BASE + 0x0C00)
#define TIM6_BASE (APB1PERIPH_BASE + 0x1000)
#define TIM7_BASE (APB1PERIPH_BASE + 0x1400)
#define TIM12_BASE (APB1PERIPH_BASE + 0x1800)
#define TIM13_BASE (APB1PERIPH_BASE + 0x1C00)
#define TIM14_BASE (APB1PERIPH_BASE + 0x2000)
#define RTC_BASE (APB1PERIPH_BASE + 0x2800)
#define WWDG_BASE (APB1PERIPH_BASE + 0x2C00)
#define IWDG_BASE (APB1PERIPH_BASE + 0x3000)
#define SPI2_BASE (APB1PERIPH_BASE + 0x3800)
#define SPI3_BASE (APB1PERIPH_BASE + 0x3C00)
#define USART2_BASE (APB1PERIPH_BASE + 0x4400)
#define USART3_BASE (APB1PERIPH_BASE + 0x4800)
#define UART4_BASE (APB1PERIPH_BASE + 0x4C00)
#define UART5_BASE (APB1PERIPH_BASE + 0x5000)
#define I2C1_BASE (APB1PERIPH_BASE + 0x5400)
#define I2C2_BASE (APB1PERIPH_BASE + 0x5800)
#define CAN1_BASE (APB1PERIPH_BASE + 0x6400)
#define BKP_BASE (APB1PERIPH_BASE + 0x6C00)
#define PWR_BASE (APB1PERIPH_BASE + 0x7000)
#define DAC_BASE (APB1PERIPH_BASE + 0x7400)

/* APB2 */
#define AFIO_BASE (APB2PERIPH_BASE + 0x0000)
#define EXTI_BASE (APB2PERIPH_BASE + 0x0400)
#define GPIOA_BASE (APB2PERIPH_BASE + 0x0800)
#define GPIOB_BASE (APB2PERIPH_BASE + 0x0C00)
#define GPIOC_BASE (APB2PERIPH_BASE + 0x1000)
#define GPIOD_BASE (APB2PERIPH_BASE + 0x1400)
#define GPIOE_BASE (APB2PERIPH_BASE + 0x1800)
#define GPIOF_BASE (APB2PERIPH_BASE + 0x1C00)
#define GPIOG_BASE (APB2PERIPH_BASE + 0x2000)
#define ADC1_BASE (APB2PERIPH_BASE + 0x2400)
#define ADC2_BASE (APB2PERIPH_BASE + 0x2800)
#define TIM1_BASE (APB2PERIPH_BASE + 0x2C00)
#define SPI1_BASE (APB2PERIPH_BASE + 0x3000)
#define TIM8_BASE (APB2PERIPH_BASE + 0x3400)
#define USART1_BASE (APB2PERIPH_BASE + 0x3800)
#define ADC3_BASE (APB2PERIPH_BASE + 0x3C00)
#define TIM9_BASE (APB2PERIPH_BASE + 0x4C00)
#define TIM10_BASE (APB2PERIPH_BASE + 0x5000)
#define TIM11_BASE (APB2PERIPH_BASE + 0x5400)
#define SYSCFG_BASE (APB2PERIPH_BASE + 0x6C00)
/* The block has its own base and handle, though its address falls inside the SYSCFG window:
   0x40016C00 + 0x50 = 0x40016C50. The two structures describe different registers of one address
   range. */
#define OTP_BASE (APB2PERIPH_BASE + 0x6C50) /* inside the SYSCFG window */

/* AHB */
#define DMA1_BASE (AHBPERIPH_BASE + 0x0000)
#define DMA1_Channel1_BASE (AHBPERIPH_BASE + 0x0008)
/* The channel bases advance by 0x14 from 0x0008, the size of DMA_Channel_TypeDef. The first 8
   bytes of the controller belong to the shared status and clear registers. */
#define DMA1_Channel2_BASE (AHBPERIPH_BASE + 0x001C)
#define DMA1_Channel3_BASE (AHBPERIPH_BASE + 0x0030)
#define DMA1_Channel4_BASE (AHBPERIPH_BASE + 0x0044)
#define DMA1_Channel5_BASE (AHBPERIPH_BASE + 0x0058)
#define DMA1_Channel6_BASE (AHBPERIPH_BASE + 0x006C)
#define DMA1_Channel7_BASE (AHBPERIPH_BASE + 0x0080)
#define DMA2_BASE (AHBPERIPH_BASE + 0x0400)
#define DMA2_Channel1_BASE (AHBPERIPH_BASE + 0x0408)
#define DMA2_Channel2_BASE (AHBPERIPH_BASE + 0x041C)
#define DMA2_Channel3_BASE (AHBPERIPH_BASE + 0x0430)
#define DMA2_Channel4_BASE (AHBPERIPH_BASE + 0x0444)
#define DMA2_Channel5_BASE (AHBPERIPH_BASE + 0x0458)
#define RCC_BASE (AHBPERIPH_BASE + 0x1000)
/* This is the base of the control registers, whereas FLASH_BASE is the start of the memory itself.
   The FLASH handle is built on this one; using the other would direct register writes at the
   program image. */
#define FLASH_R_BASE (AHBPERIPH_BASE + 0x2000) /* flash interface registers */
#define CRC_BASE (AHBPERIPH_BASE + 0x3000)
/* Being outside the first 1 MB of peripheral space, this block has no bit-band alias words. Single
   bits in it have to be changed with an ordinary read-modify-write of the register. */
#define TRNG_BASE (AHBPERIPH_BASE + 0x10040800) /* 0x50060800, outside the bit-band region */

#define SDIO_BASE (PERIPH_BASE + 0x18000)

#define FSMC_Bank1_BASE (FSMC_R_BASE + 0x0000)
/* Although it is listed second, this is the highest of the bank offsets. The write timing
   registers of bank 1 lie behind the registers of banks 2 to 4. */
#define FSMC_Bank1E_BASE (FSMC_R_BASE + 0x0104)
#define FSMC_Bank2_BASE (FSMC_R_BASE + 0x0060)
#define FSMC_Bank3_BASE (FSMC_R_BASE + 0x0080)
#define FSMC_Bank4_BASE (FSMC_R_BASE + 0x00A0)

/* ---- peripheral handles ------------------------------------------------------------ */
#define TIM2 ((TIM_TypeDef *)TIM2_BASE)
/* A handle is a cast of an integer address and takes no storage. A cast from integer to pointer is
   not allowed in a constant expression, so the compile-time checks and constexpr functions in this
   header work with the _BASE numbers and not with these handles. */
#define TIM3 ((TIM_TypeDef *)TIM3_BASE)
#define TIM4 ((TIM_TypeDef *)TIM4_BASE)
#define TIM5 ((TIM_TypeDef *)TIM5_BASE)
#define TIM6 ((TIM_TypeDef *)TIM6_BASE)
#define TIM7 ((TIM_TypeDef *)TIM7_BASE)
#define TIM12 ((TIM_TypeDef *)TIM12_BASE)
#define TIM13 ((TIM_TypeDef *)TIM13_BASE)
#define TIM14 ((TIM_TypeDef *)TIM14_BASE)
#define RTC ((RTC_TypeDef *)RTC_BASE)
#define WWDG ((WWDG_TypeDef *)WWDG_BASE)
#define IWDG ((IWDG_TypeDef *)IWDG_BASE)
#define SPI2 ((SPI_TypeDef *)SPI2_BASE)
#define SPI3 ((SPI_TypeDef *)SPI3_BASE)
#define USART2 ((USART_TypeDef *)USART2_BASE)
#define USART3 ((USART_TypeDef *)USART3_BASE)
/* The UARTs use the same structure as the USARTs, so a driver can take a USART_TypeDef pointer for
   any of the five ports. Functions that are absent on a UART, such as the synchronous clock, are
   not visible from the type. */
#define UART4 ((USART_TypeDef *)UART4_BASE)
#define UART5 ((USART_TypeDef *)UART5_BASE)
#define I2C1 ((I2C_TypeDef *)I2C1_BASE)
#define I2C2 ((I2C_TypeDef *)I2C2_BASE)
#define CAN1 ((CAN_TypeDef *)CAN1_BASE)
#define BKP ((BKP_TypeDef *)BKP_BASE)
#define PWR ((PWR_TypeDef *)PWR_BASE)
#define DAC ((DAC_TypeDef *)DAC_BASE)

#define AFIO ((AFIO_TypeDef *)AFIO_BASE)
#define EXTI ((EXTI_TypeDef *)EXTI_BASE)
#define GPIOA ((GPIO_TypeDef *)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef *)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef *)GPIOC_BASE)
#define GPIOD ((GPIO_TypeDef *)GPIOD_BASE)
#define GPIOE ((GPIO_TypeDef *)GPIOE_BASE)
#define GPIOF ((GPIO_TypeDef *)GPIOF_BASE)
#define GPIOG ((GPIO_TypeDef *)GPIOG_BASE)
#define ADC1 ((ADC_TypeDef *)ADC1_BASE)
#define ADC2 ((ADC_TypeDef *)ADC2_BASE)
#define TIM1 ((TIM_TypeDef *)TIM1_BASE)
#define SPI1 ((SPI_TypeDef *)SPI1_BASE)
#define TIM8 ((TIM_TypeDef *)TIM8_BASE)
#define USART1 ((USART_TypeDef *)USART1_BASE)
#define ADC3 ((ADC_TypeDef *)ADC3_BASE)
#define TIM9 ((TIM_TypeDef *)TIM9_BASE)
#define TIM10 ((TIM_TypeDef *)TIM10_BASE)
#define TIM11 ((TIM_TypeDef *)TIM11_BASE)
/* SYSCFG and OTP reach into the same window through different types. The offsets 0x50 to 0x7F
   should be accessed through the OTP handle, because SYSCFG shows them as part of a reserved
   array. */
#define SYSCFG ((SYSCFG_TypeDef *)SYSCFG_BASE)
#define OTP ((OTP_TypeDef *)OTP_BASE)

#define DMA1 ((DMA_TypeDef *)DMA1_BASE)
#define DMA1_Channel1 ((DMA_Channel_TypeDef *)DMA1_Channel1_BASE)
#define DMA1_Channel2 ((DMA_Channel_TypeDef *)DMA1_Channel2_BASE)
#define DMA1_Channel3 ((DMA_Channel_TypeDef *)DMA1_Channel3_BASE)
#define DMA1_Channel4 ((DMA_Channel_TypeDef *)DMA1_Channel4_BASE)
#define DMA1_Channel5 ((DMA_Channel_TypeDef *)DMA1_Channel5_BASE)
#define DMA1_Channel6 ((DMA_Channel_TypeDef *)DMA1_Channel6_BASE)
#define DMA1_Channel7 ((DMA_Channel_TypeDef *)DMA1_Channel7_BASE)
#define DMA2 ((DMA_TypeDef *)DMA2_BASE)
#define DMA2_Channel1 ((DMA_Channel_TypeDef *)DMA2_Channel1_BASE)
#define DMA2_Channel2 ((DMA_Channel_TypeDef *)DMA2_Channel2_BASE)
#define DMA2_Channel3 ((DMA_Channel_TypeDef *)DMA2_Channel3_BASE)
#define DMA2_Channel4 ((DMA_Channel_TypeDef *)DMA2_Channel4_BASE)
#define DMA2_Channel5 ((DMA_Channel_TypeDef *)DMA2_Channel5_BASE)
#define RCC ((RCC_TypeDef *)RCC_BASE)
#define FLASH ((FLASH_TypeDef *)FLASH_R_BASE)
/* Being a macro, this short name is replaced wherever it appears as a whole word, so no variable,
   enumerator or function in including code can be called CRC. The same holds for the other
   handles, such as RTC, DAC and FLASH. */
#define CRC ((CRC_TypeDef *)CRC_BASE)
#define TRNG ((TRNG_TypeDef *)TRNG_BASE)

#define SDIO ((SDIO_TypeDef *)SDIO_BASE)
#define FSMC_Bank1 ((FSMC_Bank1_TypeDef *)FSMC_Bank1_BASE)
#define FSMC_Bank1E ((FSMC_Bank1E_TypeDef *)FSMC_Bank1E_BASE)
#define FSMC_Bank2 ((FSMC_Bank2_TypeDef *)FSMC_Bank2_BASE)
#define FSMC_Bank3 ((FSMC_Bank3_TypeDef *)FSMC_Bank3_BASE)
#define FSMC_Bank4 ((FSMC_Bank4_TypeDef *)FSMC_Bank4_BASE)
#define OB ((OB_TypeDef *)OB_BASE)
#define DBGMCU ((DBGMCU_TypeDef *)DBGMCU_BASE)

/* ---- peripheral bit-band alias -------------------------------------------------------
 * Every bit b of a register at address A in the peripheral region has its own
 * 32-bit alias word: a store of 1 or 0 there sets or clears that bit alone in
 * one bus write, a load returns it as 0 or 1. Drivers build their private
 * <REG>_<FIELD>_BB constants with this rule. */
#define PERIPH_BB_REGION_SIZE ((uint32_t)0x00100000) /* PERIPH_BASE .. PERIPH_BASE + 0xFFFFF */

/* This tells whether an address may be passed to PeriphBitBandAlias, which makes no check of its
   own. PWR at 0x40007000 passes, since its offset 0x7000 is below 0x100000. TRNG at 0x50060800
   fails with an offset of 0x10060800. Being constexpr, it can guard a constant in a static_assert
   at no cost in the program. */
constexpr bool PeriphBitBandCovers(uint32_t reg_address)
{
    /* The lower bound is tested first, so the subtraction runs on addresses at or above
       PERIPH_BASE and cannot wrap. Comparing the offset with the size also accepts the last byte
       of the region, 0x400FFFFF, and rejects the one after it. */
    return reg_address >= PERIPH_BASE && reg_address - PERIPH_BASE < PERIPH_BB_REGION_SIZE;
}

/* The result is the address of the alias word as an integer, which the caller casts to a volatile
   32-bit pointer. The register address has to lie in the covered region and the bit number within
   the register: 0 to 31, or 0 to 15 for a 16-bit register. Anything else still yields a number,
   but one that names some other bit or no alias word. */
constexpr uint32_t PeriphBitBandAlias(uint32_t reg_address, uint32_t bit_number)
{
    /* Each byte has 8 bits and each bit owns a 4-byte word, hence 32 alias bytes per register
       byte. For bit 8 of PWR_CR at 0x40007000: 0x7000 * 32 = 0xE0000, plus 8 * 4 = 0x20, gives
       0x420E0020. Bit number 32 would come out as bit 0 of the next register. With a covered
       address the sum stays far below the 32-bit limit. */
    return PERIPH_BB_BASE + (reg_address - PERIPH_BASE) * 32u + bit_number * 4u;
}

/* ---- RCC fields ------------------------------------------------------------------------ */
/* CR */
#define RCC_CR_HSION ((uint32_t)0x00000001)  /* HSI on */
/* An oscillator is usable once its ready bit is set, which happens some time after its on bit is
   written. Code has to wait for this flag before it selects the HSI as the system clock; the HSE
   and PLL ready bits play the same part for their clocks. */
#define RCC_CR_HSIRDY ((uint32_t)0x00000002) /* HSI stable */
/* The field is five bits wide starting at bit 3, so a trim value is shifted left by 3: 16 becomes
   0x80. The numbered constants below it are the single bits of the field and not trim settings. */
#define RCC_CR_HSITRIM ((uint32_t)0x000000F8) /* HSI trimming */
#define RCC_CR_HSITRIM_0 ((uint32_t)0x00000008)
#define RCC_CR_HSITRIM_1 ((uint32_t)0x00000010)
#define RCC_CR_HSITRIM_2 ((uint32_t)0x00000020)
#define RCC_CR_HSITRIM_3 ((uint32_t)0x00000040)
#define RCC_CR_HSITRIM_4 ((uint32_t)0x00000080)
#define RCC_CR_HSICAL ((uint32_t)0x0000FF00) /* HSI calibration */
#define RCC_CR_HSICAL_0 ((uint32_t)0x00000100)
#define RCC_CR_HSICAL_1 ((uint32_t)0x00000200)
#define RCC_CR_HSICAL_2 ((uint32_t)0x00000400)
#define RCC_CR_HSICAL_3 ((uint32_t)0x00000800)
#define RCC_CR_HSICAL_4 ((uint32_t)0x00001000)
#define RCC_CR_HSICAL_5 ((uint32_t)0x00002000)
#define RCC_CR_HSICAL_6 ((uint32_t)0x00004000)
#define RCC_CR_HSICAL_7 ((uint32_t)0x00008000)
#define RCC_CR_HSEON ((uint32_t)0x00010000)  /* HSE on */
/* This is the flag that is polled HSE_STARTUP_TIMEOUT times. A missing or broken crystal leaves it
   at 0, so a loop without a limit would hang the start-up. */
#define RCC_CR_HSERDY ((uint32_t)0x00020000) /* HSE stable */
#define RCC_CR_HSEBYP ((uint32_t)0x00040000) /* HSE bypassed by an external clock */
#define RCC_CR_CSSON ((uint32_t)0x00080000)  /* clock security system on */
/* The source, the crystal divider and the multiplier in CFGR have to be in place before this bit
   is set, as they are to be changed only while the PLL is off. After that, PLLRDY must be seen
   before SW selects the PLL. */
#define RCC_CR_PLLON ((uint32_t)0x01000000)  /* PLL on */
#define RCC_CR_PLLRDY ((uint32_t)0x02000000) /* PLL locked */

/* CFGR. On this chip the PLL multiplier has a fifth bit (28), the ADC
 * prescaler two more bits (30:29) and the USB prescaler two more (23, 31);
 * the masks below cover the classic field positions only. */
#define RCC_CFGR_SW ((uint32_t)0x00000003) /* system clock switch */
/* Constants ending in _0, _1 and so on are the single bits of a field, while those ending in a
   clock or divider name are complete field values. The two sets overlap in number: SW_0 equals
   SW_HSE. Code reads better with the named values. */
#define RCC_CFGR_SW_0 ((uint32_t)0x00000001)
#define RCC_CFGR_SW_1 ((uint32_t)0x00000002)
#define RCC_CFGR_SW_HSI ((uint32_t)0x00000000)
#define RCC_CFGR_SW_HSE ((uint32_t)0x00000001)
#define RCC_CFGR_SW_PLL ((uint32_t)0x00000002)

/* The status field uses the same codes as SW, two bits higher: requesting SW_PLL, 0x02, is
   complete when these bits read 0x08. The switch takes time, so code that depends on the new
   clock, or turns off the old one, should wait for the match. */
#define RCC_CFGR_SWS ((uint32_t)0x0000000C) /* clock in use, set by hardware */
#define RCC_CFGR_SWS_0 ((uint32_t)0x00000004)
#define RCC_CFGR_SWS_1 ((uint32_t)0x00000008)
#define RCC_CFGR_SWS_HSI ((uint32_t)0x00000000)
#define RCC_CFGR_SWS_HSE ((uint32_t)0x00000004)
#define RCC_CFGR_SWS_PLL ((uint32_t)0x00000008)

/* The top bit of the field turns division on; with it clear, SYSCLK passes undivided. The field
   value shifted right by 4 is the index into AHBPrescTable, so DIV16, 0xB0, looks up entry 11,
   which stands for a right shift of 4. */
#define RCC_CFGR_HPRE ((uint32_t)0x000000F0) /* AHB prescaler */
#define RCC_CFGR_HPRE_0 ((uint32_t)0x00000010)
#define RCC_CFGR_HPRE_1 ((uint32_t)0x00000020)
#define RCC_CFGR_HPRE_2 ((uint32_t)0x00000040)
#define RCC_CFGR_HPRE_3 ((uint32_t)0x00000080)
#define RCC_CFGR_HPRE_DIV1 ((uint32_t)0x00000000)
#define RCC_CFGR_HPRE_DIV2 ((uint32_t)0x00000080)
#define RCC_CFGR_HPRE_DIV4 ((uint32_t)0x00000090)
#define RCC_CFGR_HPRE_DIV8 ((uint32_t)0x000000A0)
#define RCC_CFGR_HPRE_DIV16 ((uint32_t)0x000000B0)
/* The codes are consecutive but the divisors are not: there is no division by 32. Entry 12 of the
   shift table therefore has to be 6 where a plain count would give 5. */
#define RCC_CFGR_HPRE_DIV64 ((uint32_t)0x000000C0)
#define RCC_CFGR_HPRE_DIV128 ((uint32_t)0x000000D0)
#define RCC_CFGR_HPRE_DIV256 ((uint32_t)0x000000E0)
#define RCC_CFGR_HPRE_DIV512 ((uint32_t)0x000000F0)

#define RCC_CFGR_PPRE1 ((uint32_t)0x00000700) /* APB1 prescaler */
#define RCC_CFGR_PPRE1_0 ((uint32_t)0x00000100)
#define RCC_CFGR_PPRE1_1 ((uint32_t)0x00000200)
#define RCC_CFGR_PPRE1_2 ((uint32_t)0x00000400)
#define RCC_CFGR_PPRE1_DIV1 ((uint32_t)0x00000000)
/* With SYSCLK at 72 MHz and no AHB division, this yields the 36 MHz of APB1. The field is set
   before the faster clock is selected, so the bus does not run above its intended rate in the
   meantime. */
#define RCC_CFGR_PPRE1_DIV2 ((uint32_t)0x00000400)
#define RCC_CFGR_PPRE1_DIV4 ((uint32_t)0x00000500)
#define RCC_CFGR_PPRE1_DIV8 ((uint32_t)0x00000600)
#define RCC_CFGR_PPRE1_DIV16 ((uint32_t)0x00000700)

/* The codes match those of PPRE1 moved up by three bits: DIV2 is 0x400 there and 0x2000 here. A
   value built for one field and written to the other would change the wrong bus. */
#define RCC_CFGR_PPRE2 ((uint32_t)0x00003800) /* APB2 prescaler */
#define RCC_CFGR_PPRE2_0 ((uint32_t)0x00000800)
#define RCC_CFGR_PPRE2_1 ((uint32_t)0x00001000)
#define RCC_CFGR_PPRE2_2 ((uint32_t)0x00002000)
#define RCC_CFGR_PPRE2_DIV1 ((uint32_t)0x00000000)
#define RCC_CFGR_PPRE2_DIV2 ((uint32_t)0x00002000)
#define RCC_CFGR_PPRE2_DIV4 ((uint32_t)0x00002800)
#define RCC_CFGR_PPRE2_DIV8 ((uint32_t)0x00003000)
#define RCC_CFGR_PPRE2_DIV16 ((uint32_t)0x00003800)

#define RCC_CFGR_ADCPRE ((uint32_t)0x0000C000) /* ADC prescaler, low two code bits */
#define RCC_CFGR_ADCPRE_0 ((uint32_t)0x00004000)
#define RCC_CFGR_ADCPRE_1 ((uint32_t)0x00008000)
#define RCC_CFGR_ADCPRE_DIV2 ((uint32_t)0x00000000) /* with bits 30:29 clear */
#define RCC_CFGR_ADCPRE_DIV4 ((uint32_t)0x00004000)
/* From a 72 MHz APB2 clock this gives the converters 12 MHz. The divisor holds as long as the two
   extra prescaler bits, 30:29, are clear; a change of this field should therefore treat those bits
   as part of it. */
#define RCC_CFGR_ADCPRE_DIV6 ((uint32_t)0x00008000)
#define RCC_CFGR_ADCPRE_DIV8 ((uint32_t)0x0000C000)

#define RCC_CFGR_PLLSRC ((uint32_t)0x00010000) /* PLL input */
/* The internal oscillator reaches the PLL through a fixed divider, so the input is 4 MHz. A
   multiplier of 9 then gives 36 MHz and not the 72 MHz it gives from the crystal. */
#define RCC_CFGR_PLLSRC_HSI_Div2 ((uint32_t)0x00000000)
#define RCC_CFGR_PLLSRC_HSE ((uint32_t)0x00010000)

#define RCC_CFGR_PLLXTPRE ((uint32_t)0x00020000) /* HSE divider in front of the PLL */
#define RCC_CFGR_PLLXTPRE_HSE ((uint32_t)0x00000000)
#define RCC_CFGR_PLLXTPRE_HSE_Div2 ((uint32_t)0x00020000)

#define RCC_CFGR_PLLMULL ((uint32_t)0x003C0000) /* PLL multiplier, low four code bits */
#define RCC_CFGR_PLLMULL_0 ((uint32_t)0x00040000)
#define RCC_CFGR_PLLMULL_1 ((uint32_t)0x00080000)
#define RCC_CFGR_PLLMULL_2 ((uint32_t)0x00100000)
#define RCC_CFGR_PLLMULL_3 ((uint32_t)0x00200000)
/* RCC_CFGR_PLLMULL does not contain this bit, so clearing the multiplier needs both masks. If x17
   is active and just the low four bits are replaced by the code for x9, bit 28 remains and the
   register holds 0x101C0000. That is x24, or 192 MHz from an 8 MHz input. */
#define RCC_CFGR_PLLMULL_4 ((uint32_t)0x10000000) /* top code bit */
/* x2..x16: (n - 2) << 18 with bit 28 clear; x17..x32: bit 28 + ((n - 17) << 18). */
#define RCC_CFGR_PLLMULL2 ((uint32_t)0x00000000)
#define RCC_CFGR_PLLMULL3 ((uint32_t)0x00040000)
#define RCC_CFGR_PLLMULL4 ((uint32_t)0x00080000)
#define RCC_CFGR_PLLMULL5 ((uint32_t)0x000C0000)
#define RCC_CFGR_PLLMULL6 ((uint32_t)0x00100000)
#define RCC_CFGR_PLLMULL7 ((uint32_t)0x00140000)
#define RCC_CFGR_PLLMULL8 ((uint32_t)0x00180000)
/* This is the multiplier for the normal clock: (9 - 2) << 18 = 0x001C0000, and 8 MHz * 9 = 72 MHz. */
#define RCC_CFGR_PLLMULL9 ((uint32_t)0x001C0000)
#define RCC_CFGR_PLLMULL10 ((uint32_t)0x00200000)
#define RCC_CFGR_PLLMULL11 ((uint32_t)0x00240000)
#define RCC_CFGR_PLLMULL12 ((uint32_t)0x00280000)
#define RCC_CFGR_PLLMULL13 ((uint32_t)0x002C0000)
#define RCC_CFGR_PLLMULL14 ((uint32_t)0x00300000)
#define RCC_CFGR_PLLMULL15 ((uint32_t)0x00340000)
#define RCC_CFGR_PLLMULL16 ((uint32_t)0x00380000)
/* The low bits start again from 0 here with bit 28 set. The value with bit 28 clear and all four
   low bits set, 0x003C0000, is not named, so the five-bit code is n - 2 up to x16 and n - 1 from
   x17 on. A formula over the whole range has to allow for that step. */
#define RCC_CFGR_PLLMULL17 ((uint32_t)0x10000000)
#define RCC_CFGR_PLLMULL18 ((uint32_t)0x10040000)
#define RCC_CFGR_PLLMULL19 ((uint32_t)0x10080000)
#define RCC_CFGR_PLLMULL20 ((uint32_t)0x100C0000)
#define RCC_CFGR_PLLMULL21 ((uint32_t)0x10100000)
#define RCC_CFGR_PLLMULL22 ((uint32_t)0x10140000)
#define RCC_CFGR_PLLMULL23 ((uint32_t)0x10180000)
#define RCC_CFGR_PLLMULL24 ((uint32_t)0x101C0000)
#define RCC_CFGR_PLLMULL25 ((uint32_t)0x10200000)
#define RCC_CFGR_PLLMULL26 ((uint32_t)0x10240000)
#define RCC_CFGR_PLLMULL27 ((uint32_t)0x10280000)
#define RCC_CFGR_PLLMULL28 ((uint32_t)0x102C0000)
#define RCC_CFGR_PLLMULL29 ((uint32_t)0x10300000)
#define RCC_CFGR_PLLMULL30 ((uint32_t)0x10340000)
#define RCC_CFGR_PLLMULL31 ((uint32_t)0x10380000)
#define RCC_CFGR_PLLMULL32 ((uint32_t)0x103C0000)

#define RCC_CFGR_USBPRE ((uint32_t)0x00400000) /* USB prescaler, lowest code bit */

/* The field is a three-bit code and not a set of switches. The named sources are 0 and 4 to 7, and
   the top bit is set in each of the four that output a clock. The divider of the output is kept
   apart from this field, in RCC_MCO_VAL. */
#define RCC_CFGR_MCO ((uint32_t)0x07000000) /* clock output select */
#define RCC_CFGR_MCO_0 ((uint32_t)0x01000000)
#define RCC_CFGR_MCO_1 ((uint32_t)0x02000000)
#define RCC_CFGR_MCO_2 ((uint32_t)0x04000000)
#define RCC_CFGR_MCO_NOCLOCK ((uint32_t)0x00000000)
#define RCC_CFGR_MCO_SYSCLK ((uint32_t)0x04000000)
#define RCC_CFGR_MCO_HSI ((uint32_t)0x05000000)
#define RCC_CFGR_MCO_HSE ((uint32_t)0x06000000)
#define RCC_CFGR_MCO_PLL ((uint32_t)0x07000000)

/* CIR: ready flags, their interrupt enables and their write-1 clear bits */
#define RCC_CIR_LSIRDYF ((uint32_t)0x00000001)
/* The three groups in this register line up: a ready flag at bit k has its interrupt enable at bit
   k + 8 and its clear bit at k + 16. For LSERDYF, 0x02, these are 0x0200 and 0x020000. A handler
   can thus get the clear mask by shifting the flag left by 16. */
#define RCC_CIR_LSERDYF ((uint32_t)0x00000002)
#define RCC_CIR_HSIRDYF ((uint32_t)0x00000004)
#define RCC_CIR_HSERDYF ((uint32_t)0x00000008)
#define RCC_CIR_PLLRDYF ((uint32_t)0x00000010)
/* This flag has a clear bit at 0x80 << 16, like the others, but no enable constant in the middle
   group. A failure found by the clock security system is reported through the non-maskable
   interrupt, so its handler is the place to clear the flag. */
#define RCC_CIR_CSSF ((uint32_t)0x00000080)
#define RCC_CIR_LSIRDYIE ((uint32_t)0x00000100)
#define RCC_CIR_LSERDYIE ((uint32_t)0x00000200)
#define RCC_CIR_HSIRDYIE ((uint32_t)0x00000400)
#define RCC_CIR_HSERDYIE ((uint32_t)0x00000800)
#define RCC_CIR_PLLRDYIE ((uint32_t)0x00001000)
#define RCC_CIR_LSIRDYC ((uint32_t)0x00010000)
#define RCC_CIR_LSERDYC ((uint32_t)0x00020000)
#define RCC_CIR_HSIRDYC ((uint32_t)0x00040000)
#define RCC_CIR_HSERDYC ((uint32_t)0x00080000)
#define RCC_CIR_PLLRDYC ((uint32_t)0x00100000)
#define RCC_CIR_CSSC ((uint32_t)0x00800000)

/* APB2RSTR / APB2ENR: the same bit resets and clocks a peripheral. */
#define RCC_APB2RSTR_AFIORST ((uint32_t)0x00000001)
/* The ports follow one another from bit 2, so port number k, with A as 0, has bit 2 + k. Port G
   comes out at bit 8, 0x100. Bit 1 is not a port and has no name here. */
#define RCC_APB2RSTR_IOPARST ((uint32_t)0x00000004)
#define RCC_APB2RSTR_IOPBRST ((uint32_t)0x00000008)
#define RCC_APB2RSTR_IOPCRST ((uint32_t)0x00000010)
#define RCC_APB2RSTR_IOPDRST ((uint32_t)0x00000020)
#define RCC_APB2RSTR_IOPERST ((uint32_t)0x00000040)
#define RCC_APB2RSTR_IOPFRST ((uint32_t)0x00000080)
#define RCC_APB2RSTR_IOPGRST ((uint32_t)0x00000100)
#define RCC_APB2RSTR_ADC1RST ((uint32_t)0x00000200)
#define RCC_APB2RSTR_ADC2RST ((uint32_t)0x00000400)
#define RCC_APB2RSTR_TIM1RST ((uint32_t)0x00000800)
#define RCC_APB2RSTR_SPI1RST ((uint32_t)0x00001000)
#define RCC_APB2RSTR_TIM8RST ((uint32_t)0x00002000)
#define RCC_APB2RSTR_USART1RST ((uint32_t)0x00004000)
#define RCC_APB2RSTR_ADC3RST ((uint32_t)0x00008000)
/* The numbering jumps from bit 15 for ADC3 to bit 19 for this timer; the bits between have no
   names. The position cannot be derived from the timer number. */
#define RCC_APB2RSTR_TIM9RST ((uint32_t)0x00080000)
#define RCC_APB2RSTR_TIM10RST ((uint32_t)0x00100000)
#define RCC_APB2RSTR_TIM11RST ((uint32_t)0x00200000)
#define RCC_APB2ENR_AFIOEN ((uint32_t)0x00000001)
/* A peripheral's registers work only while its clock runs, so this kind of bit has to be set
   before the first access. Writes made earlier are lost without any error. The reset register
   works the other way round: a 1 holds the peripheral in reset until it is written back to 0. */
#define RCC_APB2ENR_IOPAEN ((uint32_t)0x00000004)
#define RCC_APB2ENR_IOPBEN ((uint32_t)0x00000008)
#define RCC_APB2ENR_IOPCEN ((uint32_t)0x00000010)
#define RCC_APB2ENR_IOPDEN ((uint32_t)0x00000020)
#define RCC_APB2ENR_IOPEEN ((uint32_t)0x00000040)
#define RCC_APB2ENR_IOPFEN ((uint32_t)0x00000080)
#define RCC_APB2ENR_IOPGEN ((uint32_t)0x00000100)
#define RCC_APB2ENR_ADC1EN ((uint32_t)0x00000200)
#define RCC_APB2ENR_ADC2EN ((uint32_t)0x00000400)
#define RCC_APB2ENR_TIM1EN ((uint32_t)0x00000800)
#define RCC_APB2ENR_SPI1EN ((uint32_t)0x00001000)
#define RCC_APB2ENR_TIM8EN ((uint32_t)0x00002000)
#define RCC_APB2ENR_USART1EN ((uint32_t)0x00004000)
#define RCC_APB2ENR_ADC3EN ((uint32_t)0x00008000)
#define RCC_APB2ENR_TIM9EN ((uint32_t)0x00080000)
#define RCC_APB2ENR_TIM10EN ((uint32_t)0x00100000)
#define RCC_APB2ENR_TIM11EN ((uint32_t)0x00200000)

/* APB1RSTR / APB1ENR */
#define RCC_APB1RSTR_TIM2RST ((uint32_t)0x00000001)
#define RCC_APB1RSTR_TIM3RST ((uint32_t)0x00000002)
#define RCC_APB1RSTR_TIM4RST ((uint32_t)0x00000004)
#define RCC_APB1RSTR_TIM5RST ((uint32_t)0x00000008)
#define RCC_APB1RSTR_TIM6RST ((uint32_t)0x00000010)
#define RCC_APB1RSTR_TIM7RST ((uint32_t)0x00000020)
#define RCC_APB1RSTR_TIM12RST ((uint32_t)0x00000040)
#define RCC_APB1RSTR_TIM13RST ((uint32_t)0x00000080)
#define RCC_APB1RSTR_TIM14RST ((uint32_t)0x00000100)
#define RCC_APB1RSTR_WWDGRST ((uint32_t)0x00000800)
#define RCC_APB1RSTR_SPI2RST ((uint32_t)0x00004000)
#define RCC_APB1RSTR_SPI3RST ((uint32_t)0x00008000)
#define RCC_APB1RSTR_USART2RST ((uint32_t)0x00020000)
#define RCC_APB1RSTR_USART3RST ((uint32_t)0x00040000)
#define RCC_APB1RSTR_UART4RST ((uint32_t)0x00080000)
#define RCC_APB1RSTR_UART5RST ((uint32_t)0x00100000)
#define RCC_APB1RSTR_I2C1RST ((uint32_t)0x00200000)
#define RCC_APB1RSTR_I2C2RST ((uint32_t)0x00400000)
#define RCC_APB1RSTR_USBRST ((uint32_t)0x00800000)
#define RCC_APB1RSTR_CAN1RST ((uint32_t)0x02000000)
/* The backup registers and the power control have separate bits, and writing backup data needs
   both clocks. The power block must be running so that PWR_CR_DBP can be set, and the backup
   interface so that the data registers can be reached. */
#define RCC_APB1RSTR_BKPRST ((uint32_t)0x08000000)
#define RCC_APB1RSTR_PWRRST ((uint32_t)0x10000000)
#define RCC_APB1RSTR_DACRST ((uint32_t)0x20000000)
#define RCC_APB1ENR_TIM2EN ((uint32_t)0x00000001)
#define RCC_APB1ENR_TIM3EN ((uint32_t)0x00000002)
#define RCC_APB1ENR_TIM4EN ((uint32_t)0x00000004)
#define RCC_APB1ENR_TIM5EN ((uint32_t)0x00000008)
#define RCC_APB1ENR_TIM6EN ((uint32_t)0x00000010)
#define RCC_APB1ENR_TIM7EN ((uint32_t)0x00000020)
#define RCC_APB1ENR_TIM12EN ((uint32_t)0x00000040)
#define RCC_APB1ENR_TIM13EN ((uint32_t)0x00000080)
#define RCC_APB1ENR_TIM14EN ((uint32_t)0x00000100)
#define RCC_APB1ENR_WWDGEN ((uint32_t)0x00000800)
#define RCC_APB1ENR_SPI2EN ((uint32_t)0x00004000)
#define RCC_APB1ENR_SPI3EN ((uint32_t)0x00008000)
#define RCC_APB1ENR_USART2EN ((uint32_t)0x00020000)
#define RCC_APB1ENR_USART3EN ((uint32_t)0x00040000)
#define RCC_APB1ENR_UART4EN ((uint32_t)0x00080000)
#define RCC_APB1ENR_UART5EN ((uint32_t)0x00100000)
#define RCC_APB1ENR_I2C1EN ((uint32_t)0x00200000)
#define RCC_APB1ENR_I2C2EN ((uint32_t)0x00400000)
#define RCC_APB1ENR_USBEN ((uint32_t)0x00800000)
#define RCC_APB1ENR_CAN1EN ((uint32_t)0x02000000)
#define RCC_APB1ENR_BKPEN ((uint32_t)0x08000000)
#define RCC_APB1ENR_PWREN ((uint32_t)0x10000000)
#define RCC_APB1ENR_DACEN ((uint32_t)0x20000000)

/* AHBENR (clock enable only; no AHB reset register) */
#define RCC_AHBENR_DMA1EN ((uint16_t)0x0001)
/* These constants are 16 bits wide although the register has 32. That does no harm when a mask is
   inverted to clear a bit: the value is promoted to int first, so ~ gives ones in the upper half
   and the other enables survive. */
#define RCC_AHBENR_DMA2EN ((uint16_t)0x0002)
#define RCC_AHBENR_SRAMEN ((uint16_t)0x0004)
#define RCC_AHBENR_FLITFEN ((uint16_t)0x0010)
#define RCC_AHBENR_CRCEN ((uint16_t)0x0040)
#define RCC_AHBENR_FSMCEN ((uint16_t)0x0100)
#define RCC_AHBENR_SDIOEN ((uint16_t)0x0400)

/* BDCR */
#define RCC_BDCR_LSEON ((uint32_t)0x00000001)
#define RCC_BDCR_LSERDY ((uint32_t)0x00000002)
#define RCC_BDCR_LSEBYP ((uint32_t)0x00000004)
/* Both bits form one selection, and RTCSEL_HSE has both set. OR-ing LSI onto an existing LSE
   selection would therefore produce the HSE code, 0x100 | 0x200 = 0x300. */
#define RCC_BDCR_RTCSEL ((uint32_t)0x00000300) /* RTC clock source */
#define RCC_BDCR_RTCSEL_0 ((uint32_t)0x00000100)
#define RCC_BDCR_RTCSEL_1 ((uint32_t)0x00000200)
#define RCC_BDCR_RTCSEL_NOCLOCK ((uint32_t)0x00000000)
#define RCC_BDCR_RTCSEL_LSE ((uint32_t)0x00000100)
#define RCC_BDCR_RTCSEL_LSI ((uint32_t)0x00000200)
#define RCC_BDCR_RTCSEL_HSE ((uint32_t)0x00000300)
#define RCC_BDCR_RTCEN ((uint32_t)0x00008000)
/* The reset is a level and not a pulse, so software has to set the bit and then clear it. It
   affects the whole domain: the clock selection above and the contents of the backup registers are
   lost together. */
#define RCC_BDCR_BDRST ((uint32_t)0x00010000) /* 1 holds the backup domain in reset */

/* CSR */
#define RCC_CSR_LSION ((uint32_t)0x00000001)
#define RCC_CSR_LSIRDY ((uint32_t)0x00000002)
#define RCC_CSR_RMVF ((uint32_t)0x01000000) /* write 1: clear the reset flags */
/* The reset cause flags add up over several resets until RMVF clears them. Start-up code that
   wants the cause of the latest reset has to read them first and clear them afterwards, otherwise
   the next boot sees old causes too. */
#define RCC_CSR_PINRSTF ((uint32_t)0x04000000)
#define RCC_CSR_PORRSTF ((uint32_t)0x08000000)
#define RCC_CSR_SFTRSTF ((uint32_t)0x10000000)
#define RCC_CSR_IWDGRSTF ((uint32_t)0x20000000)
#define RCC_CSR_WWDGRSTF ((uint32_t)0x40000000)
#define RCC_CSR_LPWRRSTF ((uint32_t)0x80000000)

/* ---- FLASH fields ------------------------------------------------------------------------ */
#define FLASH_ACR_LATENCY ((uint8_t)0x03)   /* wait states */
#define FLASH_ACR_LATENCY_0 ((uint8_t)0x00) /* values, not bits: zero wait states */
#define FLASH_ACR_LATENCY_1 ((uint8_t)0x01) /* one wait state */
/* Clear the field with FLASH_ACR_LATENCY before OR-ing in a new value. Adding this one to a
   register that already holds one wait state would give 0x01 | 0x02 = 0x03, which is neither of
   the two. */
#define FLASH_ACR_LATENCY_2 ((uint8_t)0x02) /* two wait states */
#define FLASH_ACR_HLFCYA ((uint8_t)0x08)    /* half-cycle access */
#define FLASH_ACR_PRFTBE ((uint8_t)0x10)    /* prefetch buffer enable */
#define FLASH_ACR_PRFTBS ((uint8_t)0x20)    /* prefetch buffer status (read only) */

/* ---- GPIO fields ---------------------------------------------------------------------- */
/* CRL: pins 0..7, 4 bits each (MODE low two bits, CNF high two bits) */
#define GPIO_CRL_MODE ((uint32_t)0x33333333)
/* The two masks split each pin's four bits and together cover the register: 0x33333333 |
   0xCCCCCCCC = 0xFFFFFFFF. Within the four bits of pin 5, which start at bit 20, the mode is
   0x00300000 and the configuration 0x00C00000. */
#define GPIO_CRL_CNF ((uint32_t)0xCCCCCCCC)
#define GPIO_CRL_MODE0 ((uint32_t)0x00000003)
#define GPIO_CRL_MODE0_0 ((uint32_t)0x00000001)
#define GPIO_CRL_MODE0_1 ((uint32_t)0x00000002)
#define GPIO_CRL_CNF0 ((uint32_t)0x0000000C)
#define GPIO_CRL_CNF0_0 ((uint32_t)0x00000004)
#define GPIO_CRL_CNF0_1 ((uint32_t)0x00000008)
#define GPIO_CRL_MODE1 ((uint32_t)0x00000030)
#define GPIO_CRL_MODE1_0 ((uint32_t)0x00000010)
#define GPIO_CRL_MODE1_1 ((uint32_t)0x00000020)
#define GPIO_CRL_CNF1 ((uint32_t)0x000000C0)
#define GPIO_CRL_CNF1_0 ((uint32_t)0x00000040)
#define GPIO_CRL_CNF1_1 ((uint32_t)0x00000080)
#define GPIO_CRL_MODE2 ((uint32_t)0x00000300)
#define GPIO_CRL_MODE2_0 ((uint32_t)0x00000100)
#define GPIO_CRL_MODE2_1 ((uint32_t)0x00000200)
#define GPIO_CRL_CNF2 ((uint32_t)0x00000C00)
#define GPIO_CRL_CNF2_0 ((uint32_t)0x00000400)
#define GPIO_CRL_CNF2_1 ((uint32_t)0x00000800)
#define GPIO_CRL_MODE3 ((uint32_t)0x00003000)
#define GPIO_CRL_MODE3_0 ((uint32_t)0x00001000)
#define GPIO_CRL_MODE3_1 ((uint32_t)0x00002000)
#define GPIO_CRL_CNF3 ((uint32_t)0x0000C000)
#define GPIO_CRL_CNF3_0 ((uint32_t)0x00004000)
#define GPIO_CRL_CNF3_1 ((uint32_t)0x00008000)
#define GPIO_CRL_MODE4 ((uint32_t)0x00030000)
#define GPIO_CRL_MODE4_0 ((uint32_t)0x00010000)
#define GPIO_CRL_MODE4_1 ((uint32_t)0x00020000)
#define GPIO_CRL_CNF4 ((uint32_t)0x000C0000)
#define GPIO_CRL_CNF4_0 ((uint32_t)0x00040000)
#define GPIO_CRL_CNF4_1 ((uint32_t)0x00080000)
#define GPIO_CRL_MODE5 ((uint32_t)0x00300000)
#define GPIO_CRL_MODE5_0 ((uint32_t)0x00100000)
#define GPIO_CRL_MODE5_1 ((uint32_t)0x00200000)
#define GPIO_CRL_CNF5 ((uint32_t)0x00C00000)
#define GPIO_CRL_CNF5_0 ((uint32_t)0x00400000)
#define GPIO_CRL_CNF5_1 ((uint32_t)0x00800000)
#define GPIO_CRL_MODE6 ((uint32_t)0x03000000)
#define GPIO_CRL_MODE6_0 ((uint32_t)0x01000000)
#define GPIO_CRL_MODE6_1 ((uint32_t)0x02000000)
#define GPIO_CRL_CNF6 ((uint32_t)0x0C000000)
#define GPIO_CRL_CNF6_0 ((uint32_t)0x04000000)
#define GPIO_CRL_CNF6_1 ((uint32_t)0x08000000)
#define GPIO_CRL_MODE7 ((uint32_t)0x30000000)
#define GPIO_CRL_MODE7_0 ((uint32_t)0x10000000)
#define GPIO_CRL_MODE7_1 ((uint32_t)0x20000000)
#define GPIO_CRL_CNF7 ((uint32_t)0xC0000000)
#define GPIO_CRL_CNF7_0 ((uint32_t)0x40000000)
#define GPIO_CRL_CNF7_1 ((uint32_t)0x80000000)

/* CRH: pins 8..15, 4 bits each (MODE low two bits, CNF high two bits) */
#define GPIO_CRH_MODE ((uint32_t)0x33333333)
#define GPIO_CRH_CNF ((uint32_t)0xCCCCCCCC)
/* The values repeat those of CRL, since pin n is at bit 4 * (n - 8): the field for pin 8 has the
   same number as that for pin 0. A CRH constant applied to CRL compiles without complaint and
   reconfigures the pin eight places lower. */
#define GPIO_CRH_MODE8 ((uint32_t)0x00000003)
#define GPIO_CRH_MODE8_0 ((uint32_t)0x00000001)
#define GPIO_CRH_MODE8_1 ((uint32_t)0x00000002)
#define GPIO_CRH_CNF8 ((uint32_t)0x0000000C)
#define GPIO_CRH_CNF8_0 ((uint32_t)0x00000004)
#define GPIO_CRH_CNF8_1 ((uint32_t)0x00000008)
#define GPIO_CRH_MODE9 ((uint32_t)0x00000030)
#define GPIO_CRH_MODE9_0 ((uint32_t)0x00000010)
#define GPIO_CRH_MODE9_1 ((uint32_t)0x00000020)
#define GPIO_CRH_CNF9 ((uint32_t)0x000000C0)
#define GPIO_CRH_CNF9_0 ((uint32_t)0x00000040)
#define GPIO_CRH_CNF9_1 ((uint32_t)0x00000080)
#define GPIO_CRH_MODE10 ((uint32_t)0x00000300)
#define GPIO_CRH_MODE10_0 ((uint32_t)0x00000100)
#define GPIO_CRH_MODE10_1 ((uint32_t)0x00000200)
#define GPIO_CRH_CNF10 ((uint32_t)0x00000C00)
#define GPIO_CRH_CNF10_0 ((uint32_t)0x00000400)
#define GPIO_CRH_CNF10_1 ((uint32_t)0x00000800)
#define GPIO_CRH_MODE11 ((uint32_t)0x00003000)
#define GPIO_CRH_MODE11_0 ((uint32_t)0x00001000)
#define GPIO_CRH_MODE11_1 ((uint32_t)0x00002000)
#define GPIO_CRH_CNF11 ((uint32_t)0x0000C000)
#define GPIO_CRH_CNF11_0 ((uint32_t)0x00004000)
#define GPIO_CRH_CNF11_1 ((uint32_t)0x00008000)
#define GPIO_CRH_MODE12 ((uint32_t)0x00030000)
#define GPIO_CRH_MODE12_0 ((uint32_t)0x00010000)
#define GPIO_CRH_MODE12_1 ((uint32_t)0x00020000)
#define GPIO_CRH_CNF12 ((uint32_t)0x000C0000)
#define GPIO_CRH_CNF12_0 ((uint32_t)0x00040000)
#define GPIO_CRH_CNF12_1 ((uint32_t)0x00080000)
#define GPIO_CRH_MODE13 ((uint32_t)0x00300000)
#define GPIO_CRH_MODE13_0 ((uint32_t)0x00100000)
#define GPIO_CRH_MODE13_1 ((uint32_t)0x00200000)
#define GPIO_CRH_CNF13 ((uint32_t)0x00C00000)
#define GPIO_CRH_CNF13_0 ((uint32_t)0x00400000)
#define GPIO_CRH_CNF13_1 ((uint32_t)0x00800000)
#define GPIO_CRH_MODE14 ((uint32_t)0x03000000)
#define GPIO_CRH_MODE14_0 ((uint32_t)0x01000000)
#define GPIO_CRH_MODE14_1 ((uint32_t)0x02000000)
#define GPIO_CRH_CNF14 ((uint32_t)0x0C000000)
#define GPIO_CRH_CNF14_0 ((uint32_t)0x04000000)
#define GPIO_CRH_CNF14_1 ((uint32_t)0x08000000)
#define GPIO_CRH_MODE15 ((uint32_t)0x30000000)
#define GPIO_CRH_MODE15_0 ((uint32_t)0x10000000)
#define GPIO_CRH_MODE15_1 ((uint32_t)0x20000000)
#define GPIO_CRH_CNF15 ((uint32_t)0xC0000000)
#define GPIO_CRH_CNF15_0 ((uint32_t)0x40000000)
#define GPIO_CRH_CNF15_1 ((uint32_t)0x80000000)

#define GPIO_IDR_IDR0 ((uint32_t)0x00000001)
#define GPIO_IDR_IDR1 ((uint32_t)0x00000002)
#define GPIO_IDR_IDR2 ((uint32_t)0x00000004)
#define GPIO_IDR_IDR3 ((uint32_t)0x00000008)
#define GPIO_IDR_IDR4 ((uint32_t)0x00000010)
#define GPIO_IDR_IDR5 ((uint32_t)0x00000020)
#define GPIO_IDR_IDR6 ((uint32_t)0x00000040)
#define GPIO_IDR_IDR7 ((uint32_t)0x00000080)
#define GPIO_IDR_IDR8 ((uint32_t)0x00000100)
#define GPIO_IDR_IDR9 ((uint32_t)0x00000200)
#define GPIO_IDR_IDR10 ((uint32_t)0x00000400)
#define GPIO_IDR_IDR11 ((uint32_t)0x00000800)
#define GPIO_IDR_IDR12 ((uint32_t)0x00001000)
#define GPIO_IDR_IDR13 ((uint32_t)0x00002000)
#define GPIO_IDR_IDR14 ((uint32_t)0x00004000)
#define GPIO_IDR_IDR15 ((uint32_t)0x00008000)

/* Storing to ODR sets all sixteen pins at once, so changing one pin through it takes a read and a
   write. An interrupt that drives another pin of the port in between would have its change undone;
   the BSRR and BRR constants below avoid that. */
#define GPIO_ODR_ODR0 ((uint32_t)0x00000001)
#define GPIO_ODR_ODR1 ((uint32_t)0x00000002)
#define GPIO_ODR_ODR2 ((uint32_t)0x00000004)
#define GPIO_ODR_ODR3 ((uint32_t)0x00000008)
#define GPIO_ODR_ODR4 ((uint32_t)0x00000010)
#define GPIO_ODR_ODR5 ((uint32_t)0x00000020)
#define GPIO_ODR_ODR6 ((uint32_t)0x00000040)
#define GPIO_ODR_ODR7 ((uint32_t)0x00000080)
#define GPIO_ODR_ODR8 ((uint32_t)0x00000100)
#define GPIO_ODR_ODR9 ((uint32_t)0x00000200)
#define GPIO_ODR_ODR10 ((uint32_t)0x00000400)
#define GPIO_ODR_ODR11 ((uint32_t)0x00000800)
#define GPIO_ODR_ODR12 ((uint32_t)0x00001000)
#define GPIO_ODR_ODR13 ((uint32_t)0x00002000)
#define GPIO_ODR_ODR14 ((uint32_t)0x00004000)
#define GPIO_ODR_ODR15 ((uint32_t)0x00008000)

#define GPIO_BSRR_BS0 ((uint32_t)0x00000001)
#define GPIO_BSRR_BS1 ((uint32_t)0x00000002)
#define GPIO_BSRR_BS2 ((uint32_t)0x00000004)
#define GPIO_BSRR_BS3 ((uint32_t)0x00000008)
#define GPIO_BSRR_BS4 ((uint32_t)0x00000010)
#define GPIO_BSRR_BS5 ((uint32_t)0x00000020)
#define GPIO_BSRR_BS6 ((uint32_t)0x00000040)
#define GPIO_BSRR_BS7 ((uint32_t)0x00000080)
#define GPIO_BSRR_BS8 ((uint32_t)0x00000100)
#define GPIO_BSRR_BS9 ((uint32_t)0x00000200)
#define GPIO_BSRR_BS10 ((uint32_t)0x00000400)
#define GPIO_BSRR_BS11 ((uint32_t)0x00000800)
#define GPIO_BSRR_BS12 ((uint32_t)0x00001000)
#define GPIO_BSRR_BS13 ((uint32_t)0x00002000)
#define GPIO_BSRR_BS14 ((uint32_t)0x00004000)
#define GPIO_BSRR_BS15 ((uint32_t)0x00008000)
/* The upper half of BSRR clears pins: the reset bit of a pin is its set bit shifted left by 16.
   One store can combine both halves, so 0x00020001 raises pin 0 and lowers pin 1 at the same
   moment. */
#define GPIO_BSRR_BR0 ((uint32_t)0x00010000)
#define GPIO_BSRR_BR1 ((uint32_t)0x00020000)
#define GPIO_BSRR_BR2 ((uint32_t)0x00040000)
#define GPIO_BSRR_BR3 ((uint32_t)0x00080000)
#define GPIO_BSRR_BR4 ((uint32_t)0x00100000)
#define GPIO_BSRR_BR5 ((uint32_t)0x00200000)
#define GPIO_BSRR_BR6 ((uint32_t)0x00400000)
#define GPIO_BSRR_BR7 ((uint32_t)0x00800000)
#define GPIO_BSRR_BR8 ((uint32_t)0x01000000)
#define GPIO_BSRR_BR9 ((uint32_t)0x02000000)
#define GPIO_BSRR_BR10 ((uint32_t)0x04000000)
#define GPIO_BSRR_BR11 ((uint32_t)0x08000000)
#define GPIO_BSRR_BR12 ((uint32_t)0x10000000)
#define GPIO_BSRR_BR13 ((uint32_t)0x20000000)
#define GPIO_BSRR_BR14 ((uint32_t)0x40000000)
#define GPIO_BSRR_BR15 ((uint32_t)0x80000000)

/* These have the same names after the prefix as the reset bits of BSRR but sit in the low half:
   pin 3 is 0x00000008 here and 0x00080000 there. Written to BSRR by mistake, a BRR constant would
   set the pin it was meant to clear. */
#define GPIO_BRR_BR0 ((uint32_t)0x00000001)
#define GPIO_BRR_BR1 ((uint32_t)0x00000002)
#define GPIO_BRR_BR2 ((uint32_t)0x00000004)
#define GPIO_BRR_BR3 ((uint32_t)0x00000008)
#define GPIO_BRR_BR4 ((uint32_t)0x00000010)
#define GPIO_BRR_BR5 ((uint32_t)0x00000020)
#define GPIO_BRR_BR6 ((uint32_t)0x00000040)
#define GPIO_BRR_BR7 ((uint32_t)0x00000080)
#define GPIO_BRR_BR8 ((uint32_t)0x00000100)
#define GPIO_BRR_BR9 ((uint32_t)0x00000200)
#define GPIO_BRR_BR10 ((uint32_t)0x00000400)
#define GPIO_BRR_BR11 ((uint32_t)0x00000800)
#define GPIO_BRR_BR12 ((uint32_t)0x00001000)
#define GPIO_BRR_BR13 ((uint32_t)0x00002000)
#define GPIO_BRR_BR14 ((uint32_t)0x00004000)
#define GPIO_BRR_BR15 ((uint32_t)0x00008000)

#define GPIO_LCKR_LCK0 ((uint32_t)0x00000001)
#define GPIO_LCKR_LCK1 ((uint32_t)0x00000002)
#define GPIO_LCKR_LCK2 ((uint32_t)0x00000004)
#define GPIO_LCKR_LCK3 ((uint32_t)0x00000008)
#define GPIO_LCKR_LCK4 ((uint32_t)0x00000010)
#define GPIO_LCKR_LCK5 ((uint32_t)0x00000020)
#define GPIO_LCKR_LCK6 ((uint32_t)0x00000040)
#define GPIO_LCKR_LCK7 ((uint32_t)0x00000080)
#define GPIO_LCKR_LCK8 ((uint32_t)0x00000100)
#define GPIO_LCKR_LCK9 ((uint32_t)0x00000200)
#define GPIO_LCKR_LCK10 ((uint32_t)0x00000400)
#define GPIO_LCKR_LCK11 ((uint32_t)0x00000800)
#define GPIO_LCKR_LCK12 ((uint32_t)0x00001000)
#define GPIO_LCKR_LCK13 ((uint32_t)0x00002000)
#define GPIO_LCKR_LCK14 ((uint32_t)0x00004000)
#define GPIO_LCKR_LCK15 ((uint32_t)0x00008000)
/* The key is the bit above the sixteen pin bits, so a mask of pins and the key fit in one word. A
   lock freezes the CRL and CRH settings of the chosen pins and not their output level. */
#define GPIO_LCKR_LCKK ((uint32_t)0x00010000) /* lock key */

/* ---- AFIO fields ------------------------------------------------------------------------ */
#define AFIO_EVCR_PIN ((uint32_t)0x0000000F) /* event output pin 0..15 */
/* The pin field holds a number from 0 to 15 and not one bit per pin. Pin 5 is written as 0x5, the
   bits PIN_2 and PIN_0 together. The port field works likewise, with its number shifted left by 4. */
#define AFIO_EVCR_PIN_0 ((uint32_t)0x00000001)
#define AFIO_EVCR_PIN_1 ((uint32_t)0x00000002)
#define AFIO_EVCR_PIN_2 ((uint32_t)0x00000004)
#define AFIO_EVCR_PIN_3 ((uint32_t)0x00000008)
#define AFIO_EVCR_PORT ((uint32_t)0x00000070) /* event output port A..E */
#define AFIO_EVCR_PORT_0 ((uint32_t)0x00000010)
#define AFIO_EVCR_PORT_1 ((uint32_t)0x00000020)
#define AFIO_EVCR_PORT_2 ((uint32_t)0x00000040)
#define AFIO_EVCR_PORT_PA ((uint32_t)0x00000000)
#define AFIO_EVCR_PORT_PB ((uint32_t)0x00000010)
#define AFIO_EVCR_PORT_PC ((uint32_t)0x00000020)
#define AFIO_EVCR_PORT_PD ((uint32_t)0x00000030)
#define AFIO_EVCR_PORT_PE ((uint32_t)0x00000040)
#define AFIO_EVCR_EVOE ((uint32_t)0x00000080) /* event output enable */

#define AFIO_MAPR_SPI1_REMAP ((uint32_t)0x00000001)
#define AFIO_MAPR_I2C1_REMAP ((uint32_t)0x00000002)
#define AFIO_MAPR_USART1_REMAP ((uint32_t)0x00000004)
#define AFIO_MAPR_USART2_REMAP ((uint32_t)0x00000008)
/* Where a peripheral has more than one alternative set of pins, its remap field is two bits wide,
   as here and for TIM1, TIM2, TIM3 and CAN. The mask without a suffix doubles as the value with
   both bits set, so selecting a partial remap means clearing the whole field first. */
#define AFIO_MAPR_USART3_REMAP ((uint32_t)0x00000030)
#define AFIO_MAPR_USART3_REMAP_0 ((uint32_t)0x00000010)
#define AFIO_MAPR_USART3_REMAP_1 ((uint32_t)0x00000020)
#define AFIO_MAPR_TIM1_REMAP ((uint32_t)0x000000C0)
#define AFIO_MAPR_TIM1_REMAP_0 ((uint32_t)0x00000040)
#define AFIO_MAPR_TIM1_REMAP_1 ((uint32_t)0x00000080)
#define AFIO_MAPR_TIM2_REMAP ((uint32_t)0x00000300)
#define AFIO_MAPR_TIM2_REMAP_0 ((uint32_t)0x00000100)
#define AFIO_MAPR_TIM2_REMAP_1 ((uint32_t)0x00000200)
#define AFIO_MAPR_TIM3_REMAP ((uint32_t)0x00000C00)
#define AFIO_MAPR_TIM3_REMAP_0 ((uint32_t)0x00000400)
#define AFIO_MAPR_TIM3_REMAP_1 ((uint32_t)0x00000800)
#define AFIO_MAPR_TIM4_REMAP ((uint32_t)0x00001000)
#define AFIO_MAPR_CAN_REMAP ((uint32_t)0x00006000)
#define AFIO_MAPR_CAN_REMAP_0 ((uint32_t)0x00002000)
#define AFIO_MAPR_CAN_REMAP_1 ((uint32_t)0x00004000)
#define AFIO_MAPR_PD01_REMAP ((uint32_t)0x00008000)
#define AFIO_MAPR_TIM5CH4_IREMAP ((uint32_t)0x00010000)
#define AFIO_MAPR_ADC1_ETRGINJ_REMAP ((uint32_t)0x00020000)
#define AFIO_MAPR_ADC1_ETRGREG_REMAP ((uint32_t)0x00040000)
#define AFIO_MAPR_ADC2_ETRGINJ_REMAP ((uint32_t)0x00080000)
#define AFIO_MAPR_ADC2_ETRGREG_REMAP ((uint32_t)0x00100000)
#define AFIO_MAPR_MII_RMII_SEL ((uint32_t)0x00800000) /* Ethernet: 0 MII, 1 RMII */
#define AFIO_MAPR_SWJ_CFG ((uint32_t)0x07000000)      /* serial-wire / JTAG configuration */
#define AFIO_MAPR_SWJ_CFG_0 ((uint32_t)0x01000000)
#define AFIO_MAPR_SWJ_CFG_1 ((uint32_t)0x02000000)
#define AFIO_MAPR_SWJ_CFG_2 ((uint32_t)0x04000000)
/* The four settings are alternatives and must not be combined; the field has to be cleared before
   one is put in. They release more and more of the debug pins: NOJNTRST gives up one, JTAGDISABLE
   leaves serial wire working, and DISABLE closes the debug port until the field is changed or the
   chip is reset. */
#define AFIO_MAPR_SWJ_CFG_RESET ((uint32_t)0x00000000)
#define AFIO_MAPR_SWJ_CFG_NOJNTRST ((uint32_t)0x01000000)
#define AFIO_MAPR_SWJ_CFG_JTAGDISABLE ((uint32_t)0x02000000)
#define AFIO_MAPR_SWJ_CFG_DISABLE ((uint32_t)0x04000000)

/* EXTICR[k]: four 4-bit port selectors (0 = A .. 6 = G) for lines 4k..4k+3 */
#define AFIO_EXTICR1_EXTI0 ((uint32_t)0x0000000F)
/* Port A is code 0, so OR-ing this constant changes nothing. To go back to port A, the four-bit
   field has to be cleared with the mask AFIO_EXTICR1_EXTI0. The same is true for the PA value of
   every other line. */
#define AFIO_EXTICR1_EXTI0_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR1_EXTI0_PB ((uint32_t)0x00000001)
#define AFIO_EXTICR1_EXTI0_PC ((uint32_t)0x00000002)
#define AFIO_EXTICR1_EXTI0_PD ((uint32_t)0x00000003)
#define AFIO_EXTICR1_EXTI0_PE ((uint32_t)0x00000004)
#define AFIO_EXTICR1_EXTI0_PF ((uint32_t)0x00000005)
#define AFIO_EXTICR1_EXTI0_PG ((uint32_t)0x00000006)
#define AFIO_EXTICR1_EXTI1 ((uint32_t)0x000000F0)
#define AFIO_EXTICR1_EXTI1_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR1_EXTI1_PB ((uint32_t)0x00000010)
#define AFIO_EXTICR1_EXTI1_PC ((uint32_t)0x00000020)
#define AFIO_EXTICR1_EXTI1_PD ((uint32_t)0x00000030)
#define AFIO_EXTICR1_EXTI1_PE ((uint32_t)0x00000040)
#define AFIO_EXTICR1_EXTI1_PF ((uint32_t)0x00000050)
#define AFIO_EXTICR1_EXTI1_PG ((uint32_t)0x00000060)
#define AFIO_EXTICR1_EXTI2 ((uint32_t)0x00000F00)
#define AFIO_EXTICR1_EXTI2_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR1_EXTI2_PB ((uint32_t)0x00000100)
#define AFIO_EXTICR1_EXTI2_PC ((uint32_t)0x00000200)
#define AFIO_EXTICR1_EXTI2_PD ((uint32_t)0x00000300)
#define AFIO_EXTICR1_EXTI2_PE ((uint32_t)0x00000400)
#define AFIO_EXTICR1_EXTI2_PF ((uint32_t)0x00000500)
#define AFIO_EXTICR1_EXTI2_PG ((uint32_t)0x00000600)
#define AFIO_EXTICR1_EXTI3 ((uint32_t)0x0000F000)
#define AFIO_EXTICR1_EXTI3_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR1_EXTI3_PB ((uint32_t)0x00001000)
#define AFIO_EXTICR1_EXTI3_PC ((uint32_t)0x00002000)
#define AFIO_EXTICR1_EXTI3_PD ((uint32_t)0x00003000)
#define AFIO_EXTICR1_EXTI3_PE ((uint32_t)0x00004000)
#define AFIO_EXTICR1_EXTI3_PF ((uint32_t)0x00005000)
#define AFIO_EXTICR1_EXTI3_PG ((uint32_t)0x00006000)
/* The line numbers go on but the bit positions begin again at 0, since this register is EXTICR[1].
   Numerically the constants equal those of EXTI0, so the register they are used with decides which
   line is changed. */
#define AFIO_EXTICR2_EXTI4 ((uint32_t)0x0000000F)
#define AFIO_EXTICR2_EXTI4_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR2_EXTI4_PB ((uint32_t)0x00000001)
#define AFIO_EXTICR2_EXTI4_PC ((uint32_t)0x00000002)
#define AFIO_EXTICR2_EXTI4_PD ((uint32_t)0x00000003)
#define AFIO_EXTICR2_EXTI4_PE ((uint32_t)0x00000004)
#define AFIO_EXTICR2_EXTI4_PF ((uint32_t)0x00000005)
#define AFIO_EXTICR2_EXTI4_PG ((uint32_t)0x00000006)
#define AFIO_EXTICR2_EXTI5 ((uint32_t)0x000000F0)
#define AFIO_EXTICR2_EXTI5_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR2_EXTI5_PB ((uint32_t)0x00000010)
#define AFIO_EXTICR2_EXTI5_PC ((uint32_t)0x00000020)
#define AFIO_EXTICR2_EXTI5_PD ((uint32_t)0x00000030)
#define AFIO_EXTICR2_EXTI5_PE ((uint32_t)0x00000040)
#define AFIO_EXTICR2_EXTI5_PF ((uint32_t)0x00000050)
#define AFIO_EXTICR2_EXTI5_PG ((uint32_t)0x00000060)
#define AFIO_EXTICR2_EXTI6 ((uint32_t)0x00000F00)
#define AFIO_EXTICR2_EXTI6_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR2_EXTI6_PB ((uint32_t)0x00000100)
#define AFIO_EXTICR2_EXTI6_PC ((uint32_t)0x00000200)
#define AFIO_EXTICR2_EXTI6_PD ((uint32_t)0x00000300)
#define AFIO_EXTICR2_EXTI6_PE ((uint32_t)0x00000400)
#define AFIO_EXTICR2_EXTI6_PF ((uint32_t)0x00000500)
#define AFIO_EXTICR2_EXTI6_PG ((uint32_t)0x00000600)
#define AFIO_EXTICR2_EXTI7 ((uint32_t)0x0000F000)
#define AFIO_EXTICR2_EXTI7_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR2_EXTI7_PB ((uint32_t)0x00001000)
#define AFIO_EXTICR2_EXTI7_PC ((uint32_t)0x00002000)
#define AFIO_EXTICR2_EXTI7_PD ((uint32_t)0x00003000)
#define AFIO_EXTICR2_EXTI7_PE ((uint32_t)0x00004000)
#define AFIO_EXTICR2_EXTI7_PF ((uint32_t)0x00005000)
#define AFIO_EXTICR2_EXTI7_PG ((uint32_t)0x00006000)
#define AFIO_EXTICR3_EXTI8 ((uint32_t)0x0000000F)
#define AFIO_EXTICR3_EXTI8_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR3_EXTI8_PB ((uint32_t)0x00000001)
#define AFIO_EXTICR3_EXTI8_PC ((uint32_t)0x00000002)
#define AFIO_EXTICR3_EXTI8_PD ((uint32_t)0x00000003)
#define AFIO_EXTICR3_EXTI8_PE ((uint32_t)0x00000004)
#define AFIO_EXTICR3_EXTI8_PF ((uint32_t)0x00000005)
#define AFIO_EXTICR3_EXTI8_PG ((uint32_t)0x00000006)
#define AFIO_EXTICR3_EXTI9 ((uint32_t)0x000000F0)
#define AFIO_EXTICR3_EXTI9_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR3_EXTI9_PB ((uint32_t)0x00000010)
#define AFIO_EXTICR3_EXTI9_PC ((uint32_t)0x00000020)
#define AFIO_EXTICR3_EXTI9_PD ((uint32_t)0x00000030)
#define AFIO_EXTICR3_EXTI9_PE ((uint32_t)0x00000040)
#define AFIO_EXTICR3_EXTI9_PF ((uint32_t)0x00000050)
#define AFIO_EXTICR3_EXTI9_PG ((uint32_t)0x00000060)
#define AFIO_EXTICR3_EXTI10 ((uint32_t)0x00000F00)
#define AFIO_EXTICR3_EXTI10_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR3_EXTI10_PB ((uint32_t)0x00000100)
#define AFIO_EXTICR3_EXTI10_PC ((uint32_t)0x00000200)
#define AFIO_EXTICR3_EXTI10_PD ((uint32_t)0x00000300)
#define AFIO_EXTICR3_EXTI10_PE ((uint32_t)0x00000400)
#define AFIO_EXTICR3_EXTI10_PF ((uint32_t)0x00000500)
#define AFIO_EXTICR3_EXTI10_PG ((uint32_t)0x00000600)
#define AFIO_EXTICR3_EXTI11 ((uint32_t)0x0000F000)
#define AFIO_EXTICR3_EXTI11_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR3_EXTI11_PB ((uint32_t)0x00001000)
#define AFIO_EXTICR3_EXTI11_PC ((uint32_t)0x00002000)
#define AFIO_EXTICR3_EXTI11_PD ((uint32_t)0x00003000)
#define AFIO_EXTICR3_EXTI11_PE ((uint32_t)0x00004000)
#define AFIO_EXTICR3_EXTI11_PF ((uint32_t)0x00005000)
#define AFIO_EXTICR3_EXTI11_PG ((uint32_t)0x00006000)
#define AFIO_EXTICR4_EXTI12 ((uint32_t)0x0000000F)
#define AFIO_EXTICR4_EXTI12_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR4_EXTI12_PB ((uint32_t)0x00000001)
#define AFIO_EXTICR4_EXTI12_PC ((uint32_t)0x00000002)
#define AFIO_EXTICR4_EXTI12_PD ((uint32_t)0x00000003)
#define AFIO_EXTICR4_EXTI12_PE ((uint32_t)0x00000004)
#define AFIO_EXTICR4_EXTI12_PF ((uint32_t)0x00000005)
#define AFIO_EXTICR4_EXTI12_PG ((uint32_t)0x00000006)
#define AFIO_EXTICR4_EXTI13 ((uint32_t)0x000000F0)
#define AFIO_EXTICR4_EXTI13_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR4_EXTI13_PB ((uint32_t)0x00000010)
#define AFIO_EXTICR4_EXTI13_PC ((uint32_t)0x00000020)
#define AFIO_EXTICR4_EXTI13_PD ((uint32_t)0x00000030)
#define AFIO_EXTICR4_EXTI13_PE ((uint32_t)0x00000040)
#define AFIO_EXTICR4_EXTI13_PF ((uint32_t)0x00000050)
#define AFIO_EXTICR4_EXTI13_PG ((uint32_t)0x00000060)
#define AFIO_EXTICR4_EXTI14 ((uint32_t)0x00000F00)
#define AFIO_EXTICR4_EXTI14_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR4_EXTI14_PB ((uint32_t)0x00000100)
#define AFIO_EXTICR4_EXTI14_PC ((uint32_t)0x00000200)
#define AFIO_EXTICR4_EXTI14_PD ((uint32_t)0x00000300)
#define AFIO_EXTICR4_EXTI14_PE ((uint32_t)0x00000400)
#define AFIO_EXTICR4_EXTI14_PF ((uint32_t)0x00000500)
#define AFIO_EXTICR4_EXTI14_PG ((uint32_t)0x00000600)
#define AFIO_EXTICR4_EXTI15 ((uint32_t)0x0000F000)
#define AFIO_EXTICR4_EXTI15_PA ((uint32_t)0x00000000)
#define AFIO_EXTICR4_EXTI15_PB ((uint32_t)0x00001000)
#define AFIO_EXTICR4_EXTI15_PC ((uint32_t)0x00002000)
#define AFIO_EXTICR4_EXTI15_PD ((uint32_t)0x00003000)
#define AFIO_EXTICR4_EXTI15_PE ((uint32_t)0x00004000)
#define AFIO_EXTICR4_EXTI15_PF ((uint32_t)0x00005000)
#define AFIO_EXTICR4_EXTI15_PG ((uint32_t)0x00006000)

/* These bits belong to MAPR2 at 0x1C and not to MAPR. The first one, 0x20, would fall into the
   USART3 remap field if it were written there. */
#define AFIO_MAPR2_TIM9_REMAP ((uint32_t)0x00000020)
#define AFIO_MAPR2_TIM10_REMAP ((uint32_t)0x00000040)
#define AFIO_MAPR2_TIM11_REMAP ((uint32_t)0x00000080)
#define AFIO_MAPR2_TIM13_REMAP ((uint32_t)0x00000100)
#define AFIO_MAPR2_TIM14_REMAP ((uint32_t)0x00000200)
#define AFIO_MAPR2_FSMC_NADV_REMAP ((uint32_t)0x00000400)

/* ---- USART fields (16-bit registers) ------------------------------------------------ */
#define USART_SR_PE ((uint16_t)0x0001)   /* parity error */
#define USART_SR_FE ((uint16_t)0x0002)   /* framing error */
#define USART_SR_NE ((uint16_t)0x0004)   /* noise */
/* An overrun means that a new character arrived before the last one was read from DR. An
   interrupt-driven receiver has to deal with this flag even if it ignores the loss, because while
   it stays set it can keep the receive interrupt active. */
#define USART_SR_ORE ((uint16_t)0x0008)  /* overrun */
#define USART_SR_IDLE ((uint16_t)0x0010) /* idle line */
#define USART_SR_RXNE ((uint16_t)0x0020) /* receive data ready */
#define USART_SR_TC ((uint16_t)0x0040)   /* transmission complete */
/* TXE says that DR can take the next character, while the previous one may still be on its way
   out. TC comes when the shift register is empty too. Filling a buffer waits for TXE; turning off
   the transmitter or the clock, or switching the direction of a line driver, has to wait for TC,
   or the last character is cut short. */
#define USART_SR_TXE ((uint16_t)0x0080)  /* transmit data register empty */
#define USART_SR_LBD ((uint16_t)0x0100)  /* LIN break detected */
#define USART_SR_CTS ((uint16_t)0x0200)  /* CTS change */

#define USART_DR_DR ((uint16_t)0x01FF)

/* The register holds the divider in sixteenths, so with over-sampling by 16 it is simply the
   peripheral clock divided by the baud rate. At 72 MHz and 115200 baud, 72000000 / 115200 = 625 =
   0x271: mantissa 39, fraction 1, or 39.0625. No separate calculation of the two parts is needed. */
#define USART_BRR_DIV_Fraction ((uint16_t)0x000F)
#define USART_BRR_DIV_Mantissa ((uint16_t)0xFFF0)

#define USART_CR1_SBK ((uint16_t)0x0001)    /* send break */
#define USART_CR1_RWU ((uint16_t)0x0002)    /* receiver mute */
#define USART_CR1_RE ((uint16_t)0x0004)     /* receiver enable */
#define USART_CR1_TE ((uint16_t)0x0008)     /* transmitter enable */
/* The enable bits of IDLE, RXNE, TC and TXE have the same positions in CR1 as the flags have in
   SR, so SR & CR1, masked to these four, gives the sources that are both pending and enabled. The
   parity error is the exception: flag at bit 0, enable at bit 8. */
#define USART_CR1_IDLEIE ((uint16_t)0x0010)
#define USART_CR1_RXNEIE ((uint16_t)0x0020)
#define USART_CR1_TCIE ((uint16_t)0x0040)
/* TXE is set whenever the transmitter has room, so turning this on with nothing to send brings one
   interrupt after another. A driver sets it when data is queued and clears it once the queue is
   empty. */
#define USART_CR1_TXEIE ((uint16_t)0x0080)
#define USART_CR1_PEIE ((uint16_t)0x0100)
/* The choice of odd or even counts only while parity is enabled with PCE. The parity bit takes the
   place of the highest bit of the frame, so eight data bits plus parity need the 9-bit frame
   selected by USART_CR1_M. */
#define USART_CR1_PS ((uint16_t)0x0200)     /* odd parity */
#define USART_CR1_PCE ((uint16_t)0x0400)    /* parity enable */
#define USART_CR1_WAKE ((uint16_t)0x0800)   /* wake-up by address mark */
#define USART_CR1_M ((uint16_t)0x1000)      /* 9 data bits */
#define USART_CR1_UE ((uint16_t)0x2000)     /* USART enable */
/* This mode halves the samples per bit and changes how the fraction in BRR is read, so a divider
   computed for over-sampling by 16 gives a wrong baud rate with it. Switching it requires a new
   BRR value. */
#define USART_CR1_OVER8 ((uint16_t)0x8000)  /* over-sampling by 8 */

#define USART_CR2_ADD ((uint16_t)0x000F)    /* node address */
#define USART_CR2_LBDL ((uint16_t)0x0020)   /* 11-bit LIN break detection */
#define USART_CR2_LBDIE ((uint16_t)0x0040)
#define USART_CR2_LBCL ((uint16_t)0x0100)   /* clock pulse for the last bit */
#define USART_CR2_CPHA ((uint16_t)0x0200)
#define USART_CR2_CPOL ((uint16_t)0x0400)
#define USART_CR2_CLKEN ((uint16_t)0x0800)  /* clock output enable */
/* The two bits are a code and not a count of stop bits, and 0 stands for one stop bit. Clear the
   field with this mask before setting another code. */
#define USART_CR2_STOP ((uint16_t)0x3000)   /* stop bits */
#define USART_CR2_STOP_0 ((uint16_t)0x1000)
#define USART_CR2_STOP_1 ((uint16_t)0x2000)
#define USART_CR2_LINEN ((uint16_t)0x4000)  /* LIN mode */

#define USART_CR3_EIE ((uint16_t)0x0001)    /* error interrupt enable */
#define USART_CR3_IREN ((uint16_t)0x0002)   /* IrDA enable */
#define USART_CR3_IRLP ((uint16_t)0x0004)   /* IrDA low power */
#define USART_CR3_HDSEL ((uint16_t)0x0008)  /* half duplex */
#define USART_CR3_NACK ((uint16_t)0x0010)   /* smartcard NACK */
#define USART_CR3_SCEN ((uint16_t)0x0020)   /* smartcard mode */
/* With DMA receive on, each received character triggers a transfer that reads DR, which also
   clears RXNE. The receive interrupt should then stay off in CR1, as a handler reading DR as well
   would take characters away from the DMA channel. */
#define USART_CR3_DMAR ((uint16_t)0x0040)   /* DMA receive */
#define USART_CR3_DMAT ((uint16_t)0x0080)   /* DMA transmit */
#define USART_CR3_RTSE ((uint16_t)0x0100)
#define USART_CR3_CTSE ((uint16_t)0x0200)
#define USART_CR3_CTSIE ((uint16_t)0x0400)
#define USART_CR3_ONEBIT ((uint16_t)0x0800) /* one-bit sampling */

/* Prescaler and guard time share one register, so setting either of them has to preserve the
   other: mask with the opposite constant, then OR in the new byte. The guard time goes in shifted
   left by 8. */
#define USART_GTPR_PSC ((uint16_t)0x00FF)   /* prescaler */
#define USART_GTPR_GT ((uint16_t)0xFF00)    /* guard time */

/* ---- BKP fields (16-bit registers) -------------------------------------------------- */
#define BKP_DR1_D ((uint16_t)0xFFFF)
/* The data masks are the same for all registers, since each of them stores a full 16 bits. A
   32-bit value has to be split over two of them, and a reset between the two stores can leave
   halves from different values. */
#define BKP_DR2_D ((uint16_t)0xFFFF)
#define BKP_DR3_D ((uint16_t)0xFFFF)
#define BKP_DR4_D ((uint16_t)0xFFFF)
#define BKP_DR5_D ((uint16_t)0xFFFF)
#define BKP_DR6_D ((uint16_t)0xFFFF)
#define BKP_DR7_D ((uint16_t)0xFFFF)
#define BKP_DR8_D ((uint16_t)0xFFFF)
#define BKP_DR9_D ((uint16_t)0xFFFF)
#define BKP_DR10_D ((uint16_t)0xFFFF)
#define BKP_DR11_D ((uint16_t)0xFFFF)
#define BKP_DR12_D ((uint16_t)0xFFFF)
#define BKP_DR13_D ((uint16_t)0xFFFF)
#define BKP_DR14_D ((uint16_t)0xFFFF)
#define BKP_DR15_D ((uint16_t)0xFFFF)
#define BKP_DR16_D ((uint16_t)0xFFFF)
#define BKP_DR17_D ((uint16_t)0xFFFF)
#define BKP_DR18_D ((uint16_t)0xFFFF)
#define BKP_DR19_D ((uint16_t)0xFFFF)
#define BKP_DR20_D ((uint16_t)0xFFFF)
#define BKP_DR21_D ((uint16_t)0xFFFF)
#define BKP_DR22_D ((uint16_t)0xFFFF)
#define BKP_DR23_D ((uint16_t)0xFFFF)
#define BKP_DR24_D ((uint16_t)0xFFFF)
#define BKP_DR25_D ((uint16_t)0xFFFF)
#define BKP_DR26_D ((uint16_t)0xFFFF)
#define BKP_DR27_D ((uint16_t)0xFFFF)
#define BKP_DR28_D ((uint16_t)0xFFFF)
#define BKP_DR29_D ((uint16_t)0xFFFF)
#define BKP_DR30_D ((uint16_t)0xFFFF)
#define BKP_DR31_D ((uint16_t)0xFFFF)
#define BKP_DR32_D ((uint16_t)0xFFFF)
#define BKP_DR33_D ((uint16_t)0xFFFF)
#define BKP_DR34_D ((uint16_t)0xFFFF)
#define BKP_DR35_D ((uint16_t)0xFFFF)
#define BKP_DR36_D ((uint16_t)0xFFFF)
#define BKP_DR37_D ((uint16_t)0xFFFF)
#define BKP_DR38_D ((uint16_t)0xFFFF)
#define BKP_DR39_D ((uint16_t)0xFFFF)
#define BKP_DR40_D ((uint16_t)0xFFFF)
#define BKP_DR41_D ((uint16_t)0xFFFF)
#define BKP_DR42_D ((uint16_t)0xFFFF)

/* Seven bits hold a calibration value from 0 to 127. The output control bits start right above it,
   so a larger value must be masked before it is written or it would switch on the calibration
   clock output. */
#define BKP_RTCCR_CAL ((uint16_t)0x007F)  /* RTC clock calibration value */
#define BKP_RTCCR_CCO ((uint16_t)0x0080)  /* calibration clock output */
#define BKP_RTCCR_ASOE ((uint16_t)0x0100) /* alarm or second output enable */
#define BKP_RTCCR_ASOS ((uint16_t)0x0200) /* alarm or second output select */

#define BKP_CR_TPE ((uint8_t)0x01)  /* tamper detection armed */
/* The level should be chosen while detection is off. If it is flipped with TPE set, the idle level
   of the pin may become the active one and count as a tamper event, which erases the backup
   registers. */
#define BKP_CR_TPAL ((uint8_t)0x02) /* tamper active level: 0 high, 1 low */

/* The two clear bits sit eight places below the flags they clear: CTE at bit 0 for TEF at bit 8,
   and CTI at bit 1 for TIF at bit 9. Clearing one flag leaves the other set, so a handler that is
   finished with an event clears both. */
#define BKP_CSR_CTE ((uint16_t)0x0001)  /* write 1: clear TEF */
#define BKP_CSR_CTI ((uint16_t)0x0002)  /* write 1: clear TIF */
#define BKP_CSR_TPIE ((uint16_t)0x0004) /* tamper interrupt enable */
#define BKP_CSR_TEF ((uint16_t)0x0100)  /* tamper event flag */
#define BKP_CSR_TIF ((uint16_t)0x0200)  /* tamper interrupt flag */

/* ---- PWR fields ------------------------------------------------------------------------ */
#define PWR_CR_LPDS ((uint16_t)0x0001) /* regulator in low-power mode during STOP */
/* This bit matters only in connection with the core's SLEEPDEEP bit, NVIC_LP_SLEEPDEEP. With that
   one clear, a wait instruction gives plain sleep whatever is set here. In STANDBY the RAM
   contents are lost and the wake-up runs through reset; after STOP the program continues where it
   was. */
#define PWR_CR_PDDS ((uint16_t)0x0002) /* deep sleep enters STANDBY instead of STOP */
/* The clear bits are in CR and the flags in CSR, two positions lower: WUF is 0x01 there and is
   cleared with 0x04 here. A wake-up flag left over from earlier can end the next STANDBY at once,
   so it is cleared before entering. */
#define PWR_CR_CWUF ((uint16_t)0x0004) /* write 1: clear WUF */
#define PWR_CR_CSBF ((uint16_t)0x0008) /* write 1: clear SBF */
#define PWR_CR_PVDE ((uint16_t)0x0010) /* voltage detector enable */
/* The threshold is 2.2 V plus 0.1 V for each step of the three-bit code, which starts at bit 5.
   For 2.5 V the code is 3, and 3 << 5 = 0x60. */
#define PWR_CR_PLS ((uint16_t)0x00E0)  /* voltage detector threshold */
#define PWR_CR_PLS_0 ((uint16_t)0x0020)
#define PWR_CR_PLS_1 ((uint16_t)0x0040)
#define PWR_CR_PLS_2 ((uint16_t)0x0080)
#define PWR_CR_PLS_2V2 ((uint16_t)0x0000)
#define PWR_CR_PLS_2V3 ((uint16_t)0x0020)
#define PWR_CR_PLS_2V4 ((uint16_t)0x0040)
#define PWR_CR_PLS_2V5 ((uint16_t)0x0060)
#define PWR_CR_PLS_2V6 ((uint16_t)0x0080)
#define PWR_CR_PLS_2V7 ((uint16_t)0x00A0)
#define PWR_CR_PLS_2V8 ((uint16_t)0x00C0)
#define PWR_CR_PLS_2V9 ((uint16_t)0x00E0)
/* Bit 8 of CR opens write access to the backup domain, and bit 8 of CSR enables the wake-up pin.
   The two masks have the same value, so the register named in the statement is what tells them
   apart. */
#define PWR_CR_DBP ((uint16_t)0x0100)  /* backup domain write access */

#define PWR_CSR_WUF ((uint16_t)0x0001)  /* wake-up flag */
#define PWR_CSR_SBF ((uint16_t)0x0002)  /* standby flag */
#define PWR_CSR_PVDO ((uint16_t)0x0004) /* voltage detector output */
#define PWR_CSR_EWUP ((uint16_t)0x0100) /* wake-up pin enable */

/* ---- bits and register access ---------------------------------------------------------- */
#define BIT0 ((uint32_t)0x00000001)
#define BIT1 ((uint32_t)0x00000002)
#define BIT2 ((uint32_t)0x00000004)
#define BIT3 ((uint32_t)0x00000008)
#define BIT4 ((uint32_t)0x00000010)
#define BIT5 ((uint32_t)0x00000020)
#define BIT6 ((uint32_t)0x00000040)
#define BIT7 ((uint32_t)0x00000080)
#define BIT8 ((uint32_t)0x00000100)
#define BIT9 ((uint32_t)0x00000200)
#define BIT10 ((uint32_t)0x00000400)
#define BIT11 ((uint32_t)0x00000800)
#define BIT12 ((uint32_t)0x00001000)
#define BIT13 ((uint32_t)0x00002000)
#define BIT14 ((uint32_t)0x00004000)
#define BIT15 ((uint32_t)0x00008000)
#define BIT16 ((uint32_t)0x00010000)
#define BIT17 ((uint32_t)0x00020000)
#define BIT18 ((uint32_t)0x00040000)
#define BIT19 ((uint32_t)0x00080000)
#define BIT20 ((uint32_t)0x00100000)
#define BIT21 ((uint32_t)0x00200000)
#define BIT22 ((uint32_t)0x00400000)
#define BIT23 ((uint32_t)0x00800000)
#define BIT24 ((uint32_t)0x01000000)
#define BIT25 ((uint32_t)0x02000000)
#define BIT26 ((uint32_t)0x04000000)
#define BIT27 ((uint32_t)0x08000000)
#define BIT28 ((uint32_t)0x10000000)
#define BIT29 ((uint32_t)0x20000000)
#define BIT30 ((uint32_t)0x40000000)
#define BIT31 ((uint32_t)0x80000000)
#define BIT(n) ((uint32_t)1 << (n))

/* The register is loaded, changed and stored in separate steps. If an interrupt modifies the same
   register in between, its change is overwritten. Where that can happen, a bit-band store or a
   register with set and clear bits is the better choice. The form also does not suit registers
   whose flags clear when written as 1. */
#define SET_BIT(REG, BIT) ((REG) |= (BIT))
/* A mask of 8 or 16 bits is widened to int before it is inverted, so the upper bits of a 32-bit
   register are kept. With several bits in the mask, all of them are cleared in one store. */
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((REG) & (BIT))
#define CLEAR_REG(REG) ((REG) = (0x0))
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
#define READ_REG(REG) ((REG))
/* The field goes from its old value to the new one in a single store, without passing through zero
   as a CLEAR_BIT followed by a SET_BIT would. For 0x31 with clear mask 0x03 and set mask 0x02 the
   result is 0x32. REG is evaluated twice, so it must be free of side effects, and SETMASK must lie
   within CLEARMASK for a true replacement. */
#define MODIFY_REG(REG, CLEARMASK, SETMASK) \
    WRITE_REG((REG), (((READ_REG(REG)) & (~(CLEARMASK))) | (SETMASK)))

/* ---- layout checks ----------------------------------------------------------------------
 * Compile-time only: a wrong offset, size, base or alias stops the build. */
static_assert(sizeof(FunctionalState) == 1 && sizeof(FlagStatus) == 1 && sizeof(ErrorStatus) == 1,
              "shared enumerations are one byte wide");
/* The samples are taken near the start, before the gap and at the end of the list, so an entry
   inserted or renumbered by accident is likely to show up here. The size check guards the one-byte
   base type. */
static_assert(sizeof(IRQn_Type) == 1 && TAMPER_IRQn == 2 && DMA2_Channel4_5_IRQn == 59 &&
                  SENSOR_IRQn == 70, "interrupt numbers");
static_assert(__VARNOK_STDPERIPH_VERSION == 0x03050000, "library version word");

/* The size is the last offset plus one word, 0xF0 + 4 = 244, so together with the offsets it shows
   that no padding was added. The form without a message text needs C++17. */
static_assert(sizeof(RCC_TypeDef) == 244);
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x04 && offsetof(RCC_TypeDef, CIR) == 0x08);
static_assert(offsetof(RCC_TypeDef, APB2RSTR) == 0x0C && offsetof(RCC_TypeDef, APB1RSTR) == 0x10);
static_assert(offsetof(RCC_TypeDef, AHBENR) == 0x14 && offsetof(RCC_TypeDef, APB2ENR) == 0x18);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x1C && offsetof(RCC_TypeDef, BDCR) == 0x20);
static_assert(offsetof(RCC_TypeDef, CSR) == 0x24 && offsetof(RCC_TypeDef, RCC_RSVD1) == 0x28);
static_assert(offsetof(RCC_TypeDef, RCC_MCO_VAL) == 0x30 && offsetof(RCC_TypeDef, RCC_RSVD2) == 0x34);
static_assert(offsetof(RCC_TypeDef, RCC_SYSCFG_CONFIG) == 0xF0);

static_assert(sizeof(FLASH_TypeDef) == 88);
static_assert(offsetof(FLASH_TypeDef, KEYR) == 0x04 && offsetof(FLASH_TypeDef, OPTKEYR) == 0x08);
static_assert(offsetof(FLASH_TypeDef, SR) == 0x0C && offsetof(FLASH_TypeDef, CR) == 0x10);
static_assert(offsetof(FLASH_TypeDef, AR) == 0x14 && offsetof(FLASH_TypeDef, RESERVED) == 0x18);
static_assert(offsetof(FLASH_TypeDef, OBR) == 0x1C && offsetof(FLASH_TypeDef, WRPR) == 0x20);
/* These offsets confirm the length of the reserved run: an error in its count would show up as
   KEYR2 not being at 0x44. */
static_assert(offsetof(FLASH_TypeDef, RESERVED1) == 0x24 && offsetof(FLASH_TypeDef, KEYR2) == 0x44);
static_assert(offsetof(FLASH_TypeDef, RESERVED2) == 0x48 && offsetof(FLASH_TypeDef, SR2) == 0x4C);
static_assert(offsetof(FLASH_TypeDef, CR2) == 0x50 && offsetof(FLASH_TypeDef, AR2) == 0x54);

static_assert(sizeof(GPIO_TypeDef) == 56);
static_assert(offsetof(GPIO_TypeDef, CRH) == 0x04 && offsetof(GPIO_TypeDef, IDR) == 0x08);
static_assert(offsetof(GPIO_TypeDef, ODR) == 0x0C && offsetof(GPIO_TypeDef, BSRR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, BRR) == 0x14 && offsetof(GPIO_TypeDef, LCKR) == 0x18);
static_assert(offsetof(GPIO_TypeDef, GPIO_RSVD1) == 0x1C && offsetof(GPIO_TypeDef, PUPDEN) == 0x30);
static_assert(offsetof(GPIO_TypeDef, PUPDLOCK) == 0x34);

static_assert(sizeof(AFIO_TypeDef) == 32);
static_assert(offsetof(AFIO_TypeDef, MAPR) == 0x04 && offsetof(AFIO_TypeDef, EXTICR) == 0x08);
static_assert(offsetof(AFIO_TypeDef, RESERVED0) == 0x18 && offsetof(AFIO_TypeDef, MAPR2) == 0x1C);

static_assert(sizeof(USART_TypeDef) == 28);
static_assert(offsetof(USART_TypeDef, DR) == 0x04 && offsetof(USART_TypeDef, BRR) == 0x08);
static_assert(offsetof(USART_TypeDef, CR1) == 0x0C && offsetof(USART_TypeDef, CR2) == 0x10);
static_assert(offsetof(USART_TypeDef, CR3) == 0x14 && offsetof(USART_TypeDef, GTPR) == 0x18);
/* The operand of sizeof is not evaluated, so no null pointer is read here; just the type of the
   member is used. The offsets alone would not reveal a member widened to 32 bits if its reserved
   half were dropped at the same time. */
static_assert(sizeof(((USART_TypeDef *)0)->SR) == 2, "USART registers are 16 bits wide");

static_assert(sizeof(BKP_TypeDef) == 192);
static_assert(offsetof(BKP_TypeDef, RTCCR) == 0x2C && offsetof(BKP_TypeDef, CR) == 0x30);
static_assert(offsetof(BKP_TypeDef, CSR) == 0x34 && offsetof(BKP_TypeDef, RESERVED13) == 0x36);
static_assert(sizeof(((BKP_TypeDef *)0)->DR1) == 2, "backup registers are 16 bits wide");
static_assert(offsetof(BKP_TypeDef, DR1) == 0x04);
static_assert(offsetof(BKP_TypeDef, DR2) == 0x08);
static_assert(offsetof(BKP_TypeDef, DR3) == 0x0C);
static_assert(offsetof(BKP_TypeDef, DR4) == 0x10);
static_assert(offsetof(BKP_TypeDef, DR5) == 0x14);
static_assert(offsetof(BKP_TypeDef, DR6) == 0x18);
static_assert(offsetof(BKP_TypeDef, DR7) == 0x1C);
static_assert(offsetof(BKP_TypeDef, DR8) == 0x20);
static_assert(offsetof(BKP_TypeDef, DR9) == 0x24);
static_assert(offsetof(BKP_TypeDef, DR10) == 0x28);
/* This is the point where the second run begins, after the five reserved halfwords. The registers
   are checked one by one because their numbers appear in the names and a swapped pair would keep
   the size of the structure unchanged. */
static_assert(offsetof(BKP_TypeDef, DR11) == 0x40);
static_assert(offsetof(BKP_TypeDef, DR12) == 0x44);
static_assert(offsetof(BKP_TypeDef, DR13) == 0x48);
static_assert(offsetof(BKP_TypeDef, DR14) == 0x4C);
static_assert(offsetof(BKP_TypeDef, DR15) == 0x50);
static_assert(offsetof(BKP_TypeDef, DR16) == 0x54);
static_assert(offsetof(BKP_TypeDef, DR17) == 0x58);
static_assert(offsetof(BKP_TypeDef, DR18) == 0x5C);
static_assert(offsetof(BKP_TypeDef, DR19) == 0x60);
static_assert(offsetof(BKP_TypeDef, DR20) == 0x64);
static_assert(offsetof(BKP_TypeDef, DR21) == 0x68);
static_assert(offsetof(BKP_TypeDef, DR22) == 0x6C);
static_assert(offsetof(BKP_TypeDef, DR23) == 0x70);
static_assert(offsetof(BKP_TypeDef, DR24) == 0x74);
static_assert(offsetof(BKP_TypeDef, DR25) == 0x78);
static_assert(offsetof(BKP_TypeDef, DR26) == 0x7C);
static_assert(offsetof(BKP_TypeDef, DR27) == 0x80);
static_assert(offsetof(BKP_TypeDef, DR28) == 0x84);
static_assert(offsetof(BKP_TypeDef, DR29) == 0x88);
static_assert(offsetof(BKP_TypeDef, DR30) == 0x8C);
static_assert(offsetof(BKP_TypeDef, DR31) == 0x90);
static_assert(offsetof(BKP_TypeDef, DR32) == 0x94);
static_assert(offsetof(BKP_TypeDef, DR33) == 0x98);
static_assert(offsetof(BKP_TypeDef, DR34) == 0x9C);
static_assert(offsetof(BKP_TypeDef, DR35) == 0xA0);
static_assert(offsetof(BKP_TypeDef, DR36) == 0xA4);
static_assert(offsetof(BKP_TypeDef, DR37) == 0xA8);
static_assert(offsetof(BKP_TypeDef, DR38) == 0xAC);
static_assert(offsetof(BKP_TypeDef, DR39) == 0xB0);
static_assert(offsetof(BKP_TypeDef, DR40) == 0xB4);
static_assert(offsetof(BKP_TypeDef, DR41) == 0xB8);
static_assert(offsetof(BKP_TypeDef, DR42) == 0xBC);

static_assert(sizeof(PWR_TypeDef) == 8 && offsetof(PWR_TypeDef, CSR) == 0x04);

static_assert(sizeof(SYSCFG_TypeDef) == 232);
static_assert(offsetof(SYSCFG_TypeDef, SYSCFG_RSVD0) == 0x04 && offsetof(SYSCFG_TypeDef, SENSOR_EN) == 0xC0);
static_assert(offsetof(SYSCFG_TypeDef, SENSOR_STAT) == 0xC4 && offsetof(SYSCFG_TypeDef, SEN_VG_DETECT) == 0xC8);
static_assert(offsetof(SYSCFG_TypeDef, SSC_CLK_EN) == 0xCC && offsetof(SYSCFG_TypeDef, SENSOR_ACTION) == 0xD0);
static_assert(offsetof(SYSCFG_TypeDef, SYSCFG_RSVD2) == 0xD4 && offsetof(SYSCFG_TypeDef, SYSCFG_RSVD4) == 0xDC);
static_assert(offsetof(SYSCFG_TypeDef, SENSOR_STAT_FLG) == 0xE0 && offsetof(SYSCFG_TypeDef, SENSOR_INT_FLG) == 0xE4);
/* The second half of the condition ties the size of the OTP structure to the gap it overlays: 0x50
   + 48 = 0x80. Should a register be added there, this check fails before the block can grow into
   other SYSCFG offsets. */
static_assert(OTP_BASE - SYSCFG_BASE == 0x50 && OTP_BASE + sizeof(OTP_TypeDef) - SYSCFG_BASE == 0x80,
              "OTP overlays SYSCFG offsets 0x50..0x7F");

static_assert(sizeof(OTP_TypeDef) == 48);
static_assert(offsetof(OTP_TypeDef, OTP_DATA7) == 0x1C && offsetof(OTP_TypeDef, OTP_CTRL) == 0x20);
static_assert(offsetof(OTP_TypeDef, OTP_WR) == 0x24 && offsetof(OTP_TypeDef, OTP_10ns) == 0x28);
static_assert(offsetof(OTP_TypeDef, OTP_LDO) == 0x2C);

static_assert(sizeof(TRNG_TypeDef) == 24);
static_assert(offsetof(TRNG_TypeDef, RNG_DATA) == 0x04 && offsetof(TRNG_TypeDef, RES) == 0x08);
static_assert(offsetof(TRNG_TypeDef, RNG_AMA) == 0x0C && offsetof(TRNG_TypeDef, RNG_PN) == 0x10);
static_assert(offsetof(TRNG_TypeDef, RNG_INDEX) == 0x14);

static_assert(sizeof(CRC_TypeDef) == 24);
static_assert(offsetof(CRC_TypeDef, IDR) == 0x04 && offsetof(CRC_TypeDef, RESERVED0) == 0x05);
static_assert(offsetof(CRC_TypeDef, RESERVED1) == 0x06 && offsetof(CRC_TypeDef, CR) == 0x08);
static_assert(offsetof(CRC_TypeDef, CSR) == 0x0C && offsetof(CRC_TypeDef, INI) == 0x10);
static_assert(offsetof(CRC_TypeDef, XOR) == 0x14);

/* The self-chosen layouts must stay inside their windows. */
static_assert(sizeof(DMA_TypeDef) == DMA1_Channel1_BASE - DMA1_BASE);
/* The structure must be exactly as long as the distance between two channels, 0x1C - 0x08 = 0x14.
   Equality is demanded here, where the FSMC checks below ask just for enough room, since channel
   pointers may be stepped. */
static_assert(sizeof(DMA_Channel_TypeDef) == DMA1_Channel2_BASE - DMA1_Channel1_BASE);
static_assert(offsetof(CAN_TypeDef, sTxMailBox) == 0x180 && offsetof(CAN_TypeDef, sFIFOMailBox) == 0x1B0);
static_assert(offsetof(CAN_TypeDef, FMR) == 0x200 && sizeof(CAN_TypeDef) == 0x320);
static_assert(offsetof(SDIO_TypeDef, FIFOCNT) == 0x48 && offsetof(SDIO_TypeDef, FIFO) == 0x80);
/* Bank 1 ends at 0x20, well before bank 2 at 0x60. The chain of checks goes on in address order,
   which is why the write timing block comes last. */
static_assert(FSMC_Bank1_BASE + sizeof(FSMC_Bank1_TypeDef) <= FSMC_Bank2_BASE);
static_assert(FSMC_Bank2_BASE + sizeof(FSMC_Bank2_TypeDef) <= FSMC_Bank3_BASE);
static_assert(FSMC_Bank3_BASE + sizeof(FSMC_Bank3_TypeDef) <= FSMC_Bank4_BASE);
static_assert(FSMC_Bank4_BASE + sizeof(FSMC_Bank4_TypeDef) <= FSMC_Bank1E_BASE);

/* Addresses of the handles the system uses. */
static_assert(APB2PERIPH_BASE == 0x40010000 && AHBPERIPH_BASE == 0x40020000);
/* The sums of base and offset are compared with addresses written out in full, so a wrong offset
   or a changed bus base cannot pass unnoticed. The driver code uses the derived names and depends
   on both being right. */
static_assert(RCC_BASE == 0x40021000 && FLASH_R_BASE == 0x40022000 && AFIO_BASE == 0x40010000);
static_assert(GPIOA_BASE == 0x40010800 && GPIOB_BASE == 0x40010C00 && GPIOC_BASE == 0x40011000);
static_assert(GPIOD_BASE == 0x40011400 && GPIOE_BASE == 0x40011800 && GPIOF_BASE == 0x40011C00);
static_assert(GPIOG_BASE == 0x40012000 && USART1_BASE == 0x40013800 && USART2_BASE == 0x40004400);
static_assert(USART3_BASE == 0x40004800 && UART4_BASE == 0x40004C00 && UART5_BASE == 0x40005000);
static_assert(BKP_BASE == 0x40006C00 && PWR_BASE == 0x40007000 && TRNG_BASE == 0x50060800);

/* Bit-band alias of every single-bit control the drivers switch. */
static_assert(PeriphBitBandAlias(RCC_BASE + offsetof(RCC_TypeDef, CR), 0) == 0x42420000);
/* Worked through: RCC_CR is 0x21000 above PERIPH_BASE, times 32 is 0x420000, and bit 19 adds 76 =
   0x4C. This is the switch of the clock security system, RCC_CR_CSSON, and the next line is the
   one for RCC_CR_PLLON. */
static_assert(PeriphBitBandAlias(RCC_BASE + offsetof(RCC_TypeDef, CR), 19) == 0x4242004C);
static_assert(PeriphBitBandAlias(RCC_BASE + offsetof(RCC_TypeDef, CR), 24) == 0x42420060);
static_assert(PeriphBitBandAlias(RCC_BASE + offsetof(RCC_TypeDef, BDCR), 15) == 0x4242043C);
static_assert(PeriphBitBandAlias(RCC_BASE + offsetof(RCC_TypeDef, BDCR), 16) == 0x42420440);
static_assert(PeriphBitBandAlias(RCC_BASE + offsetof(RCC_TypeDef, CSR), 0) == 0x42420480);
static_assert(PeriphBitBandAlias(AFIO_BASE + offsetof(AFIO_TypeDef, EVCR), 7) == 0x4220001C);
static_assert(PeriphBitBandAlias(AFIO_BASE + offsetof(AFIO_TypeDef, MAPR), 23) == 0x422000DC);
static_assert(PeriphBitBandAlias(BKP_BASE + offsetof(BKP_TypeDef, CR), 0) == 0x420D8600);
static_assert(PeriphBitBandAlias(BKP_BASE + offsetof(BKP_TypeDef, CR), 1) == 0x420D8604);
/* BKP_CSR is a 16-bit register, yet it follows the same rule because its address is a multiple of
   4: 0x6C34 * 32 = 0xD8680, and bit 2 adds 8. This alias switches the tamper interrupt enable, and
   the next two read the event and interrupt flags. */
static_assert(PeriphBitBandAlias(BKP_BASE + offsetof(BKP_TypeDef, CSR), 2) == 0x420D8688);
static_assert(PeriphBitBandAlias(BKP_BASE + offsetof(BKP_TypeDef, CSR), 8) == 0x420D86A0);
static_assert(PeriphBitBandAlias(BKP_BASE + offsetof(BKP_TypeDef, CSR), 9) == 0x420D86A4);
static_assert(PeriphBitBandAlias(PWR_BASE + offsetof(PWR_TypeDef, CR), 4) == 0x420E0010);
static_assert(PeriphBitBandAlias(PWR_BASE + offsetof(PWR_TypeDef, CR), 8) == 0x420E0020);
static_assert(PeriphBitBandAlias(PWR_BASE + offsetof(PWR_TypeDef, CSR), 8) == 0x420E00A0);
static_assert(PeriphBitBandAlias(PWR_BASE + 4, 0) - PeriphBitBandAlias(PWR_BASE, 0) == 0x80,
              "registers 4 bytes apart have aliases 0x80 apart");
/* The second address is the last byte of the region, which fixes the upper bound exactly. A
   comparison with the wrong operator or a size that is one too small would fail here. */
static_assert(PeriphBitBandCovers(PWR_BASE) && PeriphBitBandCovers(PERIPH_BASE + 0xFFFFF));
/* The SCB and SysTick registers belong to the core's own address space, so their bits cannot be
   switched through this alias rule. Code for them, such as the functions declared in misc.h, has
   to use whole-register accesses. */
static_assert(!PeriphBitBandCovers(TRNG_BASE) && !PeriphBitBandCovers(SCB_BASE) &&
                  !PeriphBitBandCovers(SysTick_BASE), "no alias words outside the peripheral region");

/* Field values with a trap in them. */
static_assert(RCC_CFGR_PLLMULL9 == 0x001C0000 && RCC_CFGR_PLLMULL16 == 0x00380000);
/* These are the values on both sides of the range with bit 28 set. A multiplier formula carried on
   past x16 without the restart would give 15 << 18 = 0x003C0000 for x17, and this check would stop
   it. */
static_assert(RCC_CFGR_PLLMULL17 == 0x10000000 && RCC_CFGR_PLLMULL32 == 0x103C0000);
/* The suffixes of the latency names are numbers of wait states. Read as bit numbers, in the way of
   the other fields, _0 would be 0x01 and _2 would be 0x04, and this check guards against such a
   correction. */
static_assert(FLASH_ACR_LATENCY_0 == 0 && FLASH_ACR_LATENCY_2 == 0x02);
static_assert(BIT(31) == BIT31 && BIT(0) == BIT0);

/* The application's configuration header comes last. */
#include "varnok_conf.h"

#endif /* VARNOK_H */
