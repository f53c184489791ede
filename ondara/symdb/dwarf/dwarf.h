// The symbol database's own DWARF reader (DWARF versions 2 to 5).
//
// The reader opens a handle over an ELF file that the ELF loader already holds
// in memory and reaches its sections only through the loader's section
// operations (symdb/elf.h). Units are read lazily, DIEs are parsed on demand
// and attribute values decoded only when asked for; line tables, location and
// range lists, call-frame information and macro sets are read at their first
// request and kept until the handle closes.
//
// Results: 0 (DW_DLV_OK) for success, 1 (DW_DLV_ERROR) for an error, -1
// (DW_DLV_NO_ENTRY) when there is no such entry. Failures are reported through
// the error routine (DWARF_ERROR) with a code of DWARF_ERROR_CODE and the name
// of the reporting function.
//
// Not thread-safe: the allocator _dwarf_calloc_mem is process-wide, so one
// handle is open at a time and every call comes from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "symdb/dwarf/dwarf_codes.h"
#include "symdb/elf.h"

enum {
  DW_DLV_NO_ENTRY = -1,
  DW_DLV_OK = 0,
  DW_DLV_ERROR = 1,
};

// Error codes of the reader. dwarf_errname gives the name, dwarf_errmsg the meaning.
enum DWARF_ERROR_CODE {
  DWARF_E_NONE = 0,
  DWARF_E_MEMORY = 1,
  DWARF_E_OBJ_ACCESS = 2,
  DWARF_E_NO_FRAME_LIST = 3,
  DWARF_E_NO_DIE = 4,
  DWARF_E_NO_LOCLIST = 5,
  DWARF_E_BAD_FORM = 6,
  DWARF_E_NO_DEBUG_INFO = 7,
  DWARF_E_UNIT_LENGTH = 8,
  DWARF_E_UNIT_VERSION = 9,
  DWARF_E_LOC_OP = 10,
  DWARF_E_LOC_EXPR_LENGTH = 11,
  DWARF_E_LINE_HEADER = 12,
  DWARF_E_LINE_DIR_INDEX = 14,
  DWARF_E_FRAME_LENGTH = 15,
  DWARF_E_CIE_ADDR_SIZE = 16,
  DWARF_E_CIE_SEG_SIZE = 17,
  DWARF_E_FDE_CIE_POINTER = 18,
  DWARF_E_FRAME_AUGMENTATION = 19,
  DWARF_E_FRAME_INSTRUCTION = 20,
  DWARF_E_CIE_VERSION = 21,
  DWARF_E_MACRO_FILE_STACK = 22,
  DWARF_E_MACRO_TYPE = 23,
  DWARF_E_MACRO_OPERANDS = 24,
  DWARF_E_RNGLIST_HEADER = 25,
  DWARF_E_LOCLIST_HEADER = 26,
  DWARF_E_UNIT_BASE = 27,
  DWARF_E_ARGUMENT = 28,
  DWARF_E_NO_SECTION = 29,
  DWARF_E_NO_MACRO_SECTION = 30,
  DWARF_E_NO_ATTRIBUTE = 32,
  DWARF_E_NO_DIE_AT_OFFSET = 33,
  DWARF_E_NO_FDE = 34,
  DWARF_E_NO_ENTRY = 35,
  DWARF_E_NO_CURRENT_UNIT = 36,
  DWARF_E_LOCLIST_NO_BASE = 39,
  DWARF_E_SPLIT_SECTION = 41,
  DWARF_E_UNKNOWN_SECTION = 42,
};

// Size of the message text of an error record; the reader leaves it empty.
#define DWARF_ERROR_MSG_SIZE 1024

// One reported failure.
typedef struct {
  int32_t Code;                     // DWARF_ERROR_CODE
  int32_t ElfCode;                  // always 0
  const char* sFunc;                // name of the reporting function
  int32_t Line;                     // tells two reports of one function apart
  char acMsg[DWARF_ERROR_MSG_SIZE]; // left empty
} DWARF_ERROR;

