// The blocks the C library's heap holds for the whole process, counted by
// a test program that compiles heap_blocks.cpp in (only where no sanitizer
// brings an allocator of its own): every allocation function of the library
// is replaced by one that counts and hands on to the library's own.
#pragma once

#include <cstdint>

// Blocks handed out and not yet freed since the program started.
int64_t HeapBlocksInUse();
