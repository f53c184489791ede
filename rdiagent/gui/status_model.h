/*
 * What the status window shows, computed without widgets: the snapshot of
 * the agent state, the texts and colours drawn from it, the status-bar
 * texts, the vector-catch boxes and the rows of the point lists.
 */
#ifndef RDIAGENT_STATUS_MODEL_H
#define RDIAGENT_STATUS_MODEL_H

#include <stddef.h>

#include "agent.h"

#define STATUS_NUM_WORDS (sizeof(AGENT_STATE) / sizeof(AGENT_WORD))

/* A plain copy of the agent state's words. */
typedef struct {
  U32 aWord[STATUS_NUM_WORDS];
} STATUS_SNAPSHOT;
#define STATUS_SNAP(Snap, Field) ((Snap).aWord[offsetof(AGENT_STATE, Field) / sizeof(AGENT_WORD)])

/* The agent's side (agent_for_windows.cpp): the state read word by word. */
void STATUS_ReadState(const AGENT_STATE* pState, STATUS_SNAPSHOT* pSnap);
/* Copies the state into the snapshot when any word differs; 1 when it did. */
int STATUS_TakeSnapshot(const AGENT_STATE* pState, STATUS_SNAPSHOT* pSnap);

#define STATUS_ICON_WINDOW 10
#define STATUS_ICON_ADDED 420
#define STATUS_ICON_NOT_CONNECTED 421
#define STATUS_ICON_CONNECTED 422
#define STATUS_ICON_ERROR 423

#define STATUS_RGB_RED 0xF00000u   /* RGB (240, 0, 0) */
#define STATUS_RGB_GREEN 0x00F000u /* RGB (0, 240, 0) */

/* The seven vector-catch boxes: label and the vector's bit. */
#define STATUS_NUM_VECTORS 7
extern const char* const STATUS_acVectorLabel[STATUS_NUM_VECTORS];
extern const int STATUS_aVectorBit[STATUS_NUM_VECTORS];

typedef struct {
  int TrayIcon;
  char acTarget[64];
  U32 TargetColor;
  char acVTarget[32];
  U32 VTargetColor;
  char acEndian[8];
  char acSpeed[32];
  int IsARM9; /* else the group says "Not available on ARM7 cores!" */
  int VCOverride;
  int abVector[STATUS_NUM_VECTORS];
  int VectorsEnabled;
  int SemiEnabled;
  char acSemiVector[16];
  char acArmSWI[16];
  char acThumbSWI[16];
  char aacBar[3][128];
} STATUS_VIEW;

void STATUS_MakeView(const STATUS_SNAPSHOT* pSnap, STATUS_VIEW* pView);
/* "%d.%.2d V" of the voltage rounded to hundredths. */
void STATUS_FormatVoltage(U32 mV, char* sBuffer, unsigned BufferSize);
/* The override mask the seven boxes give (bit 5 stays clear). */
U32 STATUS_VectorMaskOfBoxes(const int abVector[STATUS_NUM_VECTORS]);

/* The probe's point records, as GetBPInfoEx and GetWPInfoEx fill them. */
typedef struct {
  U32 Handle;
  U32 Addr;
  U32 Type;
  U32 ImpFlags;
  U32 UseCnt;
} STATUS_BP_INFO;
typedef struct {
  U32 Handle;
  U32 Addr;
  U32 AddrMask;
  U32 Data;
  U32 DataMask;
  U32 Ctrl;
  U32 CtrlMask;
} STATUS_WP_INFO;
static_assert(sizeof(STATUS_BP_INFO) == 20, "probe's breakpoint record");
static_assert(sizeof(STATUS_WP_INFO) == 28, "probe's watchpoint record");

#define STATUS_BP_COLUMNS 6
#define STATUS_WP_COLUMNS 8
typedef char STATUS_CELL[40];
extern const char* const STATUS_acBPColumn[STATUS_BP_COLUMNS];
extern const int STATUS_aBPColumnWidth[STATUS_BP_COLUMNS];
extern const char* const STATUS_acWPColumn[STATUS_WP_COLUMNS];
extern const int STATUS_aWPColumnWidth[STATUS_WP_COLUMNS];
void STATUS_MakeBPRow(int Index, const STATUS_BP_INFO* p, STATUS_CELL aCell[STATUS_BP_COLUMNS]);
void STATUS_MakeWPRow(int Index, const STATUS_WP_INFO* p, STATUS_CELL aCell[STATUS_WP_COLUMNS]);

/* The probe's breakpoint and watchpoint records in its order, at most Max
   each; the number read. Nothing without a connection and an open probe
   (the probe library may not even be loaded then). The agent's side
   (agent_for_windows.cpp). */
#define STATUS_MAX_POINTS 1024 /* more than any probe's units and software points */
int STATUS_ReadBPInfos(STATUS_BP_INFO* paInfo, int Max);
int STATUS_ReadWPInfos(STATUS_WP_INFO* paInfo, int Max);

#endif