// Argument area of an error handler: the reporting routine stores the texts of
// a report here. While NumTexts is not 0 (the owner has not taken the texts of
// the previous report yet) reports with texts do not reach the handler.
typedef struct {
  uint8_t NumTexts;
  const char* apText[3];
} DWARF_ERROR_ARG;

typedef void (*DWARF_HANDLER)(DWARF_ERROR Error, DWARF_ERROR_ARG* pArg);

// Section slots: where the reader files the sections it knows.
enum {
  DWARF_SLOT_INFO = 0,
  DWARF_SLOT_TYPES = 1,
  DWARF_SLOT_LOC = 2,
  DWARF_SLOT_STR = 3,
  DWARF_SLOT_ABBREV = 4,
  DWARF_SLOT_FRAME = 5,
  DWARF_SLOT_LINE = 6,
  DWARF_SLOT_MACINFO = 7,
  DWARF_SLOT_MACRO = 8,
  DWARF_SLOT_RANGES = 9,
  DWARF_SLOT_ARANGES = 10,
  DWARF_SLOT_EH_FRAME = 11,
  DWARF_SLOT_SYMTAB = 12,   // names only, for messages
  DWARF_SLOT_STRTAB = 13,   // names only, for messages
  DWARF_SLOT_SHNDX = 14,    // names only, for messages
  DWARF_SLOT_NOTE = 15,     // names only, for messages
  DWARF_SLOT_NOTE_IAR = 16, // names only, for messages
  DWARF_SLOT_LOCLISTS = 17,
  DWARF_SLOT_RNGLISTS = 18,
  DWARF_SLOT_LINE_STR = 19,
  DWARF_SLOT_NAMES = 20,
  DWARF_SLOT_ADDR = 21,
  DWARF_SLOT_STR_OFFSETS = 22,
  DWARF_NUM_SLOTS = 23,
};

// Modes of a debug handle; only DWARF_MODE_READ is supported.
enum {
  DWARF_MODE_READ = 1,
  DWARF_MODE_WRITE = 2,
  DWARF_MODE_READ_COPY = 4,
};

// Section flags of the unit walks.
enum {
  DWARF_SEC_TYPES = 0, // ".debug_types"
  DWARF_SEC_INFO = 1,  // ".debug_info"
};

// Kinds of dwarf_release.
enum {
  DW_DLA_BLOCK_CHAIN = 0,
  DW_DLA_ATTR = 3,
  DW_DLA_DIE = 8,
  DW_DLA_BLOCK12 = 12,
  DW_DLA_BLOCK18 = 18,
  DW_DLA_BLOCK20 = 20,
  DW_DLA_BLOCK21 = 21,
};

// Call-frame rule parameters (the same values as the handle's fields).
enum {
  DWARF_FRAME_RULE_TABLE_SIZE = 515,
  DWARF_FRAME_INITIAL_RULE = 1035,
  DWARF_FRAME_CFA_COL = 1436,
  DWARF_FRAME_SAME_VALUE = 1035,
  DWARF_FRAME_UNDEFINED = 1034,
};

// Limits of the walks that input controls.
enum {
  DWARF_MACRO_FILE_STACK_SIZE = 16384, // start-file nesting (bottom entry = no file)
  // Hops along DW_AT_type (typedef, const, volatile, pointer ...) and nesting of
  // type names that a walk follows at most: real programs need a handful, and a
  // longer chain is a cycle in damaged input.
  DWARF_MAX_TYPE_CHAIN = 64,
};

struct DWARF_DEBUG;
struct DWARF_CU;
struct DWARF_DIE;
struct DWARF_LINE_INFO;
struct DWARF_PRIVATE;

// One ELF section as the reader sees it; data points into the loaded image.
typedef struct {
  const char* sName;
  const uint8_t* pData;
  uint64_t Addr;
  uint64_t Size;
} DWARF_SECTION;

typedef struct {
  uint64_t Addr;
  uint64_t Size;
  const char* sName;
} DWARF_OBJ_SECTION_INFO;

