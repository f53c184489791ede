// Merix RTOS awareness: presents the tasks of a halted Merix target as GDB
// threads and recovers the registers of suspended tasks from the context that
// the kernel saved on each task's stack.
//
// Everything that touches the target, the heap or the user goes through the
// host's table; the plug-in holds no thread or lock of its own because the
// host calls it from one thread. Target memory is treated as untrusted: a
// halted kernel may be half-way through changing its lists, and a crashed
// one may have overwritten them.

#include "RTOS.h"

#include <stdio.h>
#include <string.h>

// Result codes of the walk and the frame reader (the host's own codes are
// passed through unchanged where a single read fails).
#define RTOS_ERR_READ -1
#define RTOS_ERR_ALLOC -2
#define RTOS_ERR_TASK_NOT_FOUND -2
#define RTOS_ERR_READ_SP -3
#define RTOS_ERR_SP_NULL -4
#define RTOS_ERR_READ_FRAME -5

// The list starts with room for this many threads and grows by as many.
#define THREAD_LIST_GROWTH 10
// A list walked in target memory can be endless when the kernel was caught
// mid-update or its memory was overwritten; Cortex-M systems run far fewer.
#define MERIX_MAX_TASKS 1024
// Larger stack sizes than this come from corrupted control blocks, and
// scanning them would hold the host for minutes over a probe.
#define MERIX_MAX_STACK_SIZE (16u * 1024u * 1024u)
// Merix fills every stack with this pattern when it creates the task.
#define MERIX_STACK_FILL 0xCDCDCDCDu
// Stack scan reads this much at a time, into a local buffer.
#define STACK_CHUNK_SIZE 256u
// Task names are read through a local buffer of this size; longer names
// (no NUL within it) are refused.
#define TASK_NAME_BUF_SIZE 256u
// Name reads stay within 1 KiB address blocks because the debug port's
// address auto-increment is only guaranteed inside such a block.
#define NAME_CHUNK_SIZE 32u
#define NAME_BLOCK_SIZE 1024u

// Saved context: R4-R11 and the exception-return value, below the frame the
// core stacked on exception entry (with S16-S31 in between and S0-S15/FPSCR
// above it when the task used the FPU).
#define FRAME_SIZE_BASIC 72
#define FRAME_SIZE_FPU 208
#define FRAME_OFF_EXC_RETURN 36
#define EXC_RETURN_BASIC_FRAME (1u << 4) // Clear: the core stacked FPU registers
#define XPSR_STACK_ALIGNED (1u << 9)     // Set: the core padded the stack by 4 bytes
// Switched out inside OS_Switch, the task had pushed 8 more bytes before its
// context was saved.
#define OS_SWITCH_STACK_EXTRA 8

// Register numbers of the host.
#define REG_R3 3
#define REG_LR 14
#define REG_PC 15
#define REG_XPSR 16
#define REG_S0 24
#define REG_S31 55
#define REG_D0 56
#define REG_D15 71
#define NUM_CORE_REGS 17
// R0-R3 in the saved frame hold the scheduler's scratch values, not the
// task's, so they are shown as this marker.
#define SCRATCH_REG_VALUE 0xDEADBEEFu

// Slot offsets in a frame layout with a special meaning.
#define SLOT_NONE -1
#define SLOT_SP -2

// Hex text of one register: 8 digits, 16 for a D register, plus the NUL.
#define HEX_REG_SIZE 9
#define HEX_DREG_SIZE 17

typedef struct {
  uint32_t Id;          // Task control block's address; 1 for the pseudo-thread
  uint32_t StackSize;   // Bytes
  uint32_t StackUnused; // Bytes still holding the fill pattern, counted from the base
  uint8_t Prio;
  char* sName;        // Host memory
  const char* sState; // Constant text
} RTOS_THREAD_ENTRY;

static_assert(sizeof(RTOS_THREAD_ENTRY) == 16 + 2 * sizeof(void*),
              "24 bytes on a 32-bit build, as the allocation message shows");

typedef struct {
  int16_t Offset; // Byte offset in the frame, or SLOT_NONE / SLOT_SP
  uint16_t NumBits;
} RTOS_REG_SLOT;

