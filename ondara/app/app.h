/*
 * APP: Ondara's application core without its windows.
 *
 * Every piece of work that touches the probe, the ELF file or a data file
 * runs as a job on one worker thread ("WORKER"); the windows post jobs and
 * the worker reaches the windows only through the GUI_ bridge (gui_bridge.h).
 *
 * Modules by prefix: WORKER (job queue), APP (actions, start-up, probe
 * session, sampling, sample rings, variable tree), PRJ (project session),
 * PRJFILE (project file), DATA (ORAW and CSV files), SETTINGS and RECENT
 * (settings file, recent-project list, start option).
 *
 * Locks: the queue lock is taken by posters only; the window lock (GUI_Lock)
 * guards the variable tree, the selection and the sample buffers whenever
 * the worker changes them; the settings lock guards the settings text. A
 * thread that holds two takes the window lock first.
 */
#ifndef APP_APP_H
#define APP_APP_H

#include "sys/sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/*********************************************************************
 * Jobs and the worker
 */
typedef struct APP_JOB APP_JOB;
typedef void (*APP_JOB_FUNC)(APP_JOB* pJob);
typedef int (*APP_ACTION_FUNC)(APP_JOB* pJob);

/* Every job begins with these fields; the action's payload follows. */
struct APP_JOB {
  APP_JOB_FUNC pfCompletion; /* called by the worker after the action; may be NULL */
  void* pContext;            /* the job itself, or for the terminating job an event */
  void* pParam;              /* usually the main window */
  U32 ActionIndex;           /* row of the action table */
  I32 Result;                /* written by the action, read by the completion */
};

typedef struct {
  APP_ACTION_FUNC pfHandler; /* NULL in the terminating row */
  const char* sName;
} APP_ACTION;

#define WORKER_NUM_SLOTS 32

void WORKER_SetActionTable(const APP_ACTION* paRow, U32 NumRows);
/* 0 queued; -1 after the worker has ended (the caller keeps the job). */
int WORKER_PostJob(APP_JOB* pJob);
int WORKER_HasEnded(void);
/* 1 on the worker thread. */
int WORKER_IsWorkerThread(void);

/* Action indexes */
enum {
  APP_ACTION_INIT = 0,
  APP_ACTION_EXIT,
  APP_ACTION_CREATE_PROJECT,
  APP_ACTION_INIT_PROJ_SETTINGS,
  APP_ACTION_PARSE_ELF,
  APP_ACTION_READ,
  APP_ACTION_READ_START,
  APP_ACTION_READ_PAUSE,
  APP_ACTION_READ_STOP,
  APP_ACTION_SAVE_PROJECT,
  APP_ACTION_SAVE_PROJECT_AS,
  APP_ACTION_OPEN_PROJ_FILE,
  APP_ACTION_IMPORT_RAW,
  APP_ACTION_CHECK_ELF,
  APP_ACTION_UPDATE_PROJ_SETTINGS,
  APP_ACTION_SET_APP_START,
  APP_ACTION_TERMINATE,
  APP_NUM_ACTIONS
};

/*********************************************************************
 * Variable tree and selection
 */
#define APP_NAME_SIZE 256
#define APP_PATH_SIZE 260

/* Type ids of a sampled value. */
enum {
  APP_TYPE_UNSUPPORTED = 0,
  APP_TYPE_FLOAT = 1,
  APP_TYPE_DOUBLE = 2,
  APP_TYPE_BOOL = 5,
  APP_TYPE_U8 = 6,
  APP_TYPE_U16 = 7,
  APP_TYPE_U32 = 8,
  APP_TYPE_U64 = 9,
  APP_TYPE_I8 = 10,
  APP_TYPE_I16 = 11,
  APP_TYPE_I32 = 12,
  APP_TYPE_I64 = 13,
  APP_TYPE_BITFIELD = 14,
};

typedef struct APP_DIM {
  U32 Size;
  struct APP_DIM* pNext;
} APP_DIM;

/* What only a variable that is or was selected carries: its display
 * settings, statistics and value ring. A tree of millions of nodes gives
 * one to the few nodes that get selected; it lives as long as its node. */
