/*
 * What Ondara's dialogs decide, computed without widgets: the message box's
 * countdown and clipboard text, the device list and the device table's
 * filter and order, the symbol filter's walk over the variable tree, the
 * new-project dialog's rate label and number fields, and the welcome
 * dialog's start option. The dialogs only apply these results, so most
 * tests need no pixels.
 */
#ifndef DIALOG_LOGIC_H
#define DIALOG_LOGIC_H

#include "app.h"
#include "gui_bridge.h"
#include "gui_logic.h" /* GUIUTIL_TextToHtml: the message box and the About box */

#include <string>

/*********************************************************************
 * Message box
 */
/* The box's own record: what the caller asks for and what the box reports.
 * The bridge's request (CUST_MSG_BOX_PARA) is turned into one of these. */
typedef struct {
  const char* sTitle;    /* window title, also the base of the countdown title */
  const char* sText;     /* plain Latin-1 text; CR, LF and CR LF break lines */
  const char* sBtn0;     /* NULL: no button 0 */
  const char* sBtn1;     /* NULL: no button 1 */
  const char* sCheckBox; /* NULL: no check box */
  int CheckBoxInit;      /* non-zero: checked at first */
  int DefaultResult;     /* the result when the countdown closes the box */
  int IconKind;          /* 256 critical, 512 question, 768 warning, 1024 information */
  int TimeoutMs;         /* countdown; 0 or less: none. 0 is left when the countdown closed */
  int CheckBoxResult;    /* out: check state at the close */
  int Result;            /* out: 0 or 1 for the button pressed, else DefaultResult */
  U8 Cancelled;          /* out: 1 after Escape or the window's own close */
} DIALOG_MSG_BOX_REC;

#define MSGBOX_HTML_SIZE 32768
#define MSGBOX_TITLE_SIZE 256
#define MSGBOX_COPY_SIZE 2048
#define MSGBOX_TICK_MS 10

/* 1 for the four icon kinds that show a standard icon. */
int MSGBOX_HasIcon(int IconKind);
/* One tick of the countdown: writes the new title and returns 1 when the
 * box closes now (*pTimeoutMs is then 0). */
int MSGBOX_CountdownTick(int* pTimeoutMs, const char* sTitle, char* sOut, unsigned Size);
/* The text Ctrl+C puts on the clipboard (cut at 2,047 characters). */
std::string MSGBOX_BuildCopyText(const char* sWindowTitle, const char* sPlainText,
                                 const char* sBtn0, const char* sBtn1);
/* Characters of a word (a run without a space or a line break) after which
 * the box may break it: a long path or name wraps instead of widening the
 * box past the screen. */
#define MSGBOX_WORD_MAX 40
/* The zero-width space the box breaks long words at, in UTF-8; the copy
 * leaves it out. */
#define MSGBOX_BREAK "\xE2\x80\x8B"
/* sText with MSGBOX_BREAK after every MSGBOX_WORD_MAX characters of a word
 * longer than that; a word that holds a web link is kept whole (the break
 * would go into the link). */
std::string MSGBOX_BreakLongWords(const char* sText);
/* The bridge's request as the box's record (an empty second button is none). */
void MSGBOX_FromBridge(DIALOG_MSG_BOX_REC* pRec, const CUST_MSG_BOX_PARA* pPara);
/* The bridge's answer: its close result when the box was cancelled, else the
 * box's result; the check state goes back when the caller asked for it. */
int MSGBOX_ToBridge(const DIALOG_MSG_BOX_REC* pRec, const CUST_MSG_BOX_PARA* pPara);

/*********************************************************************
 * Device list and the device table
 */
#define DEVSEL_NAME_SIZE 128
#define DEVSEL_FLASH_TEXT_SIZE 256
#define DEVSEL_INFO_SIZE 1672 /* the probe DLL's record, as the caller sets its size word */
#define DEVSEL_MAX_BANKS 32
#define DEVSEL_NUM_COLUMNS 5

typedef struct {
  char acName[DEVSEL_NAME_SIZE];
  char acManufacturer[DEVSEL_NAME_SIZE];
  char acFlashSize[DEVSEL_FLASH_TEXT_SIZE];
  U32 Core;
  U32 FlashBytes;
} DEVSEL_DEVICE_REC;

/* Byte offsets of the probe DLL's record: the 32-bit layout, and on a 64-bit
 * host the same with the pointers widened to 8 bytes at natural alignment. */
typedef struct {
  unsigned Pointer, Name, Manufacturer, Core, Banks;
} DEVSEL_INFO_LAYOUT;
#define DEVSEL_BANK_ENTRY 24
#define DEVSEL_BANK_BLOCKS 16
extern const DEVSEL_INFO_LAYOUT DEVSEL_Layout32;
extern const DEVSEL_INFO_LAYOUT DEVSEL_Layout64;
const DEVSEL_INFO_LAYOUT* DEVSEL_GetHostLayout(void);