typedef struct RTOS_FRAME_LAYOUT RTOS_FRAME_LAYOUT;
struct RTOS_FRAME_LAYOUT {
  uint8_t FrameSize; // Bytes
  int8_t Growth;     // -1: the stack grows down
  uint16_t NumRegs;  // Core registers, R0 to xPSR
  uint32_t (*pfCalcSP)(uint32_t SavedSP, const uint8_t* pFrame, const RTOS_FRAME_LAYOUT* pLayout);
  const RTOS_REG_SLOT* paSlot;
  uint16_t NumSlots; // Rows of paSlot
};

typedef struct {
  uint32_t GlobalCurrentTask; // In OS_Global
  uint32_t GlobalTaskList;
  uint32_t TcbNext; // In a task control block
  uint32_t TcbSP;
  uint32_t TcbState;
  uint32_t TcbPrio;
  uint32_t TcbName;
  uint32_t TcbStackSize;
  uint32_t TcbStackBase;
} MERIX_LAYOUT;

typedef struct {
  const RTOS_HOST_API* pAPI;
  RTOS_THREAD_ENTRY* paThread;
  uint32_t Capacity;
  uint32_t NumThreads;
  uint32_t CurrentId;
  uint8_t abFrame[FRAME_SIZE_FPU]; // Saved context of task FrameId
  const RTOS_FRAME_LAYOUT* pFrameLayout;
  uint32_t TaskSP;  // Stack pointer of task FrameId after its context
  uint32_t FrameId; // 0: abFrame holds nothing
  MERIX_LAYOUT Layout;
} PLUGIN_STATE;

static PLUGIN_STATE _State;

enum { SYM_OS_GLOBAL, SYM_OS_SWITCH, SYM_OS_SWITCH_END };
static RTOS_SYMBOL_ENTRY _aSymbol[] = {
    {"OS_Global", 0, 0},
    {"OS_Switch", 1, 0},
    {"OS_Switch_End", 1, 0},
    {NULL, 0, 0},
};

static const uint32_t _aSupportedCore[] = {0x010000FFu, 0x030000FFu, 0x060000FFu, 0x0E0000FFu,
                                           0x0E0100FFu};

static uint32_t _CalcTaskSP(uint32_t SavedSP, const uint8_t* pFrame,
                            const RTOS_FRAME_LAYOUT* pLayout);

// clang-format off
static const RTOS_REG_SLOT _aSlotBasic[NUM_CORE_REGS] = {
  {40, 32}, {44, 32}, {48, 32}, {52, 32},                                   // R0-R3
  {4, 32}, {8, 32}, {12, 32}, {16, 32}, {20, 32}, {24, 32}, {28, 32}, {32, 32}, // R4-R11
  {56, 32}, {SLOT_SP, 32}, {60, 32}, {64, 32}, {68, 32},                    // R12 SP LR PC xPSR
};

static const RTOS_REG_SLOT _aSlotFPU[REG_S31 + 1] = {
  {104, 32}, {108, 32}, {112, 32}, {116, 32},                               // R0-R3
  {4, 32}, {8, 32}, {12, 32}, {16, 32}, {20, 32}, {24, 32}, {28, 32}, {32, 32}, // R4-R11
  {120, 32}, {SLOT_SP, 32}, {124, 32}, {128, 32}, {132, 32},                // R12 SP LR PC xPSR
  {SLOT_NONE, 32}, {SLOT_NONE, 32}, {SLOT_NONE, 32},                        // 17-19
  {SLOT_NONE, 32}, {SLOT_NONE, 32}, {SLOT_NONE, 32}, {200, 32},             // 20-22, FPSCR
  {136, 32}, {140, 32}, {144, 32}, {148, 32}, {152, 32}, {156, 32}, {160, 32}, {164, 32}, // S0-S7
  {168, 32}, {172, 32}, {176, 32}, {180, 32}, {184, 32}, {188, 32}, {192, 32}, {196, 32}, // S8-S15
  {40, 32}, {44, 32}, {48, 32}, {52, 32}, {56, 32}, {60, 32}, {64, 32}, {68, 32},         // S16-S23
  {72, 32}, {76, 32}, {80, 32}, {84, 32}, {88, 32}, {92, 32}, {96, 32}, {100, 32},        // S24-S31
};
// clang-format on