typedef struct APP_VAR {
  U32 DrawStyle;   /* 0 = lines */
  U32 YResolution; /* 1-2-5 series */
  double YOffset;
  U8 IsAutoConfig;
  U8 ShowInGraph;
  U8 IsHighlighted;
  U8 HasData;
  U32 Color; /* 0xAARRGGBB; 0 = none assigned */
  U32 RecordOffset;
  void* pWatchRow; /* owned by the watch table */
  double Max, Min, Avg;
  U64 NumStat;     /* values the average was taken over */
  double MaxValue; /* range of the type */
  U64* pCurSample; /* slot written last */
  U64* pBuffer;    /* APP_RING_LEN slots, owned by the record */
  /* A node of no tree (a project file's): the function that declares it,
   * "" at file scope, a copy of its own; NULL: its tree's (APP_GetFunction).
   * IsFunctionUnknown: the file named none (an earlier version's). */
  char* sFunction;
  U8 IsFunctionUnknown;
} APP_VAR;

typedef struct SYMBOL_NODE {
  /* The texts are never NULL (empty at first). A parsed tree's texts are
   * shared among its nodes and live as long as the tree; a node made
   * outside a parse gets copies of its own through APP_SetNodeName and the
   * like, freed with the node. */
  const char* acName;
  const char* sFullName;     /* dotted path; NULL until set */
  const char* acTypeName;
  const char* acFile;
  U32 Addr;
  U32 Size;
  U32 BitOffset;
  U16 Tag;   /* DWARF tag of the type; 0 for file and inner array nodes */
  U8 TypeId; /* APP_TYPE_* */
  U8 NumDims;
  U8 IsSigned;
  U8 BitSize; /* bit fields; 64 or more: the whole value */
  U8 IsArray; /* skipped in full names */
  U8 IsTyped;
  U8 IsOwnedBySelection;     /* in no tree (project file, HXT channel): freed with its cell */
  U8 Storage;                /* where the node and its texts live (the tree module's bits) */
  U8 IsPast4GB;              /* a byte of it lies past 4 GB, where no sample reaches: Addr is cut */
  U8 IsMadeLater; /* made after the parse of its tree, when asked for (by a view, a name) */
  APP_DIM* pDims;
  /* NULL on a tree node until it is first selected; a node made by
   * APP_NewNode has one from the start. */
  APP_VAR* pVar;
  struct SYMBOL_NODE* pFirstChild;
  struct SYMBOL_NODE* pNextSibling;
  struct SYMBOL_NODE* pParent;
} SYMBOL_NODE;

typedef struct APP_SEL_CELL {
  SYMBOL_NODE* pNode;
  struct APP_SEL_CELL* pNext;
} APP_SEL_CELL;

/* A node with its variable record (NULL when out of memory). */
SYMBOL_NODE* APP_NewNode(void);
/* Gives a node its variable record if it has none; 0, or -1 when out of memory. */
int APP_AttachVar(SYMBOL_NODE* pNode);
void APP_FreeNode(SYMBOL_NODE* pNode); /* the node alone, not its children */
/* Give a node made outside a parse a copy of a text of its own. */
void APP_SetFullName(SYMBOL_NODE* pNode, const char* sFullName);
void APP_SetNodeName(SYMBOL_NODE* pNode, const char* sName);
void APP_SetNodeTypeName(SYMBOL_NODE* pNode, const char* sTypeName);
void APP_SetNodeFile(SYMBOL_NODE* pNode, const char* sFile);
/* A static declared in a function is named by that function: two of one
 * name in one source file are told apart by it (its parent in the debug
 * information, as the tree knows it). The node's function: its name, ""
 * for a variable at file scope (and its members and elements), NULL when
 * not known (a node of a project file of an earlier version). Under the
 * window lock, or on the worker. */
