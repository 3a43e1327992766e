/*
 * core_cm3.h - the Cortex-M3 core peripherals as the Varnok firmware sees them.
 *
 * The system timer (SysTick), the nested vectored interrupt controller (NVIC)
 * and the system control block (SCB) sit in the core's system control space at
 * the addresses of the ARMv7-M architecture. This header declares their
 * register blocks, the handles SysTick, NVIC and SCB, the field constants the
 * drivers use, and the few instructions that C++ cannot express (NOP, WFI,
 * WFE, SEV, the barriers and a branch to itself) as inline functions.
 *
 * The device header varnok.h includes this file after defining
 * __NVIC_PRIO_BITS and friends; it is not meant to be included on its own.
 */
#ifndef VARNOK_CORE_CM3_H
#define VARNOK_CORE_CM3_H

#include <stddef.h>
#include <stdint.h>

#ifndef __NVIC_PRIO_BITS
#define __NVIC_PRIO_BITS 3 /* implemented priority bits per priority byte (7:5) */
#endif

#define __I volatile const /* read only */
#define __O volatile  /* write only */
#define __IO volatile /* read and write */

/* ---- system control space --------------------------------------------------- */
#define SCS_BASE ((uint32_t)0xE000E000)
#define SysTick_BASE (SCS_BASE + 0x0010) /* 0xE000E010 */
#define NVIC_BASE (SCS_BASE + 0x0100)    /* 0xE000E100 */
#define SCB_BASE (SCS_BASE + 0x0D00)     /* 0xE000ED00 */

/* System timer: a 24-bit down-counter. */
typedef struct {
    __IO uint32_t CTRL;  /* 0x00 control and status */
    __IO uint32_t LOAD;  /* 0x04 reload value */
    __IO uint32_t VAL;   /* 0x08 current value; any write clears it and COUNTFLAG */
    __I uint32_t CALIB;  /* 0x0C calibration */
} SysTick_Type;

/* Interrupt controller. Interrupt n is bit n % 32 of word n / 32 of the
 * enable, pending and active arrays; its priority is byte IP[n]. */
typedef struct {
    __IO uint32_t ISER[8];      /* 0x000 set-enable */
    uint32_t RESERVED0[24];
    __IO uint32_t ICER[8];      /* 0x080 clear-enable */
    uint32_t RESERVED1[24];
    __IO uint32_t ISPR[8];      /* 0x100 set-pending */
    uint32_t RESERVED2[24];
    __IO uint32_t ICPR[8];      /* 0x180 clear-pending */
    uint32_t RESERVED3[24];
    __IO uint32_t IABR[8];      /* 0x200 active bits (read only in hardware) */
    uint32_t RESERVED4[56];
    __IO uint8_t IP[240];       /* 0x300 priority bytes, top __NVIC_PRIO_BITS implemented */
} NVIC_Type;

/* System control block. */
typedef struct {
    __I uint32_t CPUID;  /* 0x00 processor identification */
    __IO uint32_t ICSR;  /* 0x04 interrupt control and state */
    __IO uint32_t VTOR;  /* 0x08 vector table offset */
    __IO uint32_t AIRCR; /* 0x0C application interrupt and reset control */
    __IO uint32_t SCR;   /* 0x10 system control (sleep behaviour) */
    __IO uint32_t CCR;   /* 0x14 configuration and control */
    __IO uint8_t SHP[12]; /* 0x18 priority bytes of system handlers 4..15 */
    __IO uint32_t SHCSR; /* 0x24 system handler control and state */
    __IO uint32_t CFSR;  /* 0x28 configurable fault status */
    __IO uint32_t HFSR;  /* 0x2C hard fault status */
    __IO uint32_t DFSR;  /* 0x30 debug fault status */
    __IO uint32_t MMFAR; /* 0x34 memory management fault address */
    __IO uint32_t BFAR;  /* 0x38 bus fault address */
    __IO uint32_t AFSR;  /* 0x3C auxiliary fault status */
} SCB_Type;