// Object-access operations over the ELF file.
typedef struct {
  int (*pfGetSectionInfo)(void* pObj, uint64_t Index, DWARF_OBJ_SECTION_INFO* pInfo, int* pError);
  int (*pfGetByteOrder)(void* pObj); // 1 little-endian, 0 big-endian
  uint8_t (*pfGetLengthSize)(void* pObj);
  uint8_t (*pfGetPointerSize)(void* pObj);
  uint64_t (*pfGetSectionCount)(void* pObj);
  int (*pfLoadSection)(void* pObj, uint64_t Index, const uint8_t** ppData, int* pError);
} DWARF_OBJ_OPS;

typedef struct {
  void* pObj; // the ELF_HANDLE
  const DWARF_OBJ_OPS* pOps;
} DWARF_OBJ_ACCESS;

// A unit header of ".debug_info" or ".debug_types".
typedef struct DWARF_CU {
  struct DWARF_DEBUG* pDebug;
  uint32_t Offset;        // offset of the unit header in its section
  uint32_t Length;        // low 32 bits of the length field's value
  uint16_t LengthSize;    // 4, or 12 for the 64-bit format
  uint16_t Version;       // 2 to 5
  uint8_t UnitType;       // version 5 only
  uint64_t SplitId;       // version 5 unit types 4, 5 and 6
  uint64_t AbbrevOffset;  // base of the abbreviation lookup
  uint64_t AbbrevOffset2; // the same, kept for callers that read the second field
  uint8_t AddrSize;
  uint8_t OffsetSize;   // 4, or 8 for the 64-bit format
  uint8_t abTypeSig[8]; // type units
  uint64_t TypeOffset;  // type units
  uint32_t NextOffset;  // position after the length field plus the length
  uint64_t FirstDieOffset;
  struct DWARF_LINE_INFO* pLineInfo; // NULL until first asked for
  uint8_t IsInfo;                    // 1 ".debug_info", 0 ".debug_types"
  struct DWARF_CU* pNext;
} DWARF_CU;

// One attribute definition of an abbreviation.
typedef struct DWARF_ATTRDEF {
  uint32_t Attr;
  uint32_t Form;
  uint32_t Offset; // offset of the definition in ".debug_abbrev"
  int64_t ImplicitConst;
  struct DWARF_ATTRDEF* pNext;
} DWARF_ATTRDEF;

typedef struct DWARF_ABBREV {
  uint64_t Code;
  uint64_t Tag;
  uint8_t HasChildren;
  uint64_t Offset; // in ".debug_abbrev"
  uint64_t Length; // bytes, from the code on
  uint64_t NumAttrDefs;
  DWARF_ATTRDEF* pFirst;
  DWARF_ATTRDEF* pLast;
} DWARF_ABBREV;

// One attribute of a parsed DIE: where its value lies, not the value.
typedef struct DWARF_ATTR {
  uint32_t Attr;   // compared on its low 16 bits
  uint32_t Form;   // DW_FORM_indirect already replaced
  uint64_t Offset; // of the value in the section (after an indirect form code)
  int64_t ImplicitConst;
  uint8_t Indirect; // the form came through DW_FORM_indirect
  struct DWARF_ATTR* pNext;
} DWARF_ATTR;

typedef struct DWARF_DIE {
  uint64_t Offset;    // where its abbreviation code starts
  uint64_t EndOffset; // just past its attribute values
  uint32_t AbbrevCode;
  DWARF_ABBREV* pAbbrev;
  struct DWARF_DEBUG* pDebug;
  DWARF_CU* pCU;
  const char* sName; // DW_AT_name when inline, ".debug_str" or ".debug_line_str"; else NULL
  void* pBuf1;       // freed with the DIE
  void* pBuf2;       // freed with the DIE
  // Attribute list of a DIE handed out by the navigating operations (it lives
  // in the DIE's own heap block); NULL for one read by dwarf_die_at.
  DWARF_ATTR* pFirstAttr;
  DWARF_ATTR* pLastAttr;
} DWARF_DIE;