const char* APP_GetFunction(const SYMBOL_NODE* pNode);
/* Gives a node of no tree its function (NULL: not known). */
void APP_SetNodeFunction(SYMBOL_NODE* pNode, const char* sFunction);
SYMBOL_NODE* APP_GetTreeRoot(void);
APP_SEL_CELL* APP_GetSelection(void);
/* Changes at every change of the selection (read under the window lock). */
U32 APP_GetSelectionGeneration(void);
U32 APP_GetNumSelected(void);
void APP_SetNumSelected(U32 n);
void APP_SelectSymbol(SYMBOL_NODE* pNode);
void APP_UnselectSymbol(SYMBOL_NODE* pNode);
void APP_ClearSelection(void);
int APP_SymbolListChanged(void);
void APP_HighlightSymbol(SYMBOL_NODE* pNode);
/* Clears the selection and frees the tree (and the selection's own nodes). */
void APP_ClearVariables(void);
/* Replaces the selection by a list of nodes that belong to no tree (project
 * load); the selection owns them from then on. */
void APP_SetLooseSelection(APP_SEL_CELL* pList, U32 NumCells);
/* Frees a list of cells and their nodes, which belong to no tree. */
void APP_FreeSelectionList(APP_SEL_CELL* pList);
void APP_StepYResUp(SYMBOL_NODE* pNode, U32 Limit);
void APP_StepYResDown(SYMBOL_NODE* pNode, U32 Limit);
/* A parse makes the tree's nodes as far as a budget allows; the others are
 * made when they are asked for, under the window lock. An array of more
 * elements than this lists its first ones when its children are made, and
 * any other by its name. */
#define APP_LISTED_ELEMENTS 10000u
/* Levels of members and elements the tree makes below a variable. */
#define APP_MAX_DEPTH 32
/* 1 when the node has children still to be made. */
int APP_HasChildrenDue(const SYMBOL_NODE* pNode);
/* Makes the children still to be made (of an array, up to the listed ones). */
void APP_MakeChildren(SYMBOL_NODE* pNode);
/* Children the node has in all, made or not (0 for a node of no type). */
U64 APP_GetNumChildren(const SYMBOL_NODE* pNode);
/* 1 when the node's type has members or elements that the tree does not
 * make, as the node stands APP_MAX_DEPTH levels below its variable. */
int APP_IsCutByDepth(const SYMBOL_NODE* pNode);
/* The tree's node of a full name (a variable of that source file first;
 * sFile NULL: any), made with the nodes above it when it is not yet; NULL
 * when the tree has none. */
SYMBOL_NODE* APP_FindNode(const char* sFile, const char* sFullName);
/* Makes the children still to be made with at most MaxBelow nodes below
 * them (0: the children alone, each with its own children still due), so
 * that a caller that makes nodes in bulk keeps count of them. */
void APP_MakeChildrenWithin(SYMBOL_NODE* pNode, U64 MaxBelow);
/* As APP_FindNode, for the full name of a node below pAbove (a node of the
 * tree), with only the nodes on its way and their siblings made. */
SYMBOL_NODE* APP_MakeNodeBelow(SYMBOL_NODE* pAbove, const char* sFullName);
/* 1 when a full name asks for an element past its array's end (as
 * "big[200000].x" of big[200000]): the array's full name into sArray, the
 * index asked for and the elements it has. The nodes on the way are made. */
int APP_FindPastEnd(const char* sFullName, char* sArray, unsigned Size, U64* pIndex,
                    U64* pNumElems);
/* A walk over the tree in its order that reaches the nodes not made yet as
 * well as the made ones: a node not made yet is made aside, shown to
 * pfLook, and given back once what lies below it was looked at, unless
 * pfLook takes it, which makes it in the tree with the nodes on its way.
 * The filter of the symbol dialog, its expansions and typed names meet the
 * same nodes in the same order through it. */