#define SysTick ((SysTick_Type *)SysTick_BASE)
#define NVIC ((NVIC_Type *)NVIC_BASE)
#define SCB ((SCB_Type *)SCB_BASE)

/* ---- SysTick fields ----------------------------------------------------------- */
#define SysTick_CTRL_ENABLE ((uint32_t)0x00000001)    /* counter runs */
#define SysTick_CTRL_TICKINT ((uint32_t)0x00000002)   /* exception at zero */
#define SysTick_CTRL_CLKSOURCE ((uint32_t)0x00000004) /* 1: HCLK, 0: HCLK / 8 */
#define SysTick_CTRL_COUNTFLAG ((uint32_t)0x00010000) /* reached zero since last read */

#define SysTick_LOAD_RELOAD ((uint32_t)0x00FFFFFF)  /* 24-bit reload value */
#define SysTick_VAL_CURRENT ((uint32_t)0x00FFFFFF)  /* 24-bit current count */

#define SysTick_CALIB_TENMS ((uint32_t)0x00FFFFFF) /* reload value for 10 ms */
#define SysTick_CALIB_SKEW ((uint32_t)0x40000000)  /* TENMS is not exact */
#define SysTick_CALIB_NOREF ((uint32_t)0x80000000) /* no reference clock */

/* ---- NVIC fields ----------------------------------------------------------------- */
#define NVIC_ISER_SETENA ((uint32_t)0xFFFFFFFF)
#define NVIC_ICER_CLRENA ((uint32_t)0xFFFFFFFF)
#define NVIC_ISPR_SETPEND ((uint32_t)0xFFFFFFFF)
#define NVIC_ICPR_CLRPEND ((uint32_t)0xFFFFFFFF)
#define NVIC_IABR_ACTIVE ((uint32_t)0xFFFFFFFF)

/* One bit per interrupt of a 32-interrupt word (writing 1 acts, 0 does nothing). */
#define NVIC_BIT_0 ((uint32_t)0x00000001)
#define NVIC_BIT_1 ((uint32_t)0x00000002)
#define NVIC_BIT_2 ((uint32_t)0x00000004)
#define NVIC_BIT_3 ((uint32_t)0x00000008)
#define NVIC_BIT_4 ((uint32_t)0x00000010)
#define NVIC_BIT_5 ((uint32_t)0x00000020)
#define NVIC_BIT_6 ((uint32_t)0x00000040)
#define NVIC_BIT_7 ((uint32_t)0x00000080)
#define NVIC_BIT_8 ((uint32_t)0x00000100)
#define NVIC_BIT_9 ((uint32_t)0x00000200)
#define NVIC_BIT_10 ((uint32_t)0x00000400)
#define NVIC_BIT_11 ((uint32_t)0x00000800)
#define NVIC_BIT_12 ((uint32_t)0x00001000)
#define NVIC_BIT_13 ((uint32_t)0x00002000)
#define NVIC_BIT_14 ((uint32_t)0x00004000)
#define NVIC_BIT_15 ((uint32_t)0x00008000)
#define NVIC_BIT_16 ((uint32_t)0x00010000)
#define NVIC_BIT_17 ((uint32_t)0x00020000)
#define NVIC_BIT_18 ((uint32_t)0x00040000)
#define NVIC_BIT_19 ((uint32_t)0x00080000)
#define NVIC_BIT_20 ((uint32_t)0x00100000)
#define NVIC_BIT_21 ((uint32_t)0x00200000)
#define NVIC_BIT_22 ((uint32_t)0x00400000)
#define NVIC_BIT_23 ((uint32_t)0x00800000)
#define NVIC_BIT_24 ((uint32_t)0x01000000)
#define NVIC_BIT_25 ((uint32_t)0x02000000)
#define NVIC_BIT_26 ((uint32_t)0x04000000)
#define NVIC_BIT_27 ((uint32_t)0x08000000)
#define NVIC_BIT_28 ((uint32_t)0x10000000)
#define NVIC_BIT_29 ((uint32_t)0x20000000)
#define NVIC_BIT_30 ((uint32_t)0x40000000)
#define NVIC_BIT_31 ((uint32_t)0x80000000)