// One operation of a location expression.
typedef struct {
  uint8_t Op;
  uint64_t Operand1;
  uint64_t Operand2; // or a pointer to a block, cast to an integer
  uint64_t Offset;   // of the operation within its expression
} DWARF_LOC_OP;

// One location description; a plain expression has LowPC 0 and HighPC all ones.
typedef struct {
  uint64_t LowPC;
  uint64_t HighPC;
  uint32_t NumOps;
  DWARF_LOC_OP* paOps;
  uint8_t Kind; // DWARF_LOCDESC_* (list entries only)
} DWARF_LOCDESC;

// Kinds of location-list entries as read.
enum {
  DWARF_LOCDESC_EXPR = 0,    // a plain expression
  DWARF_LOCDESC_RANGE = 1,   // an entry with a range (".debug_loc": as read, no base added)
  DWARF_LOCDESC_BASE = 2,    // ".debug_loc" base-address entry (HighPC = the new base)
  DWARF_LOCDESC_END = 3,     // ".debug_loc" terminating (0, 0) pair
  DWARF_LOCDESC_DEFAULT = 4, // DW_LLE_default_location
  DWARF_LOCDESC_NO_BASE = 5, // offset pair without a known base: empty
};

typedef struct {
  DWARF_LOCDESC** papDesc;
  uint32_t NumDesc;
  uint64_t Offset;
  uint64_t Length; // ".debug_loc" lists: bytes
} DWARF_LOCLIST;

enum {
  DWARF_RANGE_OFFSET_PAIR = 0,
  DWARF_RANGE_ABSOLUTE = 1,
  DWARF_RANGE_BASE = 2,
  DWARF_RANGE_END = 3,
};

typedef struct {
  uint64_t Begin;
  uint64_t End;
  uint32_t Kind; // DWARF_RANGE_*
} DWARF_RANGE;

typedef struct {
  uint64_t Offset;
  DWARF_RANGE* paRange;
  uint64_t NumRanges;
} DWARF_RANGES;

// A decoded attribute value; released with dwarf_release(kind DW_DLA_ATTR).
typedef struct {
  DWARF_DIE* pDie;
  uint32_t Attr;
  uint32_t Form;
  uint32_t Indirect;
  uint64_t Value;
  union {
    uint64_t Value2;
    const void* pValue2;
    const char* sValue2;
  };
  uint64_t BlockLen;
  const uint8_t* pBlock;
  DWARF_LOCDESC* pLocDesc; // block-form locations, built by dwarf_loclist_n
} DWARF_ATTRIBUTE;

// One row of a line table.
typedef struct DWARF_LINE_ROW {
  struct DWARF_LINE_INFO* pLineInfo;
  uint64_t Addr;
  uint64_t Zero; // always 0
  uint64_t File;
  uint64_t Line;
  uint64_t Column;
  int32_t BasicBlock;
  int32_t IsStmt;
  int32_t EndSequence; // always 0: end_sequence makes no row
  struct DWARF_LINE_ROW* pNext;
} DWARF_LINE_ROW;

typedef struct DWARF_LINE_FILE {
  const char* sName;
  char* sFullPath; // heap, or NULL
  uint64_t DirIndex;
  uint64_t MTime;
  uint64_t Size;
  struct DWARF_LINE_FILE* pNext;
} DWARF_LINE_FILE;

typedef struct DWARF_LINE_INFO {
  uint64_t UnitLength;
  uint16_t Version;
  uint8_t AddrSize;
  uint8_t SegSelSize;
  uint64_t HeaderLength;
  uint8_t MinInstLength;
  uint8_t DefaultIsStmt;
  int8_t LineBase;
  uint8_t LineRange;
  uint8_t OpcodeBase;
  uint8_t MaxOpsPerInst;
  uint8_t* pabStdOpcodeLengths; // OpcodeBase bytes, index 0 unused
  const char** pasDir;
  uint16_t* paDirLen;
  uint64_t NumDirs;
  const char** pasFiles; // handed out by dwarf_srcfiles
  uint64_t NumFiles;
  uint8_t NumDirFormats;
  uint64_t* paDirFormatType;
  uint64_t* paDirFormatForm;
  uint8_t NumFileFormats;
  uint64_t* paFileFormatType;
  uint64_t* paFileFormatForm;
  DWARF_LINE_FILE* pFirstFile;
  DWARF_LINE_FILE* pLastFile;
  DWARF_LINE_ROW** papRows; // handed out by dwarf_srclines
  uint64_t NumRows;
  DWARF_LINE_ROW* pFirstRow;
  DWARF_LINE_ROW* pLastRow;
} DWARF_LINE_INFO;