static const RTOS_FRAME_LAYOUT _FrameBasic = {.FrameSize = FRAME_SIZE_BASIC,
                                              .Growth = -1,
                                              .NumRegs = NUM_CORE_REGS,
                                              .pfCalcSP = _CalcTaskSP,
                                              .paSlot = _aSlotBasic,
                                              .NumSlots = NUM_CORE_REGS};
static const RTOS_FRAME_LAYOUT _FrameFPU = {.FrameSize = FRAME_SIZE_FPU,
                                            .Growth = -1,
                                            .NumRegs = NUM_CORE_REGS,
                                            .pfCalcSP = _CalcTaskSP,
                                            .paSlot = _aSlotFPU,
                                            .NumSlots = REG_S31 + 1};

static const char _sRunning[] = "Running";
static const char _sSuspended[] = "Suspended";
static const char _sWaiting[] = "Waiting";
static const char _sUnknown[] = "Unknown";
static const char _sPseudoThreadName[] = "Current Execution";
static const char _sNoName[] = "No Name";
#define PSEUDO_THREAD_ID 1u

/*********************************************************************
 *       Helpers
 */

static uint32_t _SwapU32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

static uint32_t _FrameU32(uint32_t Offset) {
  return _State.pAPI->pfLoad32TE(&_State.abFrame[Offset]);
}

static uint32_t _CalcTaskSP(uint32_t SavedSP, const uint8_t* pFrame,
                            const RTOS_FRAME_LAYOUT* pLayout) {
  uint32_t SP = SavedSP + pLayout->FrameSize;
  uint32_t xPSR = _State.pAPI->pfLoad32TE(pFrame + pLayout->paSlot[REG_XPSR].Offset);
  if (xPSR & XPSR_STACK_ALIGNED) {
    SP += 4;
  }
  return SP;
}

static void _FreeThreadList(void) {
  const RTOS_HOST_API* pAPI = _State.pAPI;
  if (_State.paThread != NULL) {
    for (uint32_t i = 0; i < _State.Capacity; i++) {
      if (_State.paThread[i].sName != NULL) {
        pAPI->pfFree(_State.paThread[i].sName);
      }
    }
    pAPI->pfFree(_State.paThread);
  }
  _State.paThread = NULL;
  _State.Capacity = 0;
  _State.NumThreads = 0;
  _State.FrameId = 0;
}

// Makes room for one more entry; the new entries are zeroed.
static int _GrowThreadList(void) {
  const RTOS_HOST_API* pAPI = _State.pAPI;
  uint32_t NewCapacity = _State.Capacity + THREAD_LIST_GROWTH;
  unsigned NumBytes = (unsigned)(NewCapacity * sizeof(RTOS_THREAD_ENTRY));
  RTOS_THREAD_ENTRY* paNew = (RTOS_THREAD_ENTRY*)pAPI->pfAlloc(NumBytes);
  if (paNew == NULL) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Failed to allocate %d bytes for thread list\n",
                      (int)NumBytes);
    return RTOS_ERR_ALLOC;
  }
  memset(paNew, 0, NumBytes);
  if (_State.paThread != NULL) {
    memcpy(paNew, _State.paThread, _State.Capacity * sizeof(RTOS_THREAD_ENTRY));
    pAPI->pfFree(_State.paThread);
  }
  _State.paThread = paNew;
  _State.Capacity = NewCapacity;
  return 0;
}

static int _CopyName(RTOS_THREAD_ENTRY* pEntry, const char* sName) {
  const RTOS_HOST_API* pAPI = _State.pAPI;
  size_t NumBytes = strlen(sName) + 1;
  char* s = (char*)pAPI->pfAlloc((unsigned)NumBytes);
  if (s == NULL) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Failed to allocate %d bytes for task name\n",
                      (int)NumBytes);
    return RTOS_ERR_ALLOC;
  }
  memcpy(s, sName, NumBytes);
  pEntry->sName = s;
  return 0;
}

