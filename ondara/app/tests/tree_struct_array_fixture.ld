/* Internal RAM for the ordinary variables; the large array in external
 * RAM, which the program image does not load. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 1M
  RAM (rw) : ORIGIN = 0x20000000, LENGTH = 128K
  EXTRAM (rw) : ORIGIN = 0xC0000000, LENGTH = 8M
}
SECTIONS {
  .text : { *(.text*) } > FLASH
  .data : { *(.data*) } > RAM AT > FLASH
  .bss : { *(.bss*) *(COMMON) } > RAM
  .extram (NOLOAD) : { *(.extram*) } > EXTRAM
}
