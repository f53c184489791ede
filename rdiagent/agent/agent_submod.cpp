/*
 * Sub-modules below the ARM core: EmbeddedICE and CP15 register views, and
 * the APC code-sequence interface for hosts that want one.
 */
#include <string.h>

#include "agent.h"

// Logs the name of the result, then hands back the same code, so each proc can wrap its return in
// it and have the outcome logged.
static int _Return(int r) {
  RDILOG_Printf("  returns %s\n", _GetErrorName(r));
  return r;
}

static const U32 _NoNames = 0;
// Both name lists of a vector point at the same static word, which holds 0.
static const void* _GetNameList(void) { return &_NoNames; }

// Bit 3 of the open type asks for the byte order, answered from the active settings: Type 0x08
// with IsBigEndian 1 gives RDIError_BigEndian, and 0 with IsBigEndian 0 gives
// RDIError_LittleEndian. Without bit 3 the open succeeds with 0.
static int _OpenByEndian(unsigned Type) {
  if (Type & 8)
    return SETTINGS_Active.IsBigEndian ? RDIError_BigEndian : RDIError_LittleEndian;
  return 0;
}

/*********************************************************************
 * EmbeddedICE
 */
static const char* _EICE_GetRegName(int Reg) {
  static const char* const as[32] = {
      "DBG_CTRL", "DBG_STAT", "VCATCH_CTRL", NULL, "DCC_STAT", "DCC_DATA", NULL, NULL,
      "WP0_AV", "WP0_AM", "WP0_DV", "WP0_DM", "WP0_CV", "WP0_CM", NULL, NULL,
      "WP1_AV", "WP1_AM", "WP1_DV", "WP1_DM", "WP1_CV", "WP1_CM"};
  if (Reg < 0 || Reg >= 32 || as[Reg] == NULL)
    return "???";
  return as[Reg];
}