// Reads a NUL-terminated name into acName (TASK_NAME_BUF_SIZE bytes).
static int _ReadTaskName(uint32_t Addr, char* acName) {
  const RTOS_HOST_API* pAPI = _State.pAPI;
  uint32_t NumRead = 0;
  while (NumRead < TASK_NAME_BUF_SIZE) {
    uint32_t Chunk = NAME_CHUNK_SIZE;
    uint32_t ToBlockEnd = NAME_BLOCK_SIZE - (Addr & (NAME_BLOCK_SIZE - 1));
    if (Chunk > ToBlockEnd) {
      Chunk = ToBlockEnd;
    }
    if (Chunk > TASK_NAME_BUF_SIZE - NumRead) {
      Chunk = TASK_NAME_BUF_SIZE - NumRead;
    }
    int r = pAPI->pfReadMem(Addr, acName + NumRead, Chunk);
    if (r <= 0 || (uint32_t)r > Chunk) {
      return -1;
    }
    if (memchr(acName + NumRead, 0, (size_t)r) != NULL) {
      return 0;
    }
    NumRead += (uint32_t)r;
    if (Addr > UINT32_MAX - (uint32_t)r) { // The name would run past the address space
      return -1;
    }
    Addr += (uint32_t)r;
  }
  return -1;
}

// Counts the bytes at the stack base that still hold the fill pattern. Reads
// only as far as the first used word, a chunk at a time, so neither a huge
// size nor a large stack costs host memory.
static int _CountUnusedStack(uint32_t Base, uint32_t Size, uint32_t* pUnused) {
  const RTOS_HOST_API* pAPI = _State.pAPI;
  uint8_t abChunk[STACK_CHUNK_SIZE];
  uint32_t NumBytes = Size & ~3u; // Whole words only
  uint32_t Off = 0;
  while (Off < NumBytes) {
    uint32_t Chunk = NumBytes - Off;
    if (Chunk > STACK_CHUNK_SIZE) {
      Chunk = STACK_CHUNK_SIZE;
    }
    int r = pAPI->pfReadMem(Base + Off, (char*)abChunk, Chunk);
    if (r < 0 || (uint32_t)r != Chunk) {
      return RTOS_ERR_READ;
    }
    for (uint32_t i = 0; i < Chunk; i += 4) {
      if (pAPI->pfLoad32TE(&abChunk[i]) != MERIX_STACK_FILL) {
        *pUnused = Off + i;
        return 0;
      }
    }
    Off += Chunk;
  }
  *pUnused = Off;
  return 0;
}

static bool _IsListed(uint32_t Id, uint32_t First, uint32_t Count) {
  for (uint32_t i = First; i < Count; i++) {
    if (_State.paThread[i].Id == Id) {
      return true;
    }
  }
  return false;
}

// Fills one entry from the task control block at its id. Returns the next
// task's address through pNext.
static int _ReadTask(RTOS_THREAD_ENTRY* pEntry, uint32_t CurrentTask, uint32_t* pNext) {
  const RTOS_HOST_API* pAPI = _State.pAPI;
  const MERIX_LAYOUT* pL = &_State.Layout;
  uint32_t Task = pEntry->Id;
  char acName[TASK_NAME_BUF_SIZE];
  uint32_t NameAddr;
  int r;

  r = pAPI->pfReadU32(Task + pL->TcbName, &NameAddr);
  if (r == 0) {
    if (NameAddr == 0) { // Created without a name
      acName[0] = '\0';
    } else {
      r = _ReadTaskName(NameAddr, acName);
    }
  }
  if (r != 0) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Failed to read task name.");
    return r;
  }
  r = _CopyName(pEntry, acName[0] != '\0' ? acName : _sNoName);
  if (r != 0) {
    return r;
  }

  if (Task == CurrentTask) {
    pEntry->sState = _sRunning;
  } else {
    uint8_t State;
    r = pAPI->pfReadU8(Task + pL->TcbState, &State);
    if (r != 0) {
      pAPI->pfErrorOutf("RTOS_UpdateThreads(): Failed to read task state");
      return r;
    }
    if (State & 0x03) {
      pEntry->sState = _sSuspended;
    } else if (State & 0xF8) {
      pEntry->sState = _sWaiting;
    } else {
      pEntry->sState = _sUnknown;
    }
  }

  r = pAPI->pfReadU8(Task + pL->TcbPrio, &pEntry->Prio);
  if (r != 0) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Error reading thread priority.");
    return r;
  }

  uint32_t StackSize;
  uint32_t StackBase;
  r = pAPI->pfReadU32(Task + pL->TcbStackSize, &StackSize);
  if (r != 0) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Failed to read task stack size");
    return r;
  }
  r = pAPI->pfReadU32(Task + pL->TcbStackBase, &StackBase);
  if (r != 0) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Error reading thread stack bottom pointer.");
    return r;
  }
  if (StackSize > MERIX_MAX_STACK_SIZE ||
      (StackSize != 0 && StackBase > UINT32_MAX - (StackSize - 1))) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Invalid task stack: %u bytes at 0x%.8X.\n", StackSize,
                      StackBase);
    return RTOS_ERR_READ;
  }
  pEntry->StackSize = StackSize;
  r = _CountUnusedStack(StackBase, StackSize, &pEntry->StackUnused);
  if (r != 0) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Error reading task stack.");
    return r;
  }

  r = pAPI->pfReadU32(Task + pL->TcbNext, pNext);
  if (r != 0) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Could not read 0x%.8X", Task);
    return r;
  }
  return 0;
}