/* One device record from a filled probe-DLL record (NULL names give empty texts). */
void DEVSEL_InitDeviceRec(DEVSEL_DEVICE_REC* pRec, const void* pInfo);
typedef int (*DEVSEL_GET_INFO_FUNC)(int DeviceIndex, void* pInfo);
/* The probe DLL's device list in a heap block ("Temp. device list") that the
 * caller frees with SYS_MEM_Free; NULL and *pCount = 0 when the count is 0
 * or below or the block cannot be had (nothing is written then). NULL for
 * pfGetInfo asks the probe DLL. */
DEVSEL_DEVICE_REC* DEVSEL_ReadDeviceList(DEVSEL_GET_INFO_FUNC pfGetInfo, int* pCount);
/* The list's allocator (tests make it fail); NULL restores SYS_MEM_AllocEx. */
typedef void* (*DEVSEL_ALLOC_FUNC)(size_t NumBytes, const char* sDescription);
void DEVSEL_SetAllocator(DEVSEL_ALLOC_FUNC pfAlloc);

/* The table's filter rule: "*x" ends with x, "x*" begins with x, else
 * contains x, all ignoring case; an empty filter matches. */
int DEVSEL_MatchFilter(const std::string& sCell, const std::string& sFilter);
/* One comparison of two cells of a column: -1, 0 or +1 ("Unspecified"
 * manufacturers first; columns 3 and 4 by their numbers). */
int DEVSEL_CompareCells(int Column, const std::string& sL, const std::string& sR, U64 NumL,
                        U64 NumR);

/*********************************************************************
 * Symbol selection
 */
/* 1 when a node gets a check box (a typed leaf within 4 GB). */
int SYMSEL_IsSelectable(const SYMBOL_NODE* pNode);
/* 1 when its check box is refused: types the sampler cannot store (0) and
 * the 64-bit integers. */
int SYMSEL_IsUnsupported(const SYMBOL_NODE* pNode);

/* What the filter does to the items of the tree. */
typedef struct {
  void* pContext;
  /* 1 when the node matches the filter text */
  int (*pfMatches)(void* pContext, const SYMBOL_NODE* pNode);
  /* shows or hides a node's item and expands or collapses it */
  void (*pfSetItem)(void* pContext, const SYMBOL_NODE* pNode, int Shown, int Expanded);
  /* NULL, or asked, before the children of a node that does not match are
   * looked at, to make those still due that match (with the nodes on their
   * way), so that the walk finds them */
  void (*pfSearchDue)(void* pContext, SYMBOL_NODE* pNode);
} SYMSEL_FILTER_OPS;
/* Applies a filter to the chain pFirst and its siblings (and below); returns
 * 1 when anything in it matched. Siblings are walked in a loop, so a file
 * of many globals needs no deep stack. */
int SYMSEL_ApplyFilter(const SYMBOL_NODE* pFirst, const SYMSEL_FILTER_OPS* pOps);
/* The match rule on the node's texts: file, name, type text (at most 199
 * characters), size "%i", address "0x%X"; the last three only with an item. */
int SYMSEL_NodeMatches(const SYMBOL_NODE* pNode, const char* sTypeText, int HasItem,
                       const char* sFilter);
/* The same rule in two steps for a filter run over many nodes: a node's
 * texts lower-cased once, and the lower-cased filter found in them. */
std::string SYMSEL_GetMatchText(const SYMBOL_NODE* pNode, const char* sTypeText, int HasItem);
std::string SYMSEL_LowerFilter(const char* sFilter);
/* 1 when a lower-cased filter may occur in a text that differs from node to
 * node of one type: an address ("0x%X", "past 4 GB") or an element's index
 * ("[12]"). */
int SYMSEL_MayMatchAnyNode(const std::string& sLowerFilter);

/*********************************************************************
 * New-project dialog
 */
typedef struct {
  const char* sText;
  int Value;
} NEWPRJ_COMBO_ENTRY;
#define NEWPRJ_NUM_INTERFACES 3
extern const NEWPRJ_COMBO_ENTRY NEWPRJ_aInterface[NEWPRJ_NUM_INTERFACES];
int NEWPRJ_GetInterfaceValue(int Index);
int NEWPRJ_GetInterfaceIndex(int Value);
/* A decimal number of the period field as microseconds: text that is no
 * number and negative values give 0, values above 4,294,967,295 that maximum. */
U32 NEWPRJ_ParsePeriod(const char* sText);
/* The rate label for the period field's text ("us, Sample Rate: 10kHz"). */
std::string NEWPRJ_FormatRateLabel(const char* sText);
/* The serial-number field: 0 and *pSerialNo set, or -1 when it does not
 * fit 32 bits (the caller warns and keeps the dialog open). */
int NEWPRJ_ParseSerialNo(const char* sText, U32* pSerialNo);

/*********************************************************************
 * Welcome dialog
 */
enum { WELCOME_OPENED = 0, WELCOME_CREATED = 1, WELCOME_CANCELLED = 3 };
/* The start option stored when the box is toggled: 0 show the dialog,
 * 1 open the recent project, 2 create a new one. */
int WELCOME_GetStartOption(int IsChecked, int IsRecentChecked);

#endif
