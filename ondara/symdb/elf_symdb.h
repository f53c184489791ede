// Symbol database: the module ELF through which Ondara reads the target's ELF
// file. ELF_Open loads the whole file, indexes its headers, sections and
// symbols and (with its parse-all flag) reads the whole DWARF debug
// information once; the queries then answer on global variables, their types,
// members, arrays, bit fields, locations and source files.
//
// Every operation is a plain function; failures come back as NULL, 0, all
// ones or "" as said per operation. Not thread-safe and not reentrant: one
// thread calls it, names come back in module-wide buffers.
//
// Symbol handles (ELF_SYM_HANDLE) name a debug-information entry (DIE) or an
// ELF symbol of an open file:
//   bits 63..52  0xB23
//   bit  51      0 DIE, 1 ELF symbol
//   bits 50..49  file-table slot (0 or 1)
//   bit  48      DIE: 1 ".debug_info", 0 ".debug_types"; symbol: 0
//   bits 47..0   DIE: byte offset in its section; symbol: record index
// After ELF_Close no handle of that file resolves.
#pragma once

#include <cstdint>

#include "symdb/elf.h"

typedef uint64_t ELF_SYM_HANDLE;

// Files open at once: the DWARF reader's tables are process-wide, so only one
// of them holds a reader session at a time.
#define ELF_MAX_FILES 2
// Array dimensions that ELF_ARRAY_INFO records.
#define ELF_MAX_DIMS 10
// Module-wide text buffers of names and file names.
#define ELF_NAME_BUF_SIZE 2048

// Error codes reported through the error hook.
enum {
  ELF_ERR_INVALID_HANDLE = 43,
  ELF_ERR_RECURSION = 44,
  ELF_ERR_CONST_SIZE = 45,
  ELF_ERR_IMPLICIT_VALUE = 46,
  ELF_ERR_ENTRY_VALUE = 47,
  ELF_ERR_TOO_MANY_PIECES = 48,
  ELF_ERR_BIT_PIECE = 49,
  ELF_ERR_LOC_ELEMENT = 50,
  ELF_ERR_TYPE_UNIT = 51,
  ELF_ERR_COMP_UNIT = 52,
  ELF_ERR_DWARF5 = 53,
  ELF_ERR_SRC_FILES = 54,
  ELF_ERR_SRC_LINES = 55,
  ELF_ERR_MACROS = 56,
  ELF_ERR_FRAMES = 57,
  ELF_ERR_NAME_INDEX = 58,
  ELF_ERR_CFA_EXPRESSION = 59,
  ELF_ERR_CFA_VAL_EXPRESSION = 60,
  ELF_ERR_CFA_RULE = 61,
  ELF_ERR_DIE_AT_OFFSET = 62,
  ELF_ERR_MAGIC = 63,
  ELF_ERR_NOT_EXEC = 64,
  ELF_ERR_CLASS_NONE = 65,
  ELF_ERR_DATA_NONE = 66,
  ELF_ERR_IDENT_VERSION = 67,
  ELF_ERR_VERSION = 68,
  ELF_ERR_TOO_MANY_FILES = 69,
  ELF_ERR_OPEN = 70,
  ELF_ERR_FILE_SIZE = 71,
  ELF_ERR_MEMORY = 72,
  ELF_ERR_READ = 73,
  ELF_ERR_DWARF_INIT = 74,
};

// Kinds of an error record.
enum {
  ELF_ERROR_KIND_ARGS = 66,    // argument texts given
  ELF_ERROR_KIND_NO_ARGS = 68, // none
};

// What the error hook receives.
typedef struct {
  int32_t Code;          // 43 to 74; a DWARF reader report forwarded during
                         // the parse carries the reader's own code (below 43)
  int32_t Kind;          // ELF_ERROR_KIND_*
  int32_t Detail;        // 0
  int32_t NumTexts;      // 0 to 4
  const char* apText[4]; // argument texts, in order
  const char* sMessage;  // the code's text
  int32_t Extra;         // 0
} ELF_ERROR_INFO;

typedef void (*ELF_ERROR_HOOK)(const ELF_ERROR_INFO* pInfo);

// Installs the error hook (NULL: none). Returns the previous one.
ELF_ERROR_HOOK ELF_SetErrorHook(ELF_ERROR_HOOK pfHook);
// The text of an error code; "" for a code without one.
const char* _ELF_GetErrorText(int Code);

// The log sink: takes one text line and discards it. The statistics of a
// parse and the size sanity checks go here.
void LOG_Out(const char* sLine);
// Test and tool hook: also hands each line to pfSink (NULL: none).
typedef void (*ELF_LOG_SINK)(const char* sLine);
ELF_LOG_SINK ELF_SetLogSink(ELF_LOG_SINK pfSink);

// Array dimensions of an array type.
typedef struct {
  uint64_t TotalSize; // bytes
  uint64_t ElemSize;  // bytes
  uint64_t NumElems;  // product of the dimensions (zero-size ones passed over)
  uint64_t NumDims;   // at most ELF_MAX_DIMS
  uint64_t aDim[ELF_MAX_DIMS];
} ELF_ARRAY_INFO;