static int _WalkTaskList(void) {
  const RTOS_HOST_API* pAPI = _State.pAPI;
  uint32_t OSGlobal = _aSymbol[SYM_OS_GLOBAL].Address;
  uint32_t CurrentTask;
  uint32_t Task;
  uint32_t n = 0;
  int r;

  if (OSGlobal == 0) { // Reading from address 0 would walk the vector table
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Symbol OS_Global not found\n");
    return RTOS_ERR_READ;
  }
  r = _GrowThreadList();
  if (r != 0) {
    return r;
  }
  if (pAPI->pfReadU32(OSGlobal + _State.Layout.GlobalCurrentTask, &CurrentTask) != 0) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Failed to read memory to determine active task\n");
    return RTOS_ERR_READ;
  }
  if (CurrentTask == 0) { // Kernel not started yet
    RTOS_THREAD_ENTRY* p = &_State.paThread[0];
    p->Id = PSEUDO_THREAD_ID;
    p->sState = _sRunning;
    r = _CopyName(p, _sPseudoThreadName);
    if (r != 0) {
      return r;
    }
    _State.CurrentId = PSEUDO_THREAD_ID;
    n = 1;
  } else {
    _State.CurrentId = CurrentTask;
  }
  uint32_t FirstTask = n;

  r = pAPI->pfReadU32(OSGlobal + _State.Layout.GlobalTaskList, &Task);
  if (r != 0) {
    pAPI->pfErrorOutf("RTOS_UpdateThreads(): Failed to read task list\n");
    return r;
  }
  while (Task != 0) {
    if (n - FirstTask >= MERIX_MAX_TASKS) {
      pAPI->pfErrorOutf("RTOS_UpdateThreads(): Task list longer than %d tasks\n", MERIX_MAX_TASKS);
      return RTOS_ERR_READ;
    }
    if (_IsListed(Task, FirstTask, n)) {
      pAPI->pfErrorOutf("RTOS_UpdateThreads(): Task list loops back to 0x%.8X\n", Task);
      return RTOS_ERR_READ;
    }
    if (n == _State.Capacity) {
      r = _GrowThreadList();
      if (r != 0) {
        return r;
      }
    }
    RTOS_THREAD_ENTRY* p = &_State.paThread[n];
    p->Id = Task;
    r = _ReadTask(p, CurrentTask, &Task);
    if (r != 0) {
      return r;
    }
    n++;
  }
  _State.NumThreads = n;
  return 0;
}

static const RTOS_THREAD_ENTRY* _FindThread(uint32_t Id) {
  for (uint32_t i = 0; i < _State.NumThreads; i++) {
    if (_State.paThread[i].Id == Id) {
      return &_State.paThread[i];
    }
  }
  return NULL;
}