enum {
  APP_WALK_DOWN, /* look below the node */
  APP_WALK_PAST, /* go on past the node and what lies below it */
  APP_WALK_TAKE  /* make it in the tree, hand it to pfTake, go on past it */
};
typedef struct {
  void* pContext;
  /* APP_WALK_*: what to do with a node reached */
  int (*pfLook)(void* pContext, const SYMBOL_NODE* pNode);
  /* A node taken, now the tree's own; 0 ends the walk there. It may make
   * nodes below the one it is given, nowhere else. */
  int (*pfTake)(void* pContext, SYMBOL_NODE* pNode);
  /* 1 when a node with this name, type name, source file or size (as "%i")
   * may be what is looked for; the nodes not made yet below a node whose
   * types hold no such text are not looked at. NULL: all are */
  int (*pfMayMatch)(void* pContext, const char* sText);
  /* children of typed nodes it may still look at, made before or made aside
   * (a node's children from its type, not those it happens to have made);
   * 0 when it stopped there */
  U64 Budget;
  int Failed; /* out of memory */
} APP_TREE_WALK;
/* Walks pFirst, its siblings and all below them in tree order; 1 when it
 * reached the end, 0 when pfTake, the budget or memory ended it first. Run
 * it under the window lock. */
int APP_WalkTree(SYMBOL_NODE* pFirst, APP_TREE_WALK* pWalk);
/* Builds the tree of an ELF file (the parse action without a job); 0 or -1. */
int APP_ParseELF(const char* sPath, int Rematch);
int APP_IsELFParsePending(void);
void APP_SetELFParsePending(int OnOff);
int APP_IsELFCheckPending(void);
void APP_SetELFCheckPending(int OnOff);
/* The type id of a node from its size and type name. */
void _APP_SetTypeID(SYMBOL_NODE* pNode);

/*********************************************************************
 * Project settings and session
 */
#define PRJ_DEVICE_SIZE 128
#define PRJ_IP_SIZE 128

enum { PRJ_IF_JTAG = 0, PRJ_IF_SWD = 1, PRJ_IF_FINE = 3 };
enum { PRJ_CONN_USB = 1, PRJ_CONN_IP = 2, PRJ_CONN_EXISTING = 4 };

typedef struct {
  char acDevice[PRJ_DEVICE_SIZE];
  char acELFFile[APP_PATH_SIZE];
  char acDataFile[APP_PATH_SIZE];
  char acRawFile[APP_PATH_SIZE];
  char acScriptFile[APP_PATH_SIZE];
  char acIP[PRJ_IP_SIZE];
  U32 SerialNo;
  I32 Interface;
  I32 Speed;
  U8 IsHXTSession;
  U8 IsHXTWithTimestamp;
  U32 SamplingPeriod;
  I32 ConnectionKind;
  I32 JTAG_DRPre;
  I32 JTAG_IRPre;
  U8 IsExistingSession;
} PRJ_CORE;

typedef struct {
  U8 ShowGraph;
  U8 ShowWatch;
  U32 TimeResolutionUs;
} PRJ_VIEW;

/* The trigger variable is kept by what names it, never by its node: the
 * nodes are freed and made again by every parse and session reset, while
 * the trigger outlives them (and the project file names it). A full name
 * alone does not name one variable: file-scope statics of two source files
 * (and statics of two functions of one file) share it, so the record keeps
 * the source file and the address beside it, as the project's variables
 * are kept. */
#define PRJ_TRIGGER_NAME_SIZE 1024

typedef struct {
  char acSymbol[PRJ_TRIGGER_NAME_SIZE]; /* full name; empty: no trigger variable */
  char acFile[APP_PATH_SIZE]; /* its source file; empty: not known (a file of an earlier version) */
  char acFunction[APP_NAME_SIZE]; /* its function ("" at file scope), with HasFunction */
  char acName[APP_NAME_SIZE];     /* its name alone, as a project file names it too */
  U32 Addr;                       /* its address, among several of one name and file; 0: not known */
  U8 HasFunction;                 /* 0: the function is not known (a file of an earlier version) */
  double Level;
  U8 On, Auto, Rise, Fall, Triggered;
} PRJ_TRIGGER;

typedef struct {
  PRJ_CORE Core;
  PRJ_VIEW View;
  PRJ_TRIGGER Trigger;
} PROJECT_SETTINGS;