// Only bit 0 names a register, and the mode picks it: Mode 4 gives 8 (WP0_AV) and Mode 10 gives 16
// (WP1_AV). Anything else gives -1, which reads, writes and names all treat as no register.
static int _EICE_ModeToRegIndex(unsigned Bit, unsigned Mode) {
  static const int a[16] = {0, 1, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
  if (Bit != 0 || Mode > 15)
    return -1;
  return a[Mode];
}

// Group names under which the descriptors below sort each watchpoint unit's six registers.
#define _W "EICE Watch 0"
#define _W1 "EICE Watch 1"
// Entry n describes mode n at bit 0, in the same order as the mode-to-register table, so its
// position and its mode agree. Each unit's control value and mask carry the composite types
// defined in _apEICETypes.
static const AGENT_REG_DESC _aEICEDesc[16] = {
    {0, 0, 32, 3, "Control", NULL, NULL, NULL},
    {0, 1, 32, 3, "Status", NULL, NULL, NULL},
    {0, 2, 32, 3, "Comms Control", NULL, NULL, NULL},
    {0, 3, 32, 3, "Comms Data", NULL, NULL, NULL},
    {0, 4, 32, 3, "Address Value", NULL, _W, NULL},
    {0, 5, 32, 3, "Address Mask", NULL, _W, NULL},
    {0, 6, 32, 3, "Data Value", NULL, _W, NULL},
    {0, 7, 32, 3, "Data Mask", NULL, _W, NULL},
    {0, 8, 32, 3, "Control Value", NULL, _W, "EICE_WatchControl"},
    {0, 9, 32, 3, "Control Mask", NULL, _W, "EICE_WatchControlMask"},
    {0, 10, 32, 3, "Address Value", NULL, _W1, NULL},
    {0, 11, 32, 3, "Address Mask", NULL, _W1, NULL},
    {0, 12, 32, 3, "Data Value", NULL, _W1, NULL},
    {0, 13, 32, 3, "Data Mask", NULL, _W1, NULL},
    {0, 14, 32, 3, "Control Value", NULL, _W1, "EICE_WatchControl"},
    {0, 15, 32, 3, "Control Mask", NULL, _W1, "EICE_WatchControlMask"},
};

// Each text defines its enumeration before the composite that uses it for bits 3:0, so a reader of
// the texts in order always knows the enumeration first.
static const char* const _apEICETypes[2] = {
    "TYPEDEF tOPCMASRW ENUM[4] DEFAULT \"Reserved\" { \"Read I Byte\" = 0, \"Write I Byte\" = 1, "
    "\"Read I Halfword\" = 2, \"Write I Halfword\" = 3, \"Read I Word\" = 4, \"Write I Word\" = 5, "
    "\"Read D Byte\" = 8, \"Write D Byte\" = 9, \"Read D Halfword\" = 10, \"Write D Halfword\" = "
    "11, \"Read D Word\" = 12, \"Write D Word\" = 13 }\n"
    "TYPEDEF EICE_WatchControl NAME \"Watchpoint Control\" CLASS \"EmbeddedICE\" COMPOSITE[32] { "
    "FIELD[8] \"Enable\" FLAG \"E\" \"e\", FIELD[7] \"Range\" FLAG \"R\" \"r\", FIELD[6] \"Chain\" "
    "FLAG \"C\" \"c\", FIELD[5] \"Extern\" FLAG \"X\" \"x\", FIELD[4] \"nTrans\" FLAG \"T\" \"t\", "
    "SEPARATOR TEXTNAME \" \", FIELD[3:0] \"Type\" tOPCMASRW }\n",
    "TYPEDEF tOPCMASRWMask ENUM[4] DEFAULT \"Reserved\" { \"\" = 0, \"nRW\" = 1, \"MAS\" = 6, \"MAS "
    "nRW\" = 7, \"nOPC\" = 8, \"nOPC nRW\" = 9, \"nOPC MAS\" = 14, \"nOPC MAS nRW\" = 15 }\n"
    "TYPEDEF EICE_WatchControlMask NAME \"Watchpoint Control Mask\" CLASS \"EmbeddedICE\" "
    "COMPOSITE[32] { SEPARATOR GUINAME \"Ignore bits:\", FIELD[8] \"Enable\" FLAG \"E\" \"e\" "
    "ACCESS \"R\", FIELD[7] \"Range\" FLAG \"R\" \"r\", FIELD[6] \"Chain\" FLAG \"C\" \"c\", "
    "FIELD[5] \"Extern\" FLAG \"X\" \"x\", FIELD[4] \"nTrans\" FLAG \"T\" \"t\", SEPARATOR "
    "TEXTNAME \" \", FIELD[3:0] \"Type\" tOPCMASRWMask }\n",
};

// A bit or mode that names no register reads as 0, and the probe is not asked.
static U32 _EICE_Read(unsigned Bit, unsigned Mode) {
  int Reg = _EICE_ModeToRegIndex(Bit, Mode);
  return Reg < 0 ? 0 : probe::TROVIKARM_ReadICEReg(Reg);
}
// 0 written (or no register to write), 1 refused by the probe.
static int _EICE_Write(unsigned Bit, unsigned Mode, U32 v) {
  // A missing register counts as written (0), so the write proc does not end the request there.
  int Reg = _EICE_ModeToRegIndex(Bit, Mode);
  if (Reg < 0)
    return 0;
  return probe::TROVIKARM_WriteICEReg(Reg, v, 0) == 0 ? 0 : 1;
}
static const char* _EICE_RegName(unsigned Bit, unsigned Mode) {
  return _EICE_GetRegName(_EICE_ModeToRegIndex(Bit, Mode));
}

/*********************************************************************
 * CP15 views
 */
typedef struct {
  // The probe's CP15 calls always pass 0 for the fourth coordinate. Access uses bit 0 for read and
  // bit 1 for write, and _FindReg tests them against the access asked for.
  U8 CRn, CRm, Op2;
  U8 Access; /* 1 read, 2 write, 3 both */
} _CP15_REG;

// The ARM920T/922T registers by mode; the ARM926EJ-S has all but TLBILOCK.
static const _CP15_REG _aCP15_92x[30] = {
    {0, 0, 0, 1},  {0, 0, 1, 1},  {1, 0, 0, 3},  {2, 0, 0, 3},  {3, 0, 0, 3},  {5, 0, 0, 3},
    {5, 0, 1, 3},  {6, 0, 0, 3},  {9, 0, 0, 3},  {9, 0, 1, 3},  {10, 0, 0, 3}, {10, 0, 1, 3},
    {7, 7, 0, 2},  {7, 5, 0, 2},  {7, 5, 1, 2},  {7, 13, 1, 2}, {7, 6, 0, 2},  {7, 6, 1, 2},
    {7, 10, 1, 2}, {7, 14, 1, 2}, {7, 10, 2, 2}, {7, 14, 2, 2}, {7, 10, 4, 2}, {7, 0, 4, 2},
    {8, 7, 0, 2},  {8, 5, 0, 2},  {8, 5, 1, 2},  {8, 6, 0, 2},  {8, 6, 1, 2},  {13, 0, 0, 3},
};
static const char* const _asCP15Names[30] = {
    "ChipID", "CacheType", "Control", "TTBR", "DACR", "DFSR", "PFSR", "FAR", "DLOCK", "ILOCK",
    "TLBDLOCK", "TLBILOCK", "Op(Invalidate I+D cache)", "Op(Invalidate I cache)",
    "Op(Invalidate I cache single entry)", "Op(Prefetch I cache line)", "Op(Invalidate D cache)",
    "Op(Invalidate D cache single entry)", "Op(Clean D cache single entry)",
    "Op(Clean and invalidate D cache single entry)", "Op(Clean D cache single index)",
    "Op(Clean and invalidate D cache single index)", "Op(Drain write buffer)",
    "Op(Wait for interrupt)", "Op(Invalidate I+D TLB)", "Op(Invalidate I TLB)",
    "Op(Invalidate I TLB entry)", "Op(Invalidate D TLB)", "Op(Invalidate D TLB entry)", "PID"};
static const char* const _asCP15Desc[30] = {
    "ID", "Type", "Control", "TTBR", "DACR", "DFSR", "PFSR", "FAR", "DLOCK", "ILOCK", "TLBDLOCK",
    "TLBILOCK", "Invalidate", "Invalidate_I", "Invalidate_I_Address", "Prefetch_I",
    "Invalidate_D", "Invalidate_D_Address", "Clean_D_Address", "CleanInvalidate_D_Address",
    "Clean_D_Index", "CleanInvalidate_D_Index", "Drain", "Wait", "Invalidate", "Invalidate_I",
    "Invalidate_I_Address", "Invalidate_D", "Invalidate_D_Address", "PID"};

// Chosen once from the part number in the CP15 ID. _VIEW_NONE means no view, and every count and
// table then comes back empty.
typedef enum { _VIEW_NONE, _VIEW_926, _VIEW_92X, _VIEW_606 } _VIEW;
// Done keeps CP15_Init from asking the probe again. aDesc and NumDesc are filled only for the 926
// and 92x views, because the 0x606 view uses its static tables.
static struct {
  int Done;
  _VIEW View;
  AGENT_REG_DESC aDesc[30];
  int NumDesc;
} _CP15;

// Modes 5 and 6 share the FSR type. The cache and TLB operations (NULL) have no data type. The
// control register's type depends on the core.
static const char* _CP15Type(int Mode, int Is926) {
  switch (Mode) {
  case 0: return "ChipID";
  case 1: return "CacheType";
  case 2: return Is926 ? "CP15Control_926EJS" : "CP15Control_922";
  case 3: return "CP15TTBR";
  case 4: return "CP15DACR";
  case 5: case 6: return "CP15FSR";
  case 7: return "CP15FAR";
  case 29: return "CP15PID";
  default: return NULL;
  }
}

// Builds the descriptors from the three parallel 30-entry tables. On the 926 mode 11 is skipped,
// so NumDesc becomes 29 and each entry after it keeps its table mode (entry 11 has mode 12). Modes
// 12 to 23 are grouped as cache operations and 24 to 28 as TLB operations.
static void _BuildDescs(int Is926) {
  _CP15.NumDesc = 0;
  for (int m = 0; m < 30; ++m) {
    if (Is926 && m == 11)
      continue;
    AGENT_REG_DESC& d = _CP15.aDesc[_CP15.NumDesc++];
    d.Bit = 0;
    d.Mode = (U32)m;
    d.Width = 32;
    d.Access = _aCP15_92x[m].Access;
    d.sName = _asCP15Desc[m];
    d.sDescription = _asCP15Names[m];
    d.sGroup = m >= 12 && m <= 23 ? "Cache operations" : m >= 24 && m <= 28 ? "TLB operations" : NULL;
    d.sDataType = _CP15Type(m, Is926);
  }
}

// Nine texts, the third holding both control typedefs, which is why CP15_GetNumDataTypes reports 9
// for these views.
static const char* const _apCP15Types[9] = {
    "TYPEDEF ChipID COMPOSITE[32] { FIELD[31:24] \"Implementor\", FIELD[23:20] \"Variant\", "
    "FIELD[19:16] \"Architecture\", FIELD[15:4] \"Part\", FIELD[3:0] \"Revision\" }\n",
    "TYPEDEF CacheType COMPOSITE[32] { FIELD[28:25] \"Ctype\", FLAG[24] \"S\", FIELD[23:12] "
    "\"Dsize\", FIELD[11:0] \"Isize\" }\n",
    "TYPEDEF CP15Control_922 COMPOSITE[32] { FLAG[31] \"iA\", FLAG[30] \"nF\", FLAG[14] \"RR\", "
    "FLAG[13] \"V\", FLAG[12] \"I\", FLAG[9] \"R\", FLAG[8] \"S\", FLAG[7] \"B\", FLAG[2] \"C\", "
    "FLAG[1] \"A\", FLAG[0] \"M\" }\n"
    "TYPEDEF CP15Control_926EJS COMPOSITE[32] { FLAG[15] \"L4\", FLAG[14] \"RR\", FLAG[13] \"V\", "
    "FLAG[12] \"I\", FLAG[9] \"R\", FLAG[8] \"S\", FLAG[7] \"B\", FLAG[2] \"C\", FLAG[1] \"A\", "
    "FLAG[0] \"M\" }\n",
    "TYPEDEF CP15TTBR COMPOSITE[32] { FIELD[31:14] \"Base\" }\n",
    "TYPEDEF CP15DACR COMPOSITE[32] { FIELD[31:0] \"Domains\" }\n",
    "TYPEDEF CP15FSR COMPOSITE[32] { FIELD[7:4] \"Domain\", FIELD[3:0] \"Status\" }\n",
    "TYPEDEF CP15FAR FIELD[31:0] \"Address\"\n",
    "TYPEDEF CP15PID COMPOSITE[32] { FIELD[31:25] \"FCSE PID\" }\n",
    "TYPEDEF CP15Reserved FIELD[31:0] \"Value\"\n",
};

/*
 * The 0x606 view: a core with a protection unit instead of an MMU, its
 * registers addressed by mode (a group) and bit (a register of it).
 */
typedef struct {
  // Mode picks a group (0 general, 1 data regions, 2 instruction regions, 3 operations) and Bit
  // picks a register within it. Reg gives the coprocessor coordinates the probe is called with.
  U8 Mode, Bit;
  _CP15_REG Reg;
  const char* sLogName;
} _CP15_REG606;
// Thirteen entries, matched by _Find606. Group 3 bit 0 is a write-only operation, with Access 2.
static const _CP15_REG606 _aCP15_606[13] = {
    {0, 0, {0, 0, 0, 1}, "IDR"},    {0, 1, {1, 0, 0, 3}, "CFGR"},   {0, 2, {5, 0, 0, 3}, "DRPR"},
    {0, 3, {5, 0, 1, 3}, "IRPR"},   {1, 0, {6, 0, 0, 3}, "DRBSR0"}, {1, 1, {6, 1, 0, 3}, "DRBSR1"},
    {1, 2, {6, 2, 0, 3}, "DRBSR2"}, {1, 3, {6, 3, 0, 3}, "DRBSR3"}, {2, 0, {6, 0, 1, 3}, "IRBSR0"},
    {2, 1, {6, 1, 1, 3}, "IRBSR1"}, {2, 2, {6, 2, 1, 3}, "IRBSR2"}, {2, 3, {6, 3, 1, 3}, "IRBSR3"},
    {3, 0, {7, 0, 4, 2}, "WFI"},
};
// The macro takes the mode before the bit but lays out the descriptor bit first, as in the
// EmbeddedICE table.
#define _D(m, b, a, n, d, g, t)                                                                    \
  { b, m, 32, a, n, d, g, t }
static const AGENT_REG_DESC _aCP15Desc606[13] = {
    _D(0, 0, 1, "ID", "Chip ID", "CP15", "ChipID"),
    _D(0, 1, 3, "Control", "Configuration register", "CP15", "Control"),
    _D(0, 2, 3, "DProtection", "Data region protection register", "CP15", NULL),
    _D(0, 3, 3, "IProtection", "Instruction region protection register", "CP15", NULL),
    _D(1, 0, 3, "DRegion0", "Data region 0 base and size register", "DRegions", "ENABLE"),
    _D(1, 1, 3, "DRegion1", "Data region 1 base and size register", "DRegions", "ENABLE"),
    _D(1, 2, 3, "DRegion2", "Data region 2 base and size register", "DRegions", "ENABLE"),
    _D(1, 3, 3, "DRegion3", "Data region 3 base and size register", "DRegions", "ENABLE"),
    _D(2, 0, 3, "IRegion0", "Instruction region 0 base and size register", "IRegions", "ENABLE"),
    _D(2, 1, 3, "IRegion1", "Instruction region 1 base and size register", "IRegions", "ENABLE"),
    _D(2, 2, 3, "IRegion2", "Instruction region 2 base and size register", "IRegions", "ENABLE"),
    _D(2, 3, 3, "IRegion3", "Instruction region 3 base and size register", "IRegions", "ENABLE"),
    _D(3, 0, 0, "Wait for Interrupt", "Wait for interrupt", "Cache operations", NULL),
};
#undef _D

// Each enumeration comes before the composite that names it: ChipID names
// Implementor and Architecture, CacheType names CacheSize, CacheAssoc and
// CacheLine; Control, ENABLE and ICECounter name none.
static const char* const _apCP15Types606[10] = {
    "TYPEDEF Implementor ENUM[8] { \"FA\" = 0x66 }\n",
    "TYPEDEF Architecture ENUM[4] { \"V4\" = 0x1 }\n",
    "TYPEDEF ChipID COMPOSITE[32] { FIELD[31:24] \"Implementor\" Implementor, FIELD[23:20] "
    "\"Variant\", FIELD[19:16] \"Architecture\" Architecture, FIELD[15:4] \"Part\", FIELD[3:0] "
    "\"Revision\" }\n",
    "TYPEDEF CacheSize ENUM[4] DEFAULT \"Reserved\" { \"None\" = 0, \"1KB\" = 1, \"2KB\" = 2, "
    "\"4KB\" = 3, \"8KB\" = 4, \"16KB\" = 5, \"32KB\" = 6, \"64KB\" = 7 }\n",
    "TYPEDEF CacheAssoc ENUM[3] DEFAULT \"Reserved\" { \"Direct mapped\" = 0, \"2-way\" = 1, "
    "\"4-way\" = 2, \"8-way\" = 3 }\n",
    "TYPEDEF CacheLine ENUM[2] { \"8 bytes\" = 0, \"16 bytes\" = 1, \"32 bytes\" = 2, \"64 "
    "bytes\" = 3 }\n",
    "TYPEDEF CacheType COMPOSITE[32] { FIELD[28:25] \"Ctype\", FLAG[24] \"S\", FIELD[21:18] "
    "\"DSize\" CacheSize, FIELD[17:15] \"DAssoc\" CacheAssoc, FIELD[13:12] \"DLine\" CacheLine, "
    "FIELD[9:6] \"ISize\" CacheSize, FIELD[5:3] \"IAssoc\" CacheAssoc, FIELD[1:0] \"ILine\" "
    "CacheLine }\n",
    "TYPEDEF Control COMPOSITE[32] { FLAG[13] \"V\", FLAG[12] \"I\", FLAG[7] \"B\", FLAG[3] "
    "\"W\", FLAG[2] \"C\", FLAG[1] \"A\", FLAG[0] \"P\" }\n",
    "TYPEDEF ENABLE COMPOSITE[32] { FIELD[31:12] \"Base\", FIELD[5:1] \"Size\", FIELD[0] "
    "\"Enable\" FLAG \"E\" \"e\" }\n",
    "TYPEDEF ICECounter FIELD[31:0] \"Count\"\n",
};

// A linear search over the thirteen entries. It returns NULL for any pair not listed, negative
// values included.
static const _CP15_REG606* _Find606(int Bit, int Mode) {
  for (const _CP15_REG606& r : _aCP15_606)
    if (r.Mode == Mode && r.Bit == Bit)
      return &r;
  return NULL;
}

// Clears Done too, so the next CP15_Init asks the probe again.
void CP15_ResetForTest(void) { memset(&_CP15, 0, sizeof(_CP15)); }

// The answer is cached. An agent that cannot connect returns 0 but leaves Done clear, so a later
// call tries again. The part number is ID bits 15:4: for Id 0x41069265, (Id >> 4) & 0xFFF is
// 0x926. A failed read, or a part not listed, keeps _VIEW_NONE as the lasting answer.
int CP15_Init(void) {
  if (_CP15.Done)
    return _CP15.View != _VIEW_NONE;
  AGENT_ConnectIfNeeded();
  if (!AGENT_IsConnected())
    return 0;
  // The answer is kept only once a probe has given one.
  _CP15.Done = 1;
  U32 Id = 0;
  if (probe::TROVIKARM_CP15_IsPresent() && probe::TROVIKARM_CP15_ReadEx(0, 0, 0, 0, &Id) == 0) {
    U32 Part = (Id >> 4) & 0xFFF;
    if (Part == 0x926) {
      _CP15.View = _VIEW_926;
      _BuildDescs(1);
    } else if (Part == 0x920 || Part == 0x922) {
      _CP15.View = _VIEW_92X;
      _BuildDescs(0);
    } else if (Part == 0x606) {
      _CP15.View = _VIEW_606;
    }
  }
  return _CP15.View != _VIEW_NONE;
}

// The 92x and 926 views report what _BuildDescs made (30 or 29). The 0x606 view reports its fixed
// table of 13.
int CP15_GetNumRegs(void) {
  switch (_CP15.View) {
  case _VIEW_926:
  case _VIEW_92X:
    return _CP15.NumDesc;
  case _VIEW_606:
    return 13;
  default:
    return 0;
  }
}
// NULL when there is no view, so the count and the table stay in step.
const AGENT_REG_DESC* CP15_GetRegDescs(void) {
  if (_CP15.View == _VIEW_606)
    return _aCP15Desc606;
  return CP15_GetNumRegs() ? _CP15.aDesc : NULL;
}
// Ten types for the 0x606 view, nine for a built view, none otherwise.
int CP15_GetNumDataTypes(void) {
  return _CP15.View == _VIEW_606 ? 10 : CP15_GetNumRegs() ? 9 : 0;
}
const char* const* CP15_GetDataTypes(void) {
  if (_CP15.View == _VIEW_606)
    return _apCP15Types606;
  return CP15_GetNumRegs() ? _apCP15Types : NULL;
}

const char* CP15_GetRegName(int Bit, int Mode) {
  if ((_CP15.View == _VIEW_926 || _CP15.View == _VIEW_92X) && Bit == 0 && Mode >= 0 && Mode < 30)
    return _asCP15Names[Mode];
  const _CP15_REG606* r = _CP15.View == _VIEW_606 ? _Find606(Bit, Mode) : NULL;
  return r ? r->sLogName : "???";
}

// The register a view names by bit and mode, when it allows the access
// (1 read, 2 write).
static const _CP15_REG* _FindReg(int Bit, int Mode, int Access) {
  const _CP15_REG* r = NULL;
  if (_CP15.View == _VIEW_606) {
    const _CP15_REG606* p = _Find606(Bit, Mode);
    r = p ? &p->Reg : NULL;
  } else if ((_CP15.View == _VIEW_926 || _CP15.View == _VIEW_92X) && Bit == 0 && Mode >= 0 &&
             Mode < 30 && !(_CP15.View == _VIEW_926 && Mode == 11)) {
    r = &_aCP15_92x[Mode];
  }
  return r && (r->Access & Access) ? r : NULL;
}

// The value is zeroed first, so a register not found, or refused by the probe, reads as 0. The
// return is 0 for a read and 1 otherwise.
int CP15_ReadReg(int Bit, int Mode, U32* pValue) {
  *pValue = 0;
  const _CP15_REG* r = _FindReg(Bit, Mode, 1);
  if (r == NULL)
    return 1;
  return probe::TROVIKARM_CP15_ReadEx(r->CRn, r->CRm, 0, r->Op2, pValue) == 0 ? 0 : 1;
}

// 1 for a register that cannot be written, as well as for a write the probe refused.
int CP15_WriteReg(int Bit, int Mode, U32 Value) {
  const _CP15_REG* r = _FindReg(Bit, Mode, 2);
  if (r == NULL)
    return 1;
  return probe::TROVIKARM_CP15_WriteEx(r->CRn, r->CRm, 0, r->Op2, Value) == 0 ? 0 : 1;
}

// The result code is dropped: a failed read shows as 0 in the register list.
static U32 _CP15_Read(unsigned Bit, unsigned Mode) {
  U32 v = 0;
  CP15_ReadReg((int)Bit, (int)Mode, &v);
  return v;
}
// As for the EmbeddedICE: a register the view does not write is left alone
// and is no refusal; only the probe refuses.
static int _CP15_Write(unsigned Bit, unsigned Mode, U32 v) {
  if (_FindReg((int)Bit, (int)Mode, 2) == NULL)
    return 0;
  return CP15_WriteReg((int)Bit, (int)Mode, v);
}
static const char* _CP15_RegName(unsigned Bit, unsigned Mode) {
  return CP15_GetRegName((int)Bit, (int)Mode);
}

/*********************************************************************
 * APC: EmbeddedICE shadow registers driven by code sequences.
 */
static struct {
  // aShadow holds the 32 EmbeddedICE register values as last read or written. ahWP holds each
  // unit's probe watchpoint handle, where 0 means none is set.
  U32 aShadow[32];
  int ahWP[2];
} _APC;

// The unit's old watchpoint is always cleared first. Its six shadow words (from 8 for unit 0, from
// 16 for unit 1) then program a new one only if bit 8 of the control value is set: shadow[12] =
// 0x108 sets one, and 0x008 leaves none. A zero handle from the probe is reported as
// unimplemented.
static int _APC_UpdateWP(int Unit) {
  if (_APC.ahWP[Unit]) {
    probe::TROVIKARM_ClrWP(_APC.ahWP[Unit]);
    _APC.ahWP[Unit] = 0;
  }
  const U32* p = &_APC.aShadow[Unit ? 16 : 8];
  if ((p[4] & 0x100) == 0)
    return 0;
  _APC.ahWP[Unit] = probe::TROVIKARM_SetWP(p[0], p[1], p[2], p[3], p[4], p[5]);
  return _APC.ahWP[Unit] ? 0 : RDIError_UnimplementedMessage;
}

// Registers 0 to 7 are read from the probe into the shadow. Higher ones return what was last
// written, or 0 before any write.
static int _APC_ReadICEShadow(U32 Num, U32* pValue) {
  if (Num > 31)
    return RDIError_UnimplementedMessage;
  if (Num < 8)
    _APC.aShadow[Num] = probe::TROVIKARM_ReadICEReg((int)Num);
  *pValue = _APC.aShadow[Num];
  return 0;
}

// Every write lands in the shadow. Only the control value or mask of a unit (12/13, 20/21)
// reprograms its watchpoint, so the address and data words must be written before the control
// value.
static int _APC_WriteICEShadow(U32 Num, const U32* pValue) {
  if (Num > 31)
    return RDIError_UnimplementedMessage;
  _APC.aShadow[Num] = *pValue;
  if (Num == 12 || Num == 13)
    return _APC_UpdateWP(0);
  if (Num == 20 || Num == 21)
    return _APC_UpdateWP(1);
  return 0;
}

/* Code sequences that act on the probe: a read of a core's own EmbeddedICE
 * register (the shadow is refreshed from it), and a write of a unit's
 * control (it programs the unit's watchpoint). */
static int _APC_NeedsProbe(U32 Num, int Write) {
  // Matches what _APC_ReadICEShadow and _APC_WriteICEShadow actually send to the probe. Every
  // other access touches only the shadow.
  if (Write)
    return Num == 12 || Num == 13 || Num == 20 || Num == 21;
  return Num < 8;
}

// Only kind 4 is served. The register number keeps its low five bits (0x25 becomes 5). When both a
// write and a read are flagged, only the write is done.
static int _APC_DoCodeSequence(const APC_CODE_SEQUENCE* p) {
  if (p == NULL)
    return RDIError_UnimplementedMessage;
  if (p->Kind != 4)
    return RDIError_BadCPUStateSetting;
  if (p->pRegNum == NULL)
    return RDIError_UnimplementedMessage;
  U32 Num = *p->pRegNum & 0x1F;
  int Write = p->pWriteValue && p->WriteFlag;
  if (!Write && !(p->pReadValue && p->ReadFlag))
    return RDIError_UnimplementedMessage;
  // Refused whole, the shadow unchanged, while the probe is closed.
  if (int r = AGENT_RefuseWithoutProbe(_APC_NeedsProbe(Num, Write)))
    return r;
  return Write ? _APC_WriteICEShadow(Num, p->pWriteValue) : _APC_ReadICEShadow(Num, p->pReadValue);
}

// FirstInfo answers 0, which reports code sequences as supported. FirstInfo + 1 carries the
// sequence itself in pA. Every other code is unimplemented.
static int _APC_InfoProc(RDI_ModuleHandle h, unsigned Code, U32* pA, U32* pB) {
  if (Code == RDIInfo_CodeSequence_FirstInfo)
    return 0;
  if (Code == RDIInfo_CodeSequence_FirstInfo + 1)
    return _APC_DoCodeSequence((const APC_CODE_SEQUENCE*)(void*)pA);
  return RDIError_UnimplementedMessage;
}

/*********************************************************************
 * The procs the sub-modules share: a sub-module brings its name and, for a
 * register view, how one register is read, written and named.
 */
typedef struct {
  const char* sName;
  U32 (*pfRead)(unsigned Bit, unsigned Mode);
  int (*pfWrite)(unsigned Bit, unsigned Mode, U32 v); // non-zero: refused by the probe
  const char* (*pfRegName)(unsigned Bit, unsigned Mode);
  // Twin selects the vector without register access, which _InfoProc hands out for
  // RDIInfo_AllowedWhilstExecuting.
  const AGENT_PROC_VECTOR* (*pfGetVector)(int Twin);
  // The self-describing view: registers and the data types they use.
  U32 (*pfNumRegs)(void);
  const AGENT_REG_DESC* (*pfRegDescs)(void);
  U32 (*pfNumTypes)(void);
  const char* const* (*pfTypes)(void);
} _SUBMOD;
// The EmbeddedICE has fixed counts: 16 registers and 2 type texts.
static const _SUBMOD _EICEMod = {
    "EICE", _EICE_Read, _EICE_Write, _EICE_RegName, EICE_GetVector,
    [] { return 16u; }, [] { return _aEICEDesc; }, [] { return 2u; },
    [] { return (const char* const*)_apEICETypes; }};
// The CP15 counts and tables depend on what CP15_Init found, and are empty until a view is chosen.
static const _SUBMOD _CP15Mod = {"CP15",           _CP15_Read,
                                 _CP15_Write,      _CP15_RegName,
                                 CP15_GetVector,   [] { return (U32)CP15_GetNumRegs(); },
                                 CP15_GetRegDescs, [] { return (U32)CP15_GetNumDataTypes(); },
                                 CP15_GetDataTypes};
// Only the name is used: the APC vector's procs read sName and nothing else, and its info proc is
// its own.
static const _SUBMOD _APCMod = {"APC", NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL};

// Each answer is written only through a pointer the host gave. Vectors and descriptor tables are
// returned by storing a pointer into the word pA or pB points at.
template <const _SUBMOD& M> static int _InfoProc(RDI_ModuleHandle, unsigned Code, U32* pA, U32* pB) {
  switch (Code) {
  case RDIInfo_Target:
    if (pA)
      *pA = 0x80000;
    return 0;
  case RDIInfo_AllowedWhilstExecuting:
    if (pA)
      *(const AGENT_PROC_VECTOR**)(void*)pA = M.pfGetVector(1);
    return 0;
  case RDIInfo_SelfDescribingModules_FirstInfo:
    if (pA)
      *pA = M.pfNumRegs();
    if (pB)
      *(const AGENT_REG_DESC**)(void*)pB = M.pfRegDescs();
    return 0;
  case RDIInfo_RequestDataTypes:
    if (pA)
      *pA = M.pfNumTypes();
    if (pB)
      *(const char* const**)(void*)pB = M.pfTypes();
    return 0;
  default: return RDIError_UnimplementedMessage;
  }
}

// Opening and closing the agent only log, and always succeed.
template <const _SUBMOD& M>
static int _OpenAgentProc(RDI_ModuleHandle*, unsigned Type, void*, const HOST_OS_INTERFACE*, void*) {
  RDILOG_Printf("_%s_OpenAgentProc(Type = 0x%.2X)", M.sName, Type);
  return _Return(0);
}
template <const _SUBMOD& M> static int _CloseAgentProc(RDI_ModuleHandle) {
  RDILOG_Printf("_%s_CloseAgentProc()", M.sName);
  return _Return(0);
}
// Opening a module answers the byte-order question when bit 3 of Type asks it.
template <const _SUBMOD& M>
static int _OpenProc(RDI_ModuleHandle h, unsigned Type, void*, const HOST_OS_INTERFACE*, void*) {
  RDILOG_Printf("_%s_OpenProc(h = %s, Type = 0x%.2X)", M.sName, _GetHandleName(h), Type);
  return _Return(_OpenByEndian(Type));
}
template <const _SUBMOD& M> static int _CloseProc(RDI_ModuleHandle h) {
  RDILOG_Printf("_%s_CloseProc(h = %s)", M.sName, _GetHandleName(h));
  return _Return(0);
}
// Each set bit of Mask is read in rising order into the next slot: Mask 0x5 fills pa[0] with bit 0
// and pa[1] with bit 2. For the EmbeddedICE every bit but 0 reads as 0.
template <const _SUBMOD& M>
static int _CPUReadProc(RDI_ModuleHandle h, unsigned Mode, U32 Mask, U32* pa) {
  RDILOG_Printf("_%s_CPUReadProc(h = %s, Mode = 0x%.2X, Mask = 0x%.5X)", M.sName,
                _GetHandleName(h), Mode, Mask);
  // A register view reads and writes the probe, whatever the register.
  if (int r = AGENT_RefuseWithoutProbe(1))
    return _Return(r);
  if (pa == NULL)
    return _Return(0);
  int Slot = 0;
  for (unsigned Bit = 0; Bit < 32; ++Bit) {
    if ((Mask & (1u << Bit)) == 0)
      continue;
    U32 v = M.pfRead(Bit, Mode);
    pa[Slot++] = v;
    RDILOG_Printf("  %s=0x%.8X", M.pfRegName(Bit, Mode), v);
  }
  return _Return(0);
}
// Values are taken from pa in the same packed order as the read. A register the view cannot write
// is skipped without error.
template <const _SUBMOD& M>
static int _CPUWriteProc(RDI_ModuleHandle h, unsigned Mode, U32 Mask, const U32* pa) {
  RDILOG_Printf("_%s_CPUWriteProc(h = %s, Mode = 0x%.2X, Mask = 0x%.5X)", M.sName,
                _GetHandleName(h), Mode, Mask);
  if (int r = AGENT_RefuseWithoutProbe(1))
    return _Return(r);
  if (pa == NULL)
    return _Return(0);
  int Slot = 0;
  for (unsigned Bit = 0; Bit < 32; ++Bit) {
    if ((Mask & (1u << Bit)) == 0)
      continue;
    U32 v = pa[Slot++];
    int Refused = M.pfWrite(Bit, Mode, v);
    RDILOG_Printf("  %s=0x%.8X", M.pfRegName(Bit, Mode), v);
    // A register the probe refused is no register written: the request
    // ends there, the registers before it written, as for the core.
    if (Refused)
      return _Return(RDIError_Error);
  }
  return _Return(0);
}

/*********************************************************************
 * Vectors
 */
// Every slot is an entry of the library, under AGENT_Entry.
template <const _SUBMOD& MOD> static AGENT_PROC_VECTOR _MakeVector(const char* sType, int Full) {
  // Full 0 leaves the CPU read and write slots zero, so the twin vector offers no register access.
  AGENT_PROC_VECTOR v;
  memset(&v, 0, sizeof(v));
  UTIL_CopyString(v.acRDIType, sType, sizeof(v.acRDIType));
  v.pfOpenAgent = AGENT_ENTRY(_OpenAgentProc<MOD>);
  v.pfCloseAgent = AGENT_ENTRY(_CloseAgentProc<MOD>);
  v.pfOpen = AGENT_ENTRY(_OpenProc<MOD>);
  v.pfClose = AGENT_ENTRY(_CloseProc<MOD>);
  if (Full) {
    v.pfCPURead = AGENT_ENTRY(_CPUReadProc<MOD>);
    v.pfCPUWrite = AGENT_ENTRY(_CPUWriteProc<MOD>);
  }
  v.pfInfo = AGENT_ENTRY(_InfoProc<MOD>);
  v.pfDriverNames = AGENT_ENTRY(_GetNameList);
  v.pfCPUNames = AGENT_ENTRY(_GetNameList);
  v.pfErrMess = AGENT_ENTRY(TROVIK_ErrMessProc);
  return v;
}
// Index 0 is the full vector and index 1 the twin without register access, as the GetVector
// functions pick them.
static const AGENT_PROC_VECTOR _aEICE[2] = {_MakeVector<_EICEMod>("EICE", 1),
                                            _MakeVector<_EICEMod>("EICE", 0)};
static const AGENT_PROC_VECTOR _aCP15[2] = {_MakeVector<_CP15Mod>("CP15", 1),
                                            _MakeVector<_CP15Mod>("CP15", 0)};
// The APC vector has its own type name and info proc, and leaves the register, name-list and
// error-message slots zero.
static AGENT_PROC_VECTOR _MakeAPC(void) {
  AGENT_PROC_VECTOR v;
  memset(&v, 0, sizeof(v));
  UTIL_CopyString(v.acRDIType, "RDIMSVR", sizeof(v.acRDIType));
  v.pfOpenAgent = AGENT_ENTRY(_OpenAgentProc<_APCMod>);
  v.pfCloseAgent = AGENT_ENTRY(_CloseAgentProc<_APCMod>);
  v.pfOpen = AGENT_ENTRY(_OpenProc<_APCMod>);
  v.pfClose = AGENT_ENTRY(_CloseProc<_APCMod>);
  v.pfInfo = AGENT_ENTRY(_APC_InfoProc);
  return v;
}
// Built once, at static initialisation.
static const AGENT_PROC_VECTOR _APCVector = _MakeAPC();

// Any non-zero Twin gives the vector without register access.
const AGENT_PROC_VECTOR* EICE_GetVector(int Twin) { return &_aEICE[Twin ? 1 : 0]; }
const AGENT_PROC_VECTOR* CP15_GetVector(int Twin) { return &_aCP15[Twin ? 1 : 0]; }
const AGENT_PROC_VECTOR* APC_GetVector(void) { return &_APCVector; }