// Loads the saved context of a task into the frame buffer.
static int _ReadTaskStack(uint32_t Id) {
  const RTOS_HOST_API* pAPI = _State.pAPI;
  uint32_t SavedSP;

  _State.FrameId = 0;
  if (_FindThread(Id) == NULL) {
    pAPI->pfErrorOutf("_ReadTaskStack(): Task not found");
    return RTOS_ERR_TASK_NOT_FOUND;
  }
  if (pAPI->pfReadU32(Id + _State.Layout.TcbSP, &SavedSP) != 0) {
    pAPI->pfErrorOutf("_ReadTaskStack(): Failed to read stack frame");
    return RTOS_ERR_READ_SP;
  }
  if (SavedSP == 0) {
    pAPI->pfErrorOutf("_ReadTaskStack(): Task-SP == NULL");
    return RTOS_ERR_SP_NULL;
  }
  // A partly read frame would mix this task's registers with the last one's.
  const RTOS_FRAME_LAYOUT* pLayout = &_FrameBasic;
  if (pAPI->pfReadMem(SavedSP, (char*)_State.abFrame, FRAME_SIZE_BASIC) != FRAME_SIZE_BASIC) {
    pAPI->pfErrorOutf("_ReadTaskStack(): Failed to read task stack frame");
    return RTOS_ERR_READ_FRAME;
  }
  if ((_FrameU32(FRAME_OFF_EXC_RETURN) & EXC_RETURN_BASIC_FRAME) == 0) {
    pLayout = &_FrameFPU;
    if (pAPI->pfReadMem(SavedSP, (char*)_State.abFrame, FRAME_SIZE_FPU) != FRAME_SIZE_FPU) {
      pAPI->pfErrorOutf("_ReadTaskStack(): Failed to read task stack frame");
      return RTOS_ERR_READ_FRAME;
    }
  }
  _State.pFrameLayout = pLayout;
  _State.TaskSP = pLayout->pfCalcSP(SavedSP, _State.abFrame, pLayout);

  uint32_t SwitchStart = _aSymbol[SYM_OS_SWITCH].Address;
  uint32_t SwitchEnd = _aSymbol[SYM_OS_SWITCH_END].Address;
  if (SwitchStart != 0 && SwitchEnd != 0) {
    uint32_t OffPC = (uint32_t)pLayout->paSlot[REG_PC].Offset;
    uint32_t OffLR = (uint32_t)pLayout->paSlot[REG_LR].Offset;
    uint32_t PC = _FrameU32(OffPC);
    if (PC >= SwitchStart && PC <= SwitchEnd) {
      // The task will resume where OS_Switch returns to.
      _State.TaskSP += OS_SWITCH_STACK_EXTRA;
      memcpy(&_State.abFrame[OffPC], &_State.abFrame[OffLR], 4);
    }
  }
  _State.FrameId = Id;
  return 0;
}

// Value of one register of the frame in the buffer, by host register number.
static int _GetSlotValue(const RTOS_FRAME_LAYOUT* pLayout, uint32_t RegIndex, uint32_t* pValue) {
  if (RegIndex >= pLayout->NumSlots) {
    return -1;
  }
  int Off = pLayout->paSlot[RegIndex].Offset;
  if (Off == SLOT_SP) {
    *pValue = _State.TaskSP;
    return 0;
  }
  if (Off < 0 || Off + 4 > pLayout->FrameSize) {
    return -1;
  }
  *pValue = _FrameU32((uint32_t)Off);
  return 0;
}

static int _NotSupported(void) {
  return -1;
}

/*********************************************************************
 *       Exports
 */