int PRJ_IsOpen(void);
const char* PRJ_GetPath(void); /* NULL while no project is open */
U32 PRJ_GetModifiedCount(void);
void PRJ_GetAllSettings(PROJECT_SETTINGS* p);
void PRJ_GetSettings(PRJ_CORE* p);
void PRJ_GetView(PRJ_VIEW* p);
void PRJ_GetTrigger(PRJ_TRIGGER* p);
void PRJ_SetCoreSettings(const PRJ_CORE* p);
void PRJ_SetView(const PRJ_VIEW* p);
void PRJ_SetTrigger(const PRJ_TRIGGER* p);
void PRJ_SetSettings(const PROJECT_SETTINGS* p);
void PRJ_LoadSettings(const PROJECT_SETTINGS* p);
/* The user changed the selection or a variable's display settings, which
 * the project file holds: counts a change of an open project. */
void PRJ_SelectionEdited(void);
void PRJ_SetPath(const char* sPath);
void PRJ_SetModified(U32 Count);
int PRJ_CreateOrOpen(const char* sPath, int Create);
int PRJ_Create(const char* sPath);
int PRJ_Open(const char* sPath);
int PRJ_Save(void);
int PRJ_SaveAs(void);
int PRJ_Close(void);
int PRJ_AskSave(void);
/* Makes a node the trigger variable of a record (NULL: none): its full
 * name, source file, function and address. */
void PRJ_SetTriggerSymbol(PRJ_TRIGGER* p, const SYMBOL_NODE* pNode);
/* 1 when both records name the same trigger variable. */
int PRJ_SameTriggerSymbol(const PRJ_TRIGGER* a, const PRJ_TRIGGER* b);
/* How well a variable fits the trigger record's: 0 not (another full name,
 * or another source file or function where both record and variable know
 * it), 1 by its names, 2 by its address as well. The function is a static's
 * identity: a rebuild moves it, and another function's static of its name
 * may take its old address. Among several variables the trigger's is the
 * first that fits by its address, else the last that fits: the run, the
 * save and the trigger bar all choose so. sFunction NULL: not known. */
int PRJ_TriggerFit(const PRJ_TRIGGER* p, const char* sFullName, const char* sFile,
                   const char* sFunction, U32 Addr);
/* The node's full name (its name when it has none). */
const char* APP_GetFullName(const SYMBOL_NODE* pNode);
/* The last selected variable of that full name, or NULL; under the window lock. */
SYMBOL_NODE* APP_FindSelected(const char* sFullName);
/* The trigger record's variable among the cells of pList (PRJ_TriggerFit),
 * or NULL; APP_FindTriggerVariable looks in the selection. Under the
 * window lock. */
SYMBOL_NODE* APP_FindTriggerIn(const APP_SEL_CELL* pList, const PRJ_TRIGGER* p);
SYMBOL_NODE* APP_FindTriggerVariable(const PRJ_TRIGGER* p);
/* How a variable is named to the user among others (pList; NULL: the
 * selection): its full name, and where another of them has that full name
 * too, what tells them apart: its source file's name (the whole path where
 * that does not), the function of a static declared in one, and its address
 * where these do not ("twin (motor.c)", "count (locals.c, f_a)",
 * "count (locals.c, 0x20000010)"). sFunction NULL: not known. Every place
 * that names a selected variable to the user names it so. Under the
 * window lock. */
void APP_GetShownName(const char* sFullName, const char* sFile, const char* sFunction, U32 Addr,
                      const APP_SEL_CELL* pList, char* sBuffer, size_t Size);
/* A name from outside (the project file, the ELF file) as every box shows
 * it, in place: by the rule of the echo (APP_QuoteArgument), so a long one
 * is cut with the mark of its whole length and a control is seen. The
 * table and the files keep it whole. APP_GetBoxName and
 * APP_GetNodeBoxName: the name APP_GetShownName gives, so cut. */
void APP_CutForBox(char* sName, size_t Size);
void APP_GetBoxName(const char* sFullName, const char* sFile, const char* sFunction, U32 Addr,
                    const APP_SEL_CELL* pList, char* sBuffer, size_t Size);
void APP_GetNodeBoxName(const SYMBOL_NODE* pNode, const APP_SEL_CELL* pList, char* sBuffer,
                        size_t Size);
/* The same for a node among pList (NULL: the selection). */
void APP_GetNodeShownName(const SYMBOL_NODE* pNode, const APP_SEL_CELL* pList, char* sBuffer,
                          size_t Size);