// Call-frame information.
enum {
  DWARF_RULE_OFFSET = 0,
  DWARF_RULE_VAL_OFFSET = 1,
  DWARF_RULE_EXPRESSION = 2,
  DWARF_RULE_VAL_EXPRESSION = 3,
};

typedef struct {
  uint8_t OffsetRelative;
  uint8_t ValueType; // DWARF_RULE_*
  uint16_t Reg;
  int64_t Offset; // or block length for the expression types
  const uint8_t* pBlock;
} DWARF_REG_RULE;

typedef struct {
  DWARF_REG_RULE Cfa;
  uint32_t NumRules;
  DWARF_REG_RULE* paRules;
} DWARF_REG_TABLE;

struct DWARF_FRAME_SECTION;

typedef struct DWARF_CIE {
  struct DWARF_DEBUG* pDebug;
  uint64_t Index;
  uint64_t Offset;
  uint64_t Length;
  uint16_t Version;
  const char* sAugment;
  uint64_t EhData;
  uint64_t CodeAlign;
  int64_t DataAlign;
  uint64_t RaReg;
  uint64_t AugLen;
  const uint8_t* pAugData;
  uint8_t FdeEncoding;
  const uint8_t* pInitInst;
  uint64_t InitInstLen;
  uint8_t LengthSize; // 4 or 12
  struct DWARF_CIE* pNext;
} DWARF_CIE;

typedef struct DWARF_FDE {
  struct DWARF_DEBUG* pDebug;
  DWARF_CIE* pCie;
  struct DWARF_FRAME_SECTION* pFrameSec;
  const uint8_t* pStart;
  uint64_t Offset;
  uint64_t Length;
  uint64_t CieOffset;
  uint64_t InitLoc;
  uint64_t AddrRange;
  uint64_t AugLen;
  const uint8_t* pAugData;
  const uint8_t* pInst;
  uint64_t InstLen;
  struct DWARF_FDE* pNext;
} DWARF_FDE;

typedef struct DWARF_FRAME_SECTION {
  DWARF_SECTION* pSec;
  DWARF_CIE* pFirstCie;
  DWARF_CIE* pLastCie;
  DWARF_FDE* pFirstFde;
  DWARF_FDE* pLastFde;
  DWARF_CIE** papCie;
  uint64_t NumCie;
  DWARF_FDE** papFde;
  uint64_t NumFde;
} DWARF_FRAME_SECTION;

// Macro sets.
typedef struct {
  uint32_t Offset; // of the type byte; import entries: the imported set's offset
  uint8_t Type;
  uint64_t Line;
  uint64_t File;     // file on top of the start-file stack; all ones when none
  const char* sText; // NULL when none
} DWARF_MACRO_ENTRY;

typedef struct {
  DWARF_MACRO_ENTRY* paEntry;
  uint64_t NumEntries; // the terminating entry included
} DWARF_MACRO_SET;

// Byte-order operations.
typedef struct {
  uint64_t (*pfRead)(const uint8_t* pData, uint64_t* pPos, int Width);
  void (*pfWrite)(uint8_t* pData, uint64_t* pPos, uint64_t Value, int Width);
  int (*pfWriteAlloc)(uint8_t** ppData, uint64_t* pSize, uint64_t* pPos, uint64_t Value, int Width);
  uint64_t (*pfDecode)(const uint8_t** ppCursor, int Width);
} DWARF_BYTE_OPS;