extern "C" {

RTOS_API int RTOS_GetVersion(void) {
  return RTOS_PLUGIN_VERSION;
}

RTOS_API int RTOS_Init(const RTOS_HOST_API* pAPI, uint32_t Core) {
  bool Supported = false;
  for (uint32_t c : _aSupportedCore) {
    Supported = Supported || (c == Core);
  }
  if (!Supported) {
    return 0;
  }
  // Every slot the plug-in calls must be there; refusing now beats a crash
  // at the first halt.
  if (pAPI == NULL || pAPI->pfFree == NULL || pAPI->pfAlloc == NULL || pAPI->pfErrorOutf == NULL ||
      pAPI->pfReadMem == NULL || pAPI->pfReadU8 == NULL || pAPI->pfReadU32 == NULL ||
      pAPI->pfLoad32TE == NULL) {
    return 0;
  }
  // The same host starting a new session gets its previous list back; a
  // different table may not own that memory, so it is only forgotten.
  if (pAPI == _State.pAPI) {
    _FreeThreadList();
  }
  memset(&_State, 0, sizeof(_State));
  _State.pAPI = pAPI;
  _State.Layout.GlobalCurrentTask = 8;
  _State.Layout.GlobalTaskList = 12;
  _State.Layout.TcbNext = 0;
  _State.Layout.TcbSP = 4;
  _State.Layout.TcbState = 16;
  _State.Layout.TcbPrio = 20;
  _State.Layout.TcbName = 40;
  _State.Layout.TcbStackSize = 44;
  _State.Layout.TcbStackBase = 48;
  for (RTOS_SYMBOL_ENTRY* p = _aSymbol; p->sName != NULL; p++) {
    p->Address = 0;
  }
  return 1;
}

RTOS_API RTOS_SYMBOL_ENTRY* RTOS_GetSymbols(void) {
  return _aSymbol;
}

RTOS_API int RTOS_UpdateThreads(void) {
  if (_State.pAPI == NULL) {
    return RTOS_ERR_READ;
  }
  _FreeThreadList();
  _State.CurrentId = 0;
  int r = _WalkTaskList();
  if (r != 0) {
    // The host shows no threads after a failure; nothing half-read stays.
    _FreeThreadList();
    _State.CurrentId = 0;
  }
  return r;
}

RTOS_API uint32_t RTOS_GetNumThreads(void) {
  return _State.NumThreads;
}

RTOS_API uint32_t RTOS_GetCurrentThreadId(void) {
  return _State.CurrentId;
}

RTOS_API uint32_t RTOS_GetThreadId(uint32_t Index) {
  if (Index >= _State.NumThreads) {
    return 0;
  }
  return _State.paThread[Index].Id;
}

RTOS_API int RTOS_GetThreadDisplay(char* pDisplay, uint32_t ThreadId) {
  if (pDisplay == NULL) {
    return 0;
  }
  if (_State.NumThreads == 0) {
    pDisplay[0] = '\0';
    return 0;
  }
  // Names may be 255 characters long, so every text is cut at the buffer.
  snprintf(pDisplay, RTOS_DISPLAY_BUF_SIZE, "???: State: Unknown, Prio: Unknown, Stack: Unknown");
  const RTOS_THREAD_ENTRY* p = _FindThread(ThreadId);
  if (p != NULL) {
    snprintf(pDisplay, RTOS_DISPLAY_BUF_SIZE, "%s: State: %s, Prio: %u, Stack usage: %u/%u",
             p->sName != NULL ? p->sName : "???", p->sState != NULL ? p->sState : "???",
             (unsigned)p->Prio, (unsigned)(p->StackSize - p->StackUnused), (unsigned)p->StackSize);
  }
  return (int)strlen(pDisplay);
}

RTOS_API int RTOS_GetThreadReg(char* pHexRegVal, uint32_t RegIndex, uint32_t ThreadId) {
  if (pHexRegVal == NULL || _State.pAPI == NULL || ThreadId < 2 || ThreadId == _State.CurrentId) {
    return -1;
  }
  if (_State.FrameId != ThreadId && _ReadTaskStack(ThreadId) != 0) {
    return -1;
  }
  const RTOS_FRAME_LAYOUT* pLayout = _State.pFrameLayout;
  uint32_t Value;
  if (RegIndex <= REG_R3) {
    snprintf(pHexRegVal, HEX_REG_SIZE, "%.8x", (unsigned)_SwapU32(SCRATCH_REG_VALUE));
    return 0;
  }
  if (RegIndex >= REG_D0 && RegIndex <= REG_D15) {
    uint32_t Lo = REG_S0 + 2 * (RegIndex - REG_D0);
    uint32_t ValueHi;
    if (_GetSlotValue(pLayout, Lo, &Value) != 0 || _GetSlotValue(pLayout, Lo + 1, &ValueHi) != 0) {
      return -1;
    }
    snprintf(pHexRegVal, HEX_DREG_SIZE, "%.8x%.8x", (unsigned)_SwapU32(Value),
             (unsigned)_SwapU32(ValueHi));
    return 0;
  }
  if (RegIndex > REG_XPSR && RegIndex < REG_S0) { // Not kept in the saved context
    return -1;
  }
  if (_GetSlotValue(pLayout, RegIndex, &Value) != 0) {
    return -1;
  }
  snprintf(pHexRegVal, HEX_REG_SIZE, "%.8x", (unsigned)_SwapU32(Value));
  return 0;
}

RTOS_API int RTOS_GetThreadRegList(char* pHexRegList, uint32_t ThreadId) {
  return _NotSupported();
}

RTOS_API int RTOS_SetThreadReg(char* pHexRegVal, uint32_t RegIndex, uint32_t ThreadId) {
  return _NotSupported();
}

RTOS_API int RTOS_SetThreadRegList(char* pHexRegList, uint32_t ThreadId) {
  return _NotSupported();
}

} // extern "C"