/* The per-register names are the shared bit patterns above under each
 * register's name, so that every register reads with its own vocabulary. */
#define NVIC_ISER_SETENA_0 NVIC_BIT_0
#define NVIC_ISER_SETENA_1 NVIC_BIT_1
#define NVIC_ISER_SETENA_2 NVIC_BIT_2
#define NVIC_ISER_SETENA_3 NVIC_BIT_3
#define NVIC_ISER_SETENA_4 NVIC_BIT_4
#define NVIC_ISER_SETENA_5 NVIC_BIT_5
#define NVIC_ISER_SETENA_6 NVIC_BIT_6
#define NVIC_ISER_SETENA_7 NVIC_BIT_7
#define NVIC_ISER_SETENA_8 NVIC_BIT_8
#define NVIC_ISER_SETENA_9 NVIC_BIT_9
#define NVIC_ISER_SETENA_10 NVIC_BIT_10
#define NVIC_ISER_SETENA_11 NVIC_BIT_11
#define NVIC_ISER_SETENA_12 NVIC_BIT_12
#define NVIC_ISER_SETENA_13 NVIC_BIT_13
#define NVIC_ISER_SETENA_14 NVIC_BIT_14
#define NVIC_ISER_SETENA_15 NVIC_BIT_15
#define NVIC_ISER_SETENA_16 NVIC_BIT_16
#define NVIC_ISER_SETENA_17 NVIC_BIT_17
#define NVIC_ISER_SETENA_18 NVIC_BIT_18
#define NVIC_ISER_SETENA_19 NVIC_BIT_19
#define NVIC_ISER_SETENA_20 NVIC_BIT_20
#define NVIC_ISER_SETENA_21 NVIC_BIT_21
#define NVIC_ISER_SETENA_22 NVIC_BIT_22
#define NVIC_ISER_SETENA_23 NVIC_BIT_23
#define NVIC_ISER_SETENA_24 NVIC_BIT_24
#define NVIC_ISER_SETENA_25 NVIC_BIT_25
#define NVIC_ISER_SETENA_26 NVIC_BIT_26
#define NVIC_ISER_SETENA_27 NVIC_BIT_27
#define NVIC_ISER_SETENA_28 NVIC_BIT_28
#define NVIC_ISER_SETENA_29 NVIC_BIT_29
#define NVIC_ISER_SETENA_30 NVIC_BIT_30
#define NVIC_ISER_SETENA_31 NVIC_BIT_31

#define NVIC_ICER_CLRENA_0 NVIC_BIT_0
#define NVIC_ICER_CLRENA_1 NVIC_BIT_1
#define NVIC_ICER_CLRENA_2 NVIC_BIT_2
#define NVIC_ICER_CLRENA_3 NVIC_BIT_3
#define NVIC_ICER_CLRENA_4 NVIC_BIT_4
#define NVIC_ICER_CLRENA_5 NVIC_BIT_5
#define NVIC_ICER_CLRENA_6 NVIC_BIT_6
#define NVIC_ICER_CLRENA_7 NVIC_BIT_7
#define NVIC_ICER_CLRENA_8 NVIC_BIT_8
#define NVIC_ICER_CLRENA_9 NVIC_BIT_9
#define NVIC_ICER_CLRENA_10 NVIC_BIT_10
#define NVIC_ICER_CLRENA_11 NVIC_BIT_11
#define NVIC_ICER_CLRENA_12 NVIC_BIT_12
#define NVIC_ICER_CLRENA_13 NVIC_BIT_13
#define NVIC_ICER_CLRENA_14 NVIC_BIT_14
#define NVIC_ICER_CLRENA_15 NVIC_BIT_15
#define NVIC_ICER_CLRENA_16 NVIC_BIT_16
#define NVIC_ICER_CLRENA_17 NVIC_BIT_17
#define NVIC_ICER_CLRENA_18 NVIC_BIT_18
#define NVIC_ICER_CLRENA_19 NVIC_BIT_19
#define NVIC_ICER_CLRENA_20 NVIC_BIT_20
#define NVIC_ICER_CLRENA_21 NVIC_BIT_21
#define NVIC_ICER_CLRENA_22 NVIC_BIT_22
#define NVIC_ICER_CLRENA_23 NVIC_BIT_23
#define NVIC_ICER_CLRENA_24 NVIC_BIT_24
#define NVIC_ICER_CLRENA_25 NVIC_BIT_25
#define NVIC_ICER_CLRENA_26 NVIC_BIT_26
#define NVIC_ICER_CLRENA_27 NVIC_BIT_27
#define NVIC_ICER_CLRENA_28 NVIC_BIT_28
#define NVIC_ICER_CLRENA_29 NVIC_BIT_29
#define NVIC_ICER_CLRENA_30 NVIC_BIT_30
#define NVIC_ICER_CLRENA_31 NVIC_BIT_31