/* The trigger record's variable as APP_GetShownName names it among the
 * selection. Under the window lock. */
void PRJ_GetTriggerShownName(const PRJ_TRIGGER* p, char* sBuffer, size_t Size);
/* Drops the trigger variable when it names the given node (any with NULL). */
void PRJ_ForgetTriggerSymbol(const SYMBOL_NODE* pNode);
/* Once the selection is matched in an ELF file: the trigger (the project's
 * and the run's) follows its variable, the cell of the old selection
 * (pOldSel, NumOld cells) that it was on, to the node that variable matched
 * in the new tree (papNew, in the old selection's order, NULL where the
 * match lost it). A trigger whose variable the match lost is dropped, off
 * and with no variable, though another variable of that full name may
 * still be selected (a static of another source file): the bar then shows
 * none and a start has none to wait for. A trigger on a variable that was
 * not selected keeps it, for a selection made later. Returns 1 when a
 * trigger that was on was dropped, its variable's name as the old selection
 * named it in sName (Size bytes), else 0 and "". Under the window lock, the
 * old nodes still alive; counts no change, as the variables the match lost. */
int PRJ_RematchTrigger(const APP_SEL_CELL* pOldSel, SYMBOL_NODE* const* papNew, U32 NumOld,
                       char* sName, size_t Size);
/* A new run: no samples, views and started flags as at start; the
 * variables stay selected. */
void APP_ResetRun(void);
void APP_ResetSession(void);
/* The core as a process starts with it: no project (not even a closed one),
 * no variables, no run, the probe closed, nothing asked. For a host that
 * runs one session after another in a process, with the worker idle. */
void APP_ResetCore(void);
void APP_UpdateTitle(void);
const char* APP_GetTitle(void);

/*********************************************************************
 * Project file
 */
/* A project file is a few kilobytes; far more is no project. A load
 * refuses a larger one, so a save that would write one is refused too. */
#define PRJFILE_MAX_SIZE (16u * 1024u * 1024u)
/* 0; -1 when the file could not be written (the last error says why), or
 * PRJFILE_TOO_LARGE when the project would be larger than PRJFILE_MAX_SIZE
 * (the file is kept as it was). */
#define PRJFILE_TOO_LARGE (-2)
/* PRJFILE_HAS_CONTROL when a value holds a control character no XML file
 * can hold (PRJFILE_GetError names it); the file is not written. */
#define PRJFILE_HAS_CONTROL (-3)
int PRJFILE_Save(const char* sPath);
int PRJFILE_Load(const char* sPath);
/* Why the last load failed when a value was refused, or the last save with
 * PRJFILE_HAS_CONTROL ("" otherwise). */
const char* PRJFILE_GetError(void);
/* The VSR selection and trigger an HXT session keeps for the way back to
 * VSR (its own variables are its channel's): kept from the selection when
 * the project goes to HXT, written and read with an HXT session's project,
 * and given back as the selection (nodes of no tree, to be matched in the
 * ELF file) and the trigger when it returns; the number of variables given
 * back, 0 with none kept. */
void PRJFILE_KeepVSRSelection(const PRJ_TRIGGER* pTrigger);
int PRJFILE_HasKeptVSRSelection(void);
int PRJFILE_RestoreVSRSelection(PRJ_TRIGGER* pTrigger);
void PRJFILE_ForgetVSRSelection(void);

/*********************************************************************
 * Sample rings
 */
#define APP_RING_LEN 0x100000u
#define APP_READ_BUF_SIZE 2097152u

int _APP_StoreRecords(U32 NumBytes, const U8* pRecords);
void _APP_CalcRecordLayout(void);
U32 APP_GetRecordSize(void);
int _APP_AllocSampleBuffers(void);
void _APP_ClearSampleBuffers(void);
int _APP_IsRingEmpty(void);
void APP_InjectRawData(U32 NumBytes, const U8* pRecords);
U32 APP_GetNumSamples(void);
const U64* APP_GetSample(const SYMBOL_NODE* pNode, U32 i);
U32 APP_GetTimestamp(U32 i);
double APP_GetFillPercent(void);
U32 APP_GetWriteIndex(void);
U32 APP_GetLatestTimestamp(void);
const U32* APP_GetTimestamps(void);
/* A bit field's value in the word that holds it (0 for no node): its bits,
 * sign-extended from its bit size when its type is signed, so that it then
 * reads as an I64. Every reader of a bit field takes its value from here. */