// The debug handle.
typedef struct DWARF_DEBUG {
  DWARF_OBJ_ACCESS* pObjAccess;
  DWARF_SECTION* paSection;
  DWARF_SECTION* pInfoSec;
  uint32_t InfoNextOffset;
  DWARF_SECTION* pTypesSec;
  uint32_t TypesNextOffset;
  uint64_t NumSections;
  int64_t aSlot[DWARF_NUM_SLOTS];
  int32_t Mode;
  uint8_t PointerSize;
  uint8_t OffsetSize;
  uint8_t InfoAllRead;
  uint8_t TypesAllRead;
  uint8_t MacroKind; // 0 not read, 4 ".debug_macinfo", 5 ".debug_macro"
  DWARF_HANDLER pfHandler;
  DWARF_ERROR_ARG* pHandlerArg;
  DWARF_CU* pInfoFirst;
  DWARF_CU* pInfoLast;
  DWARF_CU* pInfoCur;
  DWARF_CU* pTypesFirst;
  DWARF_CU* pTypesLast;
  DWARF_CU* pTypesCur;
  DWARF_FRAME_SECTION* pFrame;   // ".debug_frame"
  DWARF_FRAME_SECTION* pEhFrame; // ".eh_frame" (eh mode; never loaded)
  const uint8_t* pStrTab;
  uint64_t StrTabSize;
  uint64_t StrTabCap;
  DWARF_BYTE_OPS ByteOps;
  uint16_t FrameRuleTableSize;
  uint16_t FrameRuleInitial;
  uint16_t FrameCfaCol;
  uint16_t FrameSameValue;
  uint16_t FrameUndefined;
  DWARF_REG_TABLE* pFrameRegTable;
  void* pOwner;                // the caller's context; never read by the reader
  struct DWARF_PRIVATE* pPriv; // lookup tables of the reader
} DWARF_DEBUG;

// ---- Handle, sections, memory ----
int dwarf_elf_init(ELF_HANDLE hFile, int Mode, DWARF_HANDLER pfHandler, DWARF_ERROR_ARG* pArg,
                   DWARF_DEBUG** ppDebug, DWARF_ERROR* pError);
int dwarf_close(DWARF_DEBUG* pDebug);
int dwarf_get_address_size(DWARF_DEBUG* pDebug, uint16_t* pSize, DWARF_ERROR* pError);
int dwarf_get_str(DWARF_DEBUG* pDebug, int64_t Offset, const char** psText, uint64_t* pLen,
                  DWARF_ERROR* pError);
void* _dwarf_calloc_mem(uint64_t Size);
void _dwarf_release_mem(void);

// ---- Error reporting and names ----
int dwarf_at_name(uint64_t Code, const char** psName);
int dwarf_form_name(uint64_t Code, const char** psName);
int dwarf_op_name(uint64_t Code, const char** psName);
const char* dwarf_errname(int Code); // "DWARF_E_MEMORY" ..., NULL for an unknown code
const char* dwarf_errmsg(int Code);  // the meaning, NULL for an unknown code

// ---- Units, DIEs ----
int dwarf_next_cu_header_c(DWARF_DEBUG* pDebug, int IsInfo, uint64_t* pLength, uint16_t* pVersion,
                           uint32_t* pAbbrevOffset, uint16_t* pAddrSize, uint16_t* pOffsetSize,
                           uint16_t* pExtSize, uint8_t (*pabSig)[8], uint64_t* pTypeOffset,
                           uint64_t* pNextOffset, DWARF_ERROR* pError);
int dwarf_next_unit_header(DWARF_DEBUG* pDebug, uint64_t* pLength, uint16_t* pVersion,
                           uint32_t* pAbbrevOffset, uint16_t* pAddrSize, uint64_t* pNextOffset,
                           DWARF_ERROR* pError);