#define NVIC_ISPR_SETPEND_0 NVIC_BIT_0
#define NVIC_ISPR_SETPEND_1 NVIC_BIT_1
#define NVIC_ISPR_SETPEND_2 NVIC_BIT_2
#define NVIC_ISPR_SETPEND_3 NVIC_BIT_3
#define NVIC_ISPR_SETPEND_4 NVIC_BIT_4
#define NVIC_ISPR_SETPEND_5 NVIC_BIT_5
#define NVIC_ISPR_SETPEND_6 NVIC_BIT_6
#define NVIC_ISPR_SETPEND_7 NVIC_BIT_7
#define NVIC_ISPR_SETPEND_8 NVIC_BIT_8
#define NVIC_ISPR_SETPEND_9 NVIC_BIT_9
#define NVIC_ISPR_SETPEND_10 NVIC_BIT_10
#define NVIC_ISPR_SETPEND_11 NVIC_BIT_11
#define NVIC_ISPR_SETPEND_12 NVIC_BIT_12
#define NVIC_ISPR_SETPEND_13 NVIC_BIT_13
#define NVIC_ISPR_SETPEND_14 NVIC_BIT_14
#define NVIC_ISPR_SETPEND_15 NVIC_BIT_15
#define NVIC_ISPR_SETPEND_16 NVIC_BIT_16
#define NVIC_ISPR_SETPEND_17 NVIC_BIT_17
#define NVIC_ISPR_SETPEND_18 NVIC_BIT_18
#define NVIC_ISPR_SETPEND_19 NVIC_BIT_19
#define NVIC_ISPR_SETPEND_20 NVIC_BIT_20
#define NVIC_ISPR_SETPEND_21 NVIC_BIT_21
#define NVIC_ISPR_SETPEND_22 NVIC_BIT_22
#define NVIC_ISPR_SETPEND_23 NVIC_BIT_23
#define NVIC_ISPR_SETPEND_24 NVIC_BIT_24
#define NVIC_ISPR_SETPEND_25 NVIC_BIT_25
#define NVIC_ISPR_SETPEND_26 NVIC_BIT_26
#define NVIC_ISPR_SETPEND_27 NVIC_BIT_27
#define NVIC_ISPR_SETPEND_28 NVIC_BIT_28
#define NVIC_ISPR_SETPEND_29 NVIC_BIT_29
#define NVIC_ISPR_SETPEND_30 NVIC_BIT_30
#define NVIC_ISPR_SETPEND_31 NVIC_BIT_31