U64 APP_GetBitFieldValue(U64 Word, const SYMBOL_NODE* pNode);
/* The same value as a number, negative for a signed field's negative ones. */
double APP_GetBitFieldNumber(U64 Word, const SYMBOL_NODE* pNode);
/* A slot's value as a double (statistics, trigger, CSV); 0 with *pOk = 0
 * for types without a numeric value. */
double APP_GetSlotValue(const SYMBOL_NODE* pNode, const U64* pSlot, int* pOk);
/* 1 when the trigger test compares the node's values, so that an edge of
 * it can start a run; 0 for other types (64-bit integers, bool, bit fields)
 * and for no node. */
int APP_CanTrigger(const SYMBOL_NODE* pNode);
/* Trigger copy used while storing (the run's copy of the project's). */
void _APP_SetRunTrigger(const PRJ_TRIGGER* p);
void _APP_GetRunTrigger(PRJ_TRIGGER* p);
void _APP_ResetStatistics(SYMBOL_NODE* pNode);

/*********************************************************************
 * Probe session and sampling
 */
int _APP_OpenProbe(const PRJ_CORE* p);
int _APP_ConfigureTarget(PRJ_CORE* p);
int _APP_Connect(void);
void _APP_CloseProbe(void);
int APP_ResetTarget(void);
void APP_GoTarget(void);
int APP_HaltTarget(void);
int APP_IsConnected(void);
int APP_IsTargetRunning(void);
void _APP_WarnSampleFreqLimit(int SerialNo, int FreqHz);
U32 APP_GetMinSamplingPeriod(void);

typedef struct {
  U32 Addr;
  U32 NumBytes;
  U32 aZero[2];
} VSR_BLOCK_DESC;

int _APP_StartVSR(const PRJ_CORE* p);
int _APP_ReadVSR(void);
int _APP_StartHXT(PRJ_CORE* p);
int _APP_ReadHXT(void);
int _APP_StopRun(APP_JOB* pJob);
int APP_IsSampling(void);
int APP_IsFrozen(void);
U32 APP_GetSampleRate(void);
/* The rate figure's count: a run starts at NowUs (microseconds of any
 * steady clock); each read adds its records and gives the figure. */
void _APP_RateStart(U64 NowUs);
U32 _APP_RateAdd(U64 NowUs, U32 NumRecords);
void _APP_ResetRunState(void);
/* Adds the pseudo-variables of an HXT channel name; returns their count. */
int _APP_ParseHXTName(const char* sName, PRJ_CORE* p);
/* Bytes carried between HXT reads (tests). */
U32 _APP_GetHXTCarry(void);

/*********************************************************************
 * Start-up, actions, posters, log and messages
 */
typedef int (*APP_INIT_CALLBACK)(void* pWindow);

typedef struct {
  char** ppArgv;
  int Argc;
  I32 StartMode;
  U8 ShowNewProject;
  U8 ShowWelcome;
  U8 Close;
} APP_STARTUP;

const char* APP_GetProductName(void);
const char* APP_GetVersion(void);
const char* APP_GetFullTitle(void);
const char* APP_GetShortTitle(void);
const char* APP_GetRegistryKey(void);

/* Installs the action table (APP_Init does so first). */
void APP_InstallActions(void);
int APP_Init(void* pWindow, APP_STARTUP* pStartup, APP_INIT_CALLBACK pfCallback);
int APP_Exit(void);
int APP_CreateProject(const char* sPath);
int APP_InitProjSettings(const PROJECT_SETTINGS* p);
int APP_ParseELFFile(const char* sPath, int Rematch);
int APP_ReadContinue(void);
int APP_ReadStart(void);
int APP_ReadPause(void);
int APP_ReadStop(void);
int APP_SaveProject(void);
int APP_SaveProjectAs(void);
int APP_OpenProjFile(void* pWidget, const char* sPath, int* pResult, APP_INIT_CALLBACK pfCallback);
int APP_ImportRaw(const char* sPath);
int APP_CheckELFModifications(void);
int APP_UpdateProjSettings(const PROJECT_SETTINGS* p);
int APP_SetAppStartAction(int Option);
/* Posts the terminating job and waits until the worker has ended. The
 * worker may still ask the window something while it ends (a warning of the
 * probe's close): a waiter on the GUI thread gives a hook, which is called
 * every APP_WAIT_HOOK_MS while it waits and serves those questions. */
