/* The suite linked for QEMU's mps2-an385 (Cortex-M3): code from 0. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 512K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 64K
}
INCLUDE sections.ld