#define NVIC_ICPR_CLRPEND_0 NVIC_BIT_0
#define NVIC_ICPR_CLRPEND_1 NVIC_BIT_1
#define NVIC_ICPR_CLRPEND_2 NVIC_BIT_2
#define NVIC_ICPR_CLRPEND_3 NVIC_BIT_3
#define NVIC_ICPR_CLRPEND_4 NVIC_BIT_4
#define NVIC_ICPR_CLRPEND_5 NVIC_BIT_5
#define NVIC_ICPR_CLRPEND_6 NVIC_BIT_6
#define NVIC_ICPR_CLRPEND_7 NVIC_BIT_7
#define NVIC_ICPR_CLRPEND_8 NVIC_BIT_8
#define NVIC_ICPR_CLRPEND_9 NVIC_BIT_9
#define NVIC_ICPR_CLRPEND_10 NVIC_BIT_10
#define NVIC_ICPR_CLRPEND_11 NVIC_BIT_11
#define NVIC_ICPR_CLRPEND_12 NVIC_BIT_12
#define NVIC_ICPR_CLRPEND_13 NVIC_BIT_13
#define NVIC_ICPR_CLRPEND_14 NVIC_BIT_14
#define NVIC_ICPR_CLRPEND_15 NVIC_BIT_15
#define NVIC_ICPR_CLRPEND_16 NVIC_BIT_16
#define NVIC_ICPR_CLRPEND_17 NVIC_BIT_17
#define NVIC_ICPR_CLRPEND_18 NVIC_BIT_18
#define NVIC_ICPR_CLRPEND_19 NVIC_BIT_19
#define NVIC_ICPR_CLRPEND_20 NVIC_BIT_20
#define NVIC_ICPR_CLRPEND_21 NVIC_BIT_21
#define NVIC_ICPR_CLRPEND_22 NVIC_BIT_22
#define NVIC_ICPR_CLRPEND_23 NVIC_BIT_23
#define NVIC_ICPR_CLRPEND_24 NVIC_BIT_24
#define NVIC_ICPR_CLRPEND_25 NVIC_BIT_25
#define NVIC_ICPR_CLRPEND_26 NVIC_BIT_26
#define NVIC_ICPR_CLRPEND_27 NVIC_BIT_27
#define NVIC_ICPR_CLRPEND_28 NVIC_BIT_28
#define NVIC_ICPR_CLRPEND_29 NVIC_BIT_29
#define NVIC_ICPR_CLRPEND_30 NVIC_BIT_30
#define NVIC_ICPR_CLRPEND_31 NVIC_BIT_31

#define NVIC_IABR_ACTIVE_0 NVIC_BIT_0
#define NVIC_IABR_ACTIVE_1 NVIC_BIT_1
#define NVIC_IABR_ACTIVE_2 NVIC_BIT_2
#define NVIC_IABR_ACTIVE_3 NVIC_BIT_3
#define NVIC_IABR_ACTIVE_4 NVIC_BIT_4
#define NVIC_IABR_ACTIVE_5 NVIC_BIT_5
#define NVIC_IABR_ACTIVE_6 NVIC_BIT_6
#define NVIC_IABR_ACTIVE_7 NVIC_BIT_7
#define NVIC_IABR_ACTIVE_8 NVIC_BIT_8
#define NVIC_IABR_ACTIVE_9 NVIC_BIT_9
#define NVIC_IABR_ACTIVE_10 NVIC_BIT_10
#define NVIC_IABR_ACTIVE_11 NVIC_BIT_11
#define NVIC_IABR_ACTIVE_12 NVIC_BIT_12
#define NVIC_IABR_ACTIVE_13 NVIC_BIT_13
#define NVIC_IABR_ACTIVE_14 NVIC_BIT_14
#define NVIC_IABR_ACTIVE_15 NVIC_BIT_15
#define NVIC_IABR_ACTIVE_16 NVIC_BIT_16
#define NVIC_IABR_ACTIVE_17 NVIC_BIT_17
#define NVIC_IABR_ACTIVE_18 NVIC_BIT_18
#define NVIC_IABR_ACTIVE_19 NVIC_BIT_19
#define NVIC_IABR_ACTIVE_20 NVIC_BIT_20
#define NVIC_IABR_ACTIVE_21 NVIC_BIT_21
#define NVIC_IABR_ACTIVE_22 NVIC_BIT_22
#define NVIC_IABR_ACTIVE_23 NVIC_BIT_23
#define NVIC_IABR_ACTIVE_24 NVIC_BIT_24
#define NVIC_IABR_ACTIVE_25 NVIC_BIT_25
#define NVIC_IABR_ACTIVE_26 NVIC_BIT_26
#define NVIC_IABR_ACTIVE_27 NVIC_BIT_27
#define NVIC_IABR_ACTIVE_28 NVIC_BIT_28
#define NVIC_IABR_ACTIVE_29 NVIC_BIT_29
#define NVIC_IABR_ACTIVE_30 NVIC_BIT_30
#define NVIC_IABR_ACTIVE_31 NVIC_BIT_31

