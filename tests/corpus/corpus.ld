/* Lays the corpus out as the DSP's linker does: program memory PM and data
   memory DM both numbered from 0 (separate memories, so their addresses
   overlap), and a second data region DM2.  Each output section is named
   "REGION|ID" and each region has its "$REGION.__Base" / "$REGION.__Size"
   bound symbols, absolute, in the region's address units (octets here). */
ENTRY(main)

MEMORY {
    PM  (rx) : ORIGIN = 0,      LENGTH = 0x800
    DM  (rw) : ORIGIN = 0,      LENGTH = 0x400
    DM2 (rw) : ORIGIN = 0x1000, LENGTH = 0x100
}

SECTIONS {
    "PM|1" : { *(.text .text.*) } > PM
    /* A table placed in a memory of its own, by its section's name. */
    "DM2|2" : { *(.data.window) } > DM2
    "DM|1" : { *(.data .data.* .rodata .rodata.*) } > DM
    "DM|1.1" (NOLOAD) : { *(.bss .bss.* COMMON) } > DM

    "$PM.__Base" = ABSOLUTE(ORIGIN(PM));
    "$PM.__Size" = ABSOLUTE(LENGTH(PM));
    "$DM.__Base" = ABSOLUTE(ORIGIN(DM));
    "$DM.__Size" = ABSOLUTE(LENGTH(DM));
    "$DM2.__Base" = ABSOLUTE(ORIGIN(DM2));
    "$DM2.__Size" = ABSOLUTE(LENGTH(DM2));

    /DISCARD/ : { *(.note.* .eh_frame* .comment) }
}
