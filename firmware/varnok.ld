/*
 * varnok.ld - memory layout of the Varnok firmware image.
 *
 * Flash (executed in place from 0x08000000):
 *   .isr_vector    the 136-word vector table, first, at the reset location
 *   .text          code and constant data
 *   .ARM.extab/.ARM.exidx  unwind tables, if any object brings them
 *   .region_table  what the run-time start-up copies and zeroes
 *   (load image of .data, last)
 * RAM (from 0x20000000):
 *   .data          every global, with its initial value copied from flash
 *   STACK          4096 bytes, 8-byte aligned, zeroed at start-up;
 *                  __initial_sp is the address just past it
 *
 * There is no heap and no zero-initialised data section. Globals with an
 * initial value, zero included, are compiled into .data
 * (-fno-zero-initialized-in-bss); a global declared without one still lands
 * in .bss. The link fails on any .bss, COMMON, thread-local data or static
 * constructor, which this start-up would leave uninitialised or never run.
 */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

ENTRY(Reset_Handler)

__stack_size = 4096;

SECTIONS
{
    .isr_vector ORIGIN(FLASH) :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    .text :
    {
        KEEP(*(.text.BOOT_RAM))     /* second entry point: no reference keeps it */
        KEEP(*(.text.SystemCoreClockUpdate)) /* for applications and debuggers that change the clock tree */
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab :
    {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } > FLASH

    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    /* Constructors are kept here only so that the check below sees them. */
    .init_array :
    {
        KEEP(*(.preinit_array*))
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array*))
    } > FLASH

    /* Region table of the run-time start-up (startup_varnok.cpp):
     * copy entries { load address, run address, bytes }, then
     * zero entries { run address, bytes }. */
    .region_table (READONLY) : ALIGN(4)
    {
        __copy_table_start = .;
        LONG(LOADADDR(.data))
        LONG(ADDR(.data))
        LONG(SIZEOF(.data))
        __zero_table_start = .;
        LONG(ADDR(STACK))
        LONG(SIZEOF(STACK))
        __region_table_end = .;
    } > FLASH

    .data ORIGIN(RAM) :
    {
        __data_start = .;
        /* The core clock variable and its table stay in every image, called
         * or not: debuggers and late callers of SystemCoreClockUpdate read them. */
        KEEP(*(.data.SystemCoreClock .data.AHBPrescTable))
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH

    /* Zero-initialised and thread-local data have no place in this layout;
     * collected here only to fail the link below. */
    .bss (NOLOAD) :
    {
        *(.bss .bss.* .gnu.linkonce.b.* COMMON)
    } > RAM

    .tdata :
    {
        *(.tdata .tdata.* .tbss .tbss.*)
    } > RAM

    STACK (NOLOAD) : ALIGN(8)
    {
        KEEP(*(.stack))
        __initial_sp = .;
    } > RAM

    /* Destructors would never run: main does not return. */
    /DISCARD/ :
    {
        *(.fini_array*)
    }
}

ASSERT(ADDR(.isr_vector) == ORIGIN(FLASH) && SIZEOF(.isr_vector) == 544,
       "the vector table must be the first 544 bytes of flash")
ASSERT(SIZEOF(.bss) == 0,
       "zero-initialised data (.bss/COMMON) found: give every global an explicit initial value so it goes to .data (the map file names the object)")
ASSERT(SIZEOF(.tdata) == 0,
       "thread-local data found: this image has no thread-local storage")
ASSERT(SIZEOF(.init_array) == 0,
       "static constructors found: the start-up does not run them; initialise globals with constants")
ASSERT(SIZEOF(.data) % 4 == 0 && ADDR(.data) % 4 == 0,
       "the data image must be whole 32-bit words")
ASSERT(SIZEOF(STACK) == __stack_size && ADDR(STACK) % 8 == 0 && ADDR(STACK) == ALIGN(ADDR(.data) + SIZEOF(.data), 8),
       "the stack must be 4096 bytes, 8-byte aligned, directly after the data")