// Kinds of a location piece.
enum {
  ELF_LOC_CONST = 1,
  ELF_LOC_ADDR = 2,
  ELF_LOC_REG = 4,
  ELF_LOC_REG_OFFSET = 5,
  ELF_LOC_REG_ADDR = 6,
  ELF_LOC_CFA_VAL_OFFSET = 9,
  ELF_LOC_FRAME_BASE = 11,
  ELF_LOC_MEMBER_OFFSET = 14,
  ELF_LOC_ENTRY_VALUE = 15,
  ELF_LOC_STACK_VALUE = 16,
};

typedef struct {
  uint32_t Kind;
  uint64_t Addr;
  uint64_t Size; // DW_OP_piece operand, or an implicit value's length
  uint32_t Reg;
  uint64_t Offset; // or value
  uint64_t Const;  // implicit values: their raw bytes (at most 8)
  uint32_t InnerKind;
  uint64_t InnerAddr;
  uint64_t InnerReg;
  uint64_t InnerOffset;
} ELF_LOC_PIECE;

// Where a symbol lives: at most two pieces; all zero = no location.
typedef struct {
  uint32_t NumPieces;
  ELF_LOC_PIECE aPiece[2];
} ELF_LOCATION;

typedef struct {
  uint64_t Start;
  uint64_t End; // exclusive
} ELF_ADDR_RANGE;

// ---- Files ----
ELF_HANDLE ELF_Open(const char* sPath, uint8_t ParseAll);
void ELF_Close(ELF_HANDLE hFile);
uint32_t ELF_GetNumGlobalVars(ELF_HANDLE hFile);
ELF_SYM_HANDLE ELF_GetGlobalVar(ELF_HANDLE hFile, uint32_t Index);
uint32_t ELF_GetNumSymbols(ELF_HANDLE hFile);
ELF_SYM_HANDLE ELF_GetSymbol(ELF_HANDLE hFile, uint32_t Index);

// ---- Sections and segments (ELF_SEC_GetNumSections ... GetData in elf.h) ----
uint64_t ELF_SEC_GetFlags(ELF_HANDLE hFile, uint32_t Index);
uint32_t ELF_SEG_GetNumSegments(ELF_HANDLE hFile);
uint32_t ELF_SEG_GetType(ELF_HANDLE hFile, uint32_t Index);
uint32_t ELF_SEG_GetFlags(ELF_HANDLE hFile, uint32_t Index);
uint64_t ELF_SEG_GetVAddr(ELF_HANDLE hFile, uint32_t Index);
uint64_t ELF_SEG_GetPAddr(ELF_HANDLE hFile, uint32_t Index);
uint64_t ELF_SEG_GetFileSize(ELF_HANDLE hFile, uint32_t Index);
uint64_t ELF_SEG_GetMemSize(ELF_HANDLE hFile, uint32_t Index);
const uint8_t* ELF_SEG_GetData(ELF_HANDLE hFile, uint32_t Index);

// ---- Symbol queries ----
const char* ELF_SYM_GetName(ELF_SYM_HANDLE hSym);
uint64_t ELF_SYM_GetTag(ELF_SYM_HANDLE hSym); // 0xFFFF when none
ELF_SYM_HANDLE ELF_SYM_GetType(ELF_SYM_HANDLE hSym, int AcceptSelf);
// The function whose body declares a symbol (a static of a function, in any
// block of it): its subprogram or inlined subroutine, whose name
// ELF_SYM_GetName gives; 0 for a symbol at file scope.
ELF_SYM_HANDLE ELF_SYM_GetFunction(ELF_SYM_HANDLE hSym);
const char* ELF_SYM_GetTypeName(ELF_SYM_HANDLE hSym);
const char* ELF_SYM_GetFileName(ELF_SYM_HANDLE hSym);
uint64_t ELF_SYM_GetSize(ELF_SYM_HANDLE hSym);
int ELF_SYM_IsSigned(ELF_SYM_HANDLE hSym);
uint64_t ELF_SYM_GetBitSize(ELF_SYM_HANDLE hSym);
uint64_t ELF_SYM_GetBitOffset(ELF_SYM_HANDLE hSym);
uint64_t ELF_SYM_GetMemberOffset(ELF_SYM_HANDLE hSym);
int ELF_SYM_GetNumMembers(ELF_SYM_HANDLE hSym);
ELF_SYM_HANDLE ELF_SYM_GetMember(ELF_SYM_HANDLE hSym, int Index);
int ELF_SYM_GetNumBaseClasses(ELF_SYM_HANDLE hSym);
ELF_SYM_HANDLE ELF_SYM_GetBaseClass(ELF_SYM_HANDLE hSym, int Index);
ELF_ARRAY_INFO ELF_SYM_GetArrayInfo(ELF_SYM_HANDLE hSym);
ELF_LOCATION ELF_SYM_GetLocation(ELF_SYM_HANDLE hSym, uint64_t PC);
int ELF_SYM_GetAddrRange(ELF_SYM_HANDLE hSym, int MaxRanges, ELF_ADDR_RANGE* paRange);
uint64_t ELF_SYM_GetValue(ELF_SYM_HANDLE hSym);
