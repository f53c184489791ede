// Symbol database: the ELF file operations through which the DWARF reader
// reaches the sections of the file that the ELF loader holds in memory.
//
// Only the operations that the reader calls are declared here; they work on a
// file that is registered (also while ELF_Open is still running).
#pragma once

#include <cstdint>

// One open ELF file; NULL means none. The record belongs to the ELF loader.
typedef struct ELF_FILE* ELF_HANDLE;

// Data encoding of the file (ELF_ENC_*); ELF_ENC_UNKNOWN when not registered.
enum {
  ELF_ENC_LITTLE = 0,
  ELF_ENC_BIG = 1,
  ELF_ENC_UNKNOWN = 2,
};
int ELF_GetDataEncoding(ELF_HANDLE hFile);

// The ELF class byte: 1 for 32-bit files, 2 for 64-bit files; 0 when not registered.
uint8_t ELF_GetClass(ELF_HANDLE hFile);

// Number of section headers; 0 when not registered.
uint32_t ELF_SEC_GetNumSections(ELF_HANDLE hFile);

// The section's name inside the image; NULL when not registered or out of range.
const char* ELF_SEC_GetName(ELF_HANDLE hFile, uint32_t Index);

// The section's address; all ones when not registered or out of range.
uint64_t ELF_SEC_GetAddr(ELF_HANDLE hFile, uint32_t Index);

// The section's size, reduced so that address plus size does not pass 2^64 - 1;
// 0 when not registered or out of range.
uint64_t ELF_SEC_GetSize(ELF_HANDLE hFile, uint32_t Index);

// Pointer to the section's bytes inside the image; NULL when not registered,
// out of range, or when the section has no bytes in the file (SHT_NOBITS, or
// offset plus size beyond the end of the file). The reader reads at most
// ELF_SEC_GetSize bytes from it.
const uint8_t* ELF_SEC_GetData(ELF_HANDLE hFile, uint32_t Index);
