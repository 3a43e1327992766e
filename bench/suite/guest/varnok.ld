/* The suite linked for the Varnok: flash at 0x08000000 (aliased at 0 at boot). */
MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 64K
}
INCLUDE sections.ld
