/* Layout of the core's test images: code and vectors in flash at 0x08000000,
   variables and stacks in SRAM (Bus defaults: 512 KiB flash, 64 KiB SRAM). */
MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 64K
}
INCLUDE cpu_sections.ld
