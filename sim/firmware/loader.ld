/* Loaders run from RAM; their StorageInfo record is described in the file
   but never loaded into the target. */
MEMORY {
    RAM (rwx) : ORIGIN = 0x20004000, LENGTH = 16K
}
ENTRY(Init)
SECTIONS {
    .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > RAM
    .data : { *(.data*) . = ALIGN(4); } > RAM
    .bss : { *(.bss*) *(COMMON) . = ALIGN(4); } > RAM
    .Dev_info 0x10000000 (INFO) : { KEEP(*(.Dev_info)) }
}