int dwarf_next_unit_header_sizes(DWARF_DEBUG* pDebug, uint64_t* pLength, uint16_t* pVersion,
                                 uint32_t* pAbbrevOffset, uint16_t* pAddrSize,
                                 uint16_t* pOffsetSize, uint16_t* pExtSize, uint64_t* pNextOffset,
                                 DWARF_ERROR* pError);
// The unit that the first/next walk of a section last returned (NULL when none).
DWARF_CU* dwarf_current_cu(DWARF_DEBUG* pDebug, int IsInfo);
int dwarf_offdie_b(DWARF_DEBUG* pDebug, uint64_t Offset, int IsInfo, DWARF_DIE** ppDie,
                   DWARF_ERROR* pError);
// The DIE at Offset of the unit pCU, read into the caller's record without an
// attribute list: the attribute operations then decode it from the section
// bytes, and there is nothing to release. For callers that keep or read many
// DIEs. Results and reports as dwarf_offdie_b for an offset in that unit; an
// offset outside it is not searched for elsewhere.
int dwarf_die_at(DWARF_CU* pCU, uint64_t Offset, DWARF_DIE* pDie, DWARF_ERROR* pError);
int dwarf_child_b(DWARF_DIE* pDie, DWARF_DIE** ppChild, int IsInfo, DWARF_ERROR* pError);
int dwarf_first_child(DWARF_DIE* pDie, DWARF_DIE** ppChild, DWARF_ERROR* pError);
int dwarf_siblingof_b(DWARF_DEBUG* pDebug, DWARF_DIE* pDie, DWARF_DIE** ppSibling, int IsInfo,
                      DWARF_ERROR* pError);
int dwarf_tag(DWARF_DIE* pDie, uint16_t* pTag, DWARF_ERROR* pError);
int dwarf_release(DWARF_DEBUG* pDebug, void* pObj, int Kind, void* pReserved);

// ---- Attributes ----
int dwarf_attr_create(DWARF_DIE* pDie, uint32_t Attr, DWARF_ATTRIBUTE** ppAttr,
                      DWARF_ERROR* pError);
// Decodes an attribute into the caller's record, which owns nothing and is
// not released: the walks read references by the million, where a heap
// record each would cost more than the decode. A missing attribute answers
// DW_DLV_NO_ENTRY without an error report, so it also serves as the test.
int dwarf_attr_read(DWARF_DIE* pDie, uint32_t Attr, DWARF_ATTRIBUTE* pAttr, DWARF_ERROR* pError);
int dwarf_hasattr(DWARF_DIE* pDie, uint32_t Attr, int32_t* pFlag, DWARF_ERROR* pError);
int dwarf_attrval_flag(DWARF_DIE* pDie, uint32_t Attr, int32_t* pFlag, DWARF_ERROR* pError);
int dwarf_attrval_signed(DWARF_DIE* pDie, uint32_t Attr, int64_t* pValue, DWARF_ERROR* pError,
                         uint8_t Quiet);
int dwarf_attrval_unsigned(DWARF_DIE* pDie, uint32_t Attr, uint64_t* pValue, DWARF_ERROR* pError,
                           uint8_t Quiet);
int dwarf_attrval_number(DWARF_DIE* pDie, uint32_t Attr, uint64_t* pValue, DWARF_ERROR* pError);
int dwarf_attrval_string(DWARF_DIE* pDie, uint32_t Attr, const char** psText, DWARF_ERROR* pError);
int dwarf_formaddr(DWARF_ATTRIBUTE* pAttr, uint64_t* pValue, DWARF_ERROR* pError);
int dwarf_formexprloc(DWARF_ATTRIBUTE* pAttr, uint64_t* pLen, const uint8_t** ppBytes,
                      DWARF_ERROR* pError);