#define APP_WAIT_HOOK_MS 10
typedef void (*APP_WAIT_HOOK)(void* pContext);
void APP_TerminateWorker(void* pWindow, APP_WAIT_HOOK pfWaitHook = NULL, void* pContext = NULL);

int APP_ParseCmdLine(int Argc, char** ppArgv, U32 Mask);
/* An argument as it can be shown on a terminal, by the rule of every echo
 * (CONSOLE_EchoText): controls (C0, DEL, C1) and broken UTF-8 as "\xNN",
 * cut after 300 bytes, or sooner to fit Size bytes, with "... (N bytes in
 * all)". */
void APP_QuoteArgument(const char* sArg, char* sBuffer, size_t Size);
const char* APP_GetSearchRangeCmd(void);

void APP_LogBegin(const char* sText);
void APP_LogEnd(const char* sText);
void APP_Log(const char* sText);
void APP_Logf(const char* sFormat, ...);
void APP_LogError(const char* sText, int Force);
void APP_LogErrorf(const char* sFormat, ...);
int APP_GetLogLevelNesting(void);

void APP_ShowError(const char* sText);
void APP_ShowWarning(const char* sText);
void APP_ShowInfo(const char* sText);
int APP_ShowMessage(const char* sText, const char* sButton1, const char* sButton2, int Default,
                    int Kind, int CloseResult);

/* Message-box icon kinds */
#define APP_MB_CRITICAL 256
#define APP_MB_QUESTION 512
#define APP_MB_WARNING 768
#define APP_MB_INFO 1024

/*********************************************************************
 * Data files
 */
int DATA_ExportCSV(void);
int DATA_ExportRaw(void);
int DATA_ImportRawDialog(void* pWindow);
int DATA_ImportRaw(const char* sPath);
/* The writers behind the exports, without the dialog; 0 or -1 (reported). */
int DATA_WriteCSV(const char* sPath);
int DATA_WriteRaw(const char* sPath);

/*********************************************************************
 * Settings file, recent lists, start option
 */
#define SETTINGS_FILE_NAME "OndaraSettings.ini"
#define SETTINGS_MAX_SIZE 30000

int SETTINGS_Init(void);
void SETTINGS_Exit(void);
int SETTINGS_GetCurrentProject(char* sBuffer, unsigned Size);
int SETTINGS_SetCurrentProject(const char* sPath);
int SETTINGS_GetDataFolder(char* sBuffer, unsigned Size);
int SETTINGS_SetDataFolder(const char* sFilePath);
int SETTINGS_GetProjectFolder(char* sBuffer, unsigned Size);
int SETTINGS_SetProjectFolder(const char* sFilePath);
int SETTINGS_GetELFFolder(char* sBuffer, unsigned Size);
int SETTINGS_SetELFFolder(const char* sFilePath);
int SETTINGS_GetLogLevel(void);
int _SETTINGS_GetInt(const char* sSection, const char* sKey, int* pValue);
int _SETTINGS_GetString(const char* sSection, const char* sKey, char* sBuffer, unsigned Size);
int _SETTINGS_SetString(const char* sSection, const char* sKey, const char* sText);

#define RECENT_MAX 16
int RECENT_Load(int List, const char* sBaseKey, int Max);
int RECENT_Save(int List);
void RECENT_Add(int List, const char* sPath);
int RECENT_GetCount(int List);
const char* RECENT_GetEntry(int List, int Index);
int APP_GetRecentList(int List, int Max, const char** papEntry);
int APP_GetStartOption(void);
int APP_SetStartOption(int Value);

#ifdef __cplusplus
}
#endif

#endif