/* Byte lanes of the priority bytes seen as 32-bit words: word k holds the
 * priorities of interrupts 4k (bits 7:0) to 4k+3 (bits 31:24). */
#define NVIC_IPR_LANE_0 ((uint32_t)0x000000FF)
#define NVIC_IPR_LANE_1 ((uint32_t)0x0000FF00)
#define NVIC_IPR_LANE_2 ((uint32_t)0x00FF0000)
#define NVIC_IPR_LANE_3 ((uint32_t)0xFF000000)

#define NVIC_IPR0_PRI_0 NVIC_IPR_LANE_0
#define NVIC_IPR0_PRI_1 NVIC_IPR_LANE_1
#define NVIC_IPR0_PRI_2 NVIC_IPR_LANE_2
#define NVIC_IPR0_PRI_3 NVIC_IPR_LANE_3
#define NVIC_IPR1_PRI_4 NVIC_IPR_LANE_0
#define NVIC_IPR1_PRI_5 NVIC_IPR_LANE_1
#define NVIC_IPR1_PRI_6 NVIC_IPR_LANE_2
#define NVIC_IPR1_PRI_7 NVIC_IPR_LANE_3
#define NVIC_IPR2_PRI_8 NVIC_IPR_LANE_0
#define NVIC_IPR2_PRI_9 NVIC_IPR_LANE_1
#define NVIC_IPR2_PRI_10 NVIC_IPR_LANE_2
#define NVIC_IPR2_PRI_11 NVIC_IPR_LANE_3
#define NVIC_IPR3_PRI_12 NVIC_IPR_LANE_0
#define NVIC_IPR3_PRI_13 NVIC_IPR_LANE_1
#define NVIC_IPR3_PRI_14 NVIC_IPR_LANE_2
#define NVIC_IPR3_PRI_15 NVIC_IPR_LANE_3
#define NVIC_IPR4_PRI_16 NVIC_IPR_LANE_0
#define NVIC_IPR4_PRI_17 NVIC_IPR_LANE_1
#define NVIC_IPR4_PRI_18 NVIC_IPR_LANE_2
#define NVIC_IPR4_PRI_19 NVIC_IPR_LANE_3
#define NVIC_IPR5_PRI_20 NVIC_IPR_LANE_0
#define NVIC_IPR5_PRI_21 NVIC_IPR_LANE_1
#define NVIC_IPR5_PRI_22 NVIC_IPR_LANE_2
#define NVIC_IPR5_PRI_23 NVIC_IPR_LANE_3
#define NVIC_IPR6_PRI_24 NVIC_IPR_LANE_0
#define NVIC_IPR6_PRI_25 NVIC_IPR_LANE_1
#define NVIC_IPR6_PRI_26 NVIC_IPR_LANE_2
#define NVIC_IPR6_PRI_27 NVIC_IPR_LANE_3
#define NVIC_IPR7_PRI_28 NVIC_IPR_LANE_0
#define NVIC_IPR7_PRI_29 NVIC_IPR_LANE_1
#define NVIC_IPR7_PRI_30 NVIC_IPR_LANE_2
#define NVIC_IPR7_PRI_31 NVIC_IPR_LANE_3

/* ---- SCB fields ------------------------------------------------------------------ */
#define SCB_VTOR_TBLOFF ((uint32_t)0x1FFFFF80)  /* table offset, bits 28:7 */
#define SCB_VTOR_TBLBASE ((uint32_t)0x20000000) /* table in SRAM */