int dwarf_formflag(DWARF_ATTRIBUTE* pAttr, int32_t* pFlag, DWARF_ERROR* pError);
int dwarf_formsdata(DWARF_ATTRIBUTE* pAttr, int64_t* pValue, DWARF_ERROR* pError);
int dwarf_formsig8(DWARF_ATTRIBUTE* pAttr, uint8_t (*pabSig)[8], DWARF_ERROR* pError);
int dwarf_formudata(DWARF_ATTRIBUTE* pAttr, uint64_t* pValue, DWARF_ERROR* pError);
int dwarf_global_formref(DWARF_ATTRIBUTE* pAttr, uint64_t* pOffset, DWARF_ERROR* pError);
// The DIE that DW_AT_type names: unit references within the DIE's unit,
// DW_FORM_ref_addr anywhere in ".debug_info" (link-time optimisation refers
// across units). No DW_AT_type, or a type-unit signature: -1. Callers follow
// chains at most DWARF_MAX_TYPE_CHAIN hops.
int dwarf_typeof(DWARF_DIE* pDie, DWARF_DIE** ppType, DWARF_ERROR* pError);
int dwarf_unit_attr(DWARF_CU* pCU, uint32_t Attr, uint64_t* pValue, DWARF_ERROR* pError);
int dwarf_unit_addr_base(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError);
int dwarf_unit_str_offsets_base(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError);
int dwarf_unit_rnglists_base(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError);
int dwarf_unit_loclists_base(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError);
int dwarf_unit_low_pc(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError);

// ---- Line tables ----
int dwarf_srcfiles(DWARF_DIE* pDie, const char*** ppasFiles, uint64_t* pCount, DWARF_ERROR* pError);
int dwarf_srclines(DWARF_DIE* pDie, DWARF_LINE_ROW*** ppapRows, uint64_t* pCount,
                   DWARF_ERROR* pError);

// ---- Location and range lists ----
int dwarf_loclist_n(DWARF_ATTRIBUTE* pAttr, DWARF_LOCDESC*** ppapDesc, uint64_t* pCount,
                    DWARF_ERROR* pError);
int dwarf_loclist_from_expr(DWARF_DEBUG* pDebug, DWARF_CU* pCU, const uint8_t* pExpr, uint64_t Len,
                            DWARF_LOCDESC** ppDesc, uint64_t* pCount, DWARF_ERROR* pError);
// Range list at a section offset (".debug_ranges" for units of version 2 to 4,
// ".debug_rnglists" from version 5).
int dwarf_get_ranges(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Offset, DWARF_RANGE** ppaRange,
                     uint64_t* pCount, uint64_t* pByteCount, DWARF_ERROR* pError);
// The range list of a DIE's DW_AT_ranges; whether the value is a list offset or
// an index into the offsets array of ".debug_rnglists" follows its form.
int dwarf_get_die_ranges(DWARF_DIE* pDie, DWARF_RANGE** ppaRange, uint64_t* pCount,
                         DWARF_ERROR* pError);

// ---- Call-frame information ----
int dwarf_get_fde_list(DWARF_DEBUG* pDebug, DWARF_CIE*** ppapCie, uint64_t* pNumCie,
                       DWARF_FDE*** ppapFde, uint64_t* pNumFde, DWARF_ERROR* pError);
int dwarf_get_fde_at_pc(DWARF_FDE** papFde, uint64_t PC, DWARF_FDE** ppFde, uint64_t* pLowPC,
                        uint64_t* pHighPC, DWARF_ERROR* pError);
int dwarf_get_fde_info_for_cfa_reg3(DWARF_FDE* pFde, uint64_t PC, uint8_t* pValueType,
                                    uint64_t* pOffsetRelative, uint64_t* pReg, uint64_t* pOffset,
                                    const uint8_t** ppBlock, uint64_t* pRowPC, DWARF_ERROR* pError);
// The whole rule table at PC (CFA and every register), for tools and tests.
int dwarf_get_fde_info_for_all_regs3(DWARF_FDE* pFde, uint64_t PC, DWARF_REG_TABLE* pTable,
                                     uint64_t* pRowPC, DWARF_ERROR* pError);

// ---- Macro sets ----
int dwarf_get_macro_details(DWARF_DEBUG* pDebug, uint32_t SetNo, uint64_t MaxCount,
                            uint64_t* pCount, DWARF_MACRO_ENTRY** ppaEntry, DWARF_ERROR* pError);