#define SCB_AIRCR_VECTRESET ((uint32_t)0x00000001)
#define SCB_AIRCR_VECTCLRACTIVE ((uint32_t)0x00000002)
#define SCB_AIRCR_SYSRESETREQ ((uint32_t)0x00000004)
#define SCB_AIRCR_PRIGROUP ((uint32_t)0x00000700) /* priority grouping, bits 10:8 */
#define SCB_AIRCR_PRIGROUP_0 ((uint32_t)0x00000100)
#define SCB_AIRCR_PRIGROUP_1 ((uint32_t)0x00000200)
#define SCB_AIRCR_PRIGROUP_2 ((uint32_t)0x00000400)
#define SCB_AIRCR_PRIGROUP0 ((uint32_t)0x00000000)
#define SCB_AIRCR_PRIGROUP1 ((uint32_t)0x00000100)
#define SCB_AIRCR_PRIGROUP2 ((uint32_t)0x00000200)
#define SCB_AIRCR_PRIGROUP3 ((uint32_t)0x00000300)
#define SCB_AIRCR_PRIGROUP4 ((uint32_t)0x00000400)
#define SCB_AIRCR_PRIGROUP5 ((uint32_t)0x00000500)
#define SCB_AIRCR_PRIGROUP6 ((uint32_t)0x00000600)
#define SCB_AIRCR_PRIGROUP7 ((uint32_t)0x00000700)
#define SCB_AIRCR_ENDIANESS ((uint32_t)0x00008000)
#define SCB_AIRCR_VECTKEY ((uint32_t)0xFFFF0000) /* writes need 0x05FA here */

#define SCB_SCR_SLEEPONEXIT ((uint8_t)0x02)
#define SCB_SCR_SLEEPDEEP ((uint8_t)0x04) /* WFI/WFE enter deep sleep (STOP or STANDBY) */
#define SCB_SCR_SEVONPEND ((uint8_t)0x10)

/* ---- instructions ------------------------------------------------------------------ */
static inline void __NOP(void) { __asm volatile("nop"); }
static inline void __WFI(void) { __asm volatile("wfi" ::: "memory"); }
static inline void __WFE(void) { __asm volatile("wfe" ::: "memory"); }
static inline void __SEV(void) { __asm volatile("sev"); }
static inline void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
static inline void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
static inline void __DMB(void) { __asm volatile("dmb 0xF" ::: "memory"); }
/* Stays here for ever: a branch to itself. An empty C or C++ loop is not
 * enough, since a compiler may assume that a loop without side effects ends
 * (and remove it); an asm statement is one it must keep. */
__attribute__((noreturn)) static inline void __LOOP_FOREVER(void)
{
    for (;;) {
        __asm volatile("b .");
    }
}

/* ---- layout checks ------------------------------------------------------------------- */
#ifdef __cplusplus
static_assert(offsetof(SysTick_Type, CALIB) == 0x0C, "SysTick CALIB at 0xE000E01C");
static_assert(offsetof(NVIC_Type, ICER) == 0x080, "NVIC ICER at 0xE000E180");
static_assert(offsetof(NVIC_Type, ISPR) == 0x100, "NVIC ISPR at 0xE000E200");
static_assert(offsetof(NVIC_Type, ICPR) == 0x180, "NVIC ICPR at 0xE000E280");
static_assert(offsetof(NVIC_Type, IABR) == 0x200, "NVIC IABR at 0xE000E300");
static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC IP at 0xE000E400");
static_assert(NVIC_BASE + offsetof(NVIC_Type, IP) + sizeof(((NVIC_Type *)0)->IP) <= SCB_BASE,
              "NVIC block ends before the SCB");
static_assert(offsetof(SCB_Type, VTOR) == 0x08, "SCB VTOR at 0xE000ED08");
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C, "SCB AIRCR at 0xE000ED0C");
static_assert(offsetof(SCB_Type, SCR) == 0x10, "SCB SCR at 0xE000ED10");
static_assert(offsetof(SCB_Type, SHP) == 0x18, "SCB SHP at 0xE000ED18");
static_assert(offsetof(SCB_Type, SHCSR) == 0x24, "SCB SHCSR at 0xE000ED24");
static_assert(offsetof(SCB_Type, AFSR) == 0x3C, "SCB AFSR at 0xE000ED3C");
#endif

#endif /* VARNOK_CORE_CM3_H */
