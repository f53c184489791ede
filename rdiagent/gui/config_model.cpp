/*
 * Property sheet logic.
 */
#include "config_model.h"

#include <limits.h>
#include <string.h>


// Rows in the order the reset list shows them, each with the ResetType value stored in the
// settings; row and type differ, e.g. row 0 holds type 3 and row 1 holds type 0.
const CONFIG_RESET_STRATEGY CONFIG_aResetStrategy[CONFIG_NUM_RESET_TYPES] = {
    {"No reset", 3},
    {"Hardware, halt after reset (normal)", 0},
    {"Hardware, halt after reset using WP", 4},
    {"Hardware, halt after reset using DBGRQ", 5},
    {"Hardware, halt with BP@0", 1},
    {"Software, for Analog Devices ADuC7xxx MCUs", 2},
    {"Software, for Atmel AT91SAM7 MCUs", 8},
    {"Hardware, for NXP LPC2xxx MCUs", 9},
};

// Maps a stored type back to a row: the first row holding it, else the row holding type 0. An
// unlisted type such as 6 therefore selects row 1; Row0 stays 0 only if no row held type 0.
int CONFIG_GetResetRow(int ResetType) {
  int Row0 = 0;
  for (int i = 0; i < CONFIG_NUM_RESET_TYPES; i++) {
    if (CONFIG_aResetStrategy[i].ResetType == ResetType)
      return i;
    if (CONFIG_aResetStrategy[i].ResetType == 0)
      Row0 = i;
  }
  return Row0;
}

// The pieces join as adjacent string literals; the third starts with a space because the second
// ends without one, and _SOFT_TAIL_1 stops mid-sentence so each soft-reset case appends its chip
// family.
#define _HW_HALT_1                                                                                 \
  "The hardware RESET pin is used to reset the CPU. After reset release, Trovik continuously "     \
  "tries to halt the CPU. This typically halts the CPU shortly after reset release; the CPU can "  \
  "in most systems execute some instructions before it is halted.\n"
#define _HW_HALT_2                                                                                 \
  "The number of instructions executed depends primarily on the JTAG speed: the higher the JTAG "  \
  "speed, the faster the CPU can be halted. Some CPUs can actually be halted before executing "    \
  "any instruction, because the start of the CPU is delayed after reset release."
#define _HW_HALT_3                                                                                 \
  " If a pause has been specified, Trovik waits for the specified time before trying to halt "     \
  "the CPU. This can be useful if a bootloader needs to be started after reset."
#define _SOFT_TAIL_1                                                                               \
  "This sequence performs a reset of CPU and peripherals and halts the CPU before executing "      \
  "instructions of the user program. It is recommended reset sequence for "

// Types 4 and 5 get type 0's text without the pause paragraph, 1 and 9 share the breakpoint text,
// and every other value, listed like 3 or not, gets the no-reset text.
const char* CONFIG_GetResetDescription(int ResetType) {
  switch (ResetType) {
  case 0:
    return _HW_HALT_1 _HW_HALT_2 _HW_HALT_3;
  case 4:
  case 5:
    return _HW_HALT_1 _HW_HALT_2;
  case 1:
  case 9:
    return "The hardware RESET pin is used to reset the CPU. Before doing so, the ICE breaker is "
           "programmed to halt program execution at address 0; effectively a breakpoint is set at "
           "address 0. If this strategy works, the CPU is actually halted before executing a "
           "single instruction. This reset strategy does not work on all systems for two "
           "reasons:\n"
           "a) if nRESET and nTRST are coupled, either on the board or the CPU itself, reset "
           "clears the breakpoint, which means the CPU is not stopped after reset.\n"
           "b) Some MCUs contain a bootloader program (sometimes called kernel), which needs to "
           "be executed to enable JTAG access.";
  case 2:
    return "The following sequence is executed:\n- The CPU is halted\n- A soft reset sequence is "
           "downloaded to RAM\n- A breakpoint at 0 is set\n- The soft reset sequence is "
           "executed\n" _SOFT_TAIL_1
           "Analog Devices ADuC7xxx MCUs and works with these chips only.";
  case 8:
    return "The following sequence is executed:\n- The CPU is halted\n- A breakpoint at 0 is "
           "set\n- A soft reset is performed\n" _SOFT_TAIL_1
           "Atmel AT91SAM7 MCUs and works with these chips only.";
  default:
    return "No reset is performed.";
  }
}

const int CONFIG_aSpeed[CONFIG_NUM_SPEEDS] = {5,    10,   20,   30,   50,   100,  200,  300,  400,
                                              500,  600,  750,  900,  1000, 1334, 1600, 2000, 2667,
                                              3200, 4000, 4800, 5334, 6000, 8000, 9600, 12000};

int CONFIG_GetSpeedRow(int Speed) {
  for (int i = 0; i < CONFIG_NUM_SPEEDS; i++) {
    if (CONFIG_aSpeed[i] == Speed)
      return i;
  }
  // A speed not in the table, such as 7 or 0, has no row, and the caller gets -1 rather than an
  // index.
  return -1;
}

// Auto wins over adaptive: with both flags set the mode reads as auto.
CONFIG_SPEED_MODE CONFIG_GetSpeedMode(const AGENT_SETTINGS* p) {
  if (p->UseAutoSpeed)
    return CONFIG_SPEED_AUTO;
  return p->UseAdaptive ? CONFIG_SPEED_ADAPTIVE : CONFIG_SPEED_FIXED;
}

// Both flags are written, so after this call at most one of them is set; fixed clears both.
void CONFIG_SetSpeedMode(AGENT_SETTINGS* p, CONFIG_SPEED_MODE Mode) {
  p->UseAutoSpeed = Mode == CONFIG_SPEED_AUTO;
  p->UseAdaptive = Mode == CONFIG_SPEED_ADAPTIVE;
}

// IRLen is four times the position, so position 3 gives 12 and replaces any IRLen set before this
// call.
void CONFIG_SetPosition(AGENT_SETTINGS* p, int Position) {
  p->Position = Position;
  p->IRLen = 4 * Position;
}

// Each flag is computed from the record alone, so it can be recomputed after any change; e.g. the
// reset delay is enabled only for types 0 and 1, the speed list only in fixed mode.
void CONFIG_GetEnables(const AGENT_SETTINGS* p, CONFIG_ENABLES* e) {
  int USB = p->ConnectMode == 1;
  e->SerialBoxShown = USB;
  e->SerialFieldShown = USB && p->UseSerialNo;
  e->HostFieldShown = p->ConnectMode == 2;
  e->SetupEnabled = p->UseSetupFile != 0;
  e->SpeedListEnabled = CONFIG_GetSpeedMode(p) == CONFIG_SPEED_FIXED;
  e->ChainEnabled = p->MultipleTargets != 0;
  e->ResetDelayEnabled = p->ResetType == 0 || p->ResetType == 1;
  e->ARMLogEnabled = p->TrovikARM_Enable != 0;
  e->RDILogEnabled = p->TrovikRDI_Enable != 0;
}

int CONFIG_Differs(const AGENT_SETTINGS* a, const AGENT_SETTINGS* b) {
  // The integers lead the record; texts are compared up to their NUL, since
  // bytes behind it are never stored.
  if (memcmp(a, b, offsetof(AGENT_SETTINGS, acTrovikARM_LogFile)) != 0)
    return 1;
  return strcmp(a->acTrovikARM_LogFile, b->acTrovikARM_LogFile) != 0 ||
         strcmp(a->acTrovikRDI_LogFile, b->acTrovikRDI_LogFile) != 0 ||
         strcmp(a->acSetupFile, b->acSetupFile) != 0 ||
         strcmp(a->acConfigFile, b->acConfigFile) != 0 || strcmp(a->acHostName, b->acHostName) != 0;
}

// Only decimal digits are accepted, with one leading '-' when Min is negative; spaces or '+' fail,
// as do empty text and a lone '-'. *pValue is written only on success, so a refused entry leaves
// the field as it was.
int CONFIG_ParseNumber(const char* sText, int Min, int Max, int* pValue) {
  if (sText == NULL)
    return 0;
  const char* s = sText;
  int Neg = 0;
  if (*s == '-' && Min < 0) {
    Neg = 1;
    s++;
  }
  if (*s == 0)
    return 0;
  long long v = 0;
  for (; *s; s++) {
    if (*s < '0' || *s > '9')
      return 0;
    v = v * 10 + (*s - '0');
    // This bound keeps the long long far from overflow; the extra 1 lets "-2147483648" through,
    // while "2147483648" gets past here and then fails the Max test.
    if (v > (long long)INT_MAX + 1)
      return 0;
  }
  if (Neg)
    v = -v;
  if (v < Min || v > Max)
    return 0;
  *pValue = (int)v;
  return 1;
}

int CONFIG_SetNumberField(AGENT_SETTINGS* p, CONFIG_FIELD Field, const char* sText) {
  switch (Field) {
  case CONFIG_FIELD_USB_SERIAL:
    return CONFIG_ParseNumber(sText, 0, INT_MAX, &p->USBSerialNo);
  // 0 and 0xFFFF stand for auto and adaptive where the speed is reported.
  case CONFIG_FIELD_SPEED:
    return CONFIG_ParseNumber(sText, 1, 0xFFFE, &p->Speed);
  case CONFIG_FIELD_IRLEN:
    // Only 0 to 255 is taken, so "256" is refused; a later CONFIG_SetPosition overwrites this
    // value.
    return CONFIG_ParseNumber(sText, 0, 255, &p->IRLen);
  case CONFIG_FIELD_RESET_DELAY:
    return CONFIG_ParseNumber(sText, 0, INT_MAX, &p->ResetDelay);
  }
  return 0;
}

void CONFIG_GetSheetTitle(char* sBuffer, unsigned BufferSize) {
  UTIL_snprintf(sBuffer, (int)BufferSize, "%s Configuration", AGENT_GetTitle());
}

const char* CONFIG_GetHostInfoText(void) {
  return "You may specify one of the following:\n\nBlank:\t\tManually select from a list of "
         "available emulators.\nName:\t\tSelect by name. May also be a nickname assigned to "
         "emulator.\n\t\tExample: localhost, OfficeTrovik.\n"
         "Serial number:\tSelect by serial number of emulator.\n\t\tExample: 281100001\n"
         "IP address:\tSelect by numerical IP address.\n\t\tExample: 192.168.2.3\n";
}

const char ABOUT_sCompiled[] = "Compiled 15:46:34 on May 29 2024";

// Version/10000 is printed first, the next two digits after the dot, and the last two (Minor) as a
// suffix: 1 to 26 a letter, above 26 'z' and two digits, 0 nothing. So 61214 gives "V6.12n" and
// 61227 "V6.12z01".
void ABOUT_FormatDLLVersion(U32 Version, char* sBuffer, unsigned BufferSize) {
  U32 Minor = Version % 100;
  char acLetter[8] = "";
  if (Minor >= 1 && Minor <= 26)
    UTIL_snprintf(acLetter, sizeof(acLetter), "%c", (char)(0x60 + Minor));
  else if (Minor > 26)
    UTIL_snprintf(acLetter, sizeof(acLetter), "z%.2u", Minor - 26);
  UTIL_snprintf(sBuffer, (int)BufferSize, "using TrovikARM.dll V%u.%.2u%s", Version / 10000,
                (Version / 100) % 100, acLetter);
}

/*********************************************************************
 * Working copy
 */
static ConfigStore* _pStore;

// Every ConfigModel goes through this one shared pointer, so it must be set before any method
// below is called.
void CONFIG_SetStore(ConfigStore* pStore) { _pStore = pStore; }

std::string ConfigModel::SaveFailure() const { return _pStore->SaveFailure(); }

// Opening starts an editing session: the working copy begins as the stored settings and no key is
// marked set.
void ConfigModel::Open() {
  _pStore->Load(&_Loaded);
  _Working = _Loaded;
  _Set = SETTINGS_SET_KEYS{};
}

// SETTINGS_MarkSetKeys compares the two results to mark each key the change wrote. A change that
// derives the new value from the old, like Speed += 1, leaves the two copies different there too,
// so that key is not marked.
void ConfigModel::Change(const std::function<void(AGENT_SETTINGS&)>& f) {
  // The same change on a copy that differs from the working copy in every
  // byte agrees with it only in the fields the change wrote, whatever
  // value it wrote there.
  AGENT_SETTINGS Other = _Working;
  unsigned char* p = reinterpret_cast<unsigned char*>(&Other);
  for (size_t i = 0; i < sizeof(Other); i++)
    p[i] = (unsigned char)~p[i];
  f(_Working);
  f(Other);
  SETTINGS_MarkSetKeys(&_Working, &Other, &_Set);
}

// Nonzero when a field differs from the loaded record, or, with the fields equal, when the store's
// test of the marked keys is nonzero.
int ConfigModel::CanApply() const {
  return CONFIG_Differs(&_Working, &_Loaded) || _pStore->IsSetKeyUnsaved(&_Set);
}

// Every key is marked set, so the store's Apply receives each of them as set, including keys whose
// default equals the loaded value.
void ConfigModel::ResetToDefaults() {
  _pStore->GetDefaults(&_Working);
  memset(_Set.abIsSet, 1, sizeof(_Set.abIsSet));
}

// Checked only while the setup file is enabled; a file that exists but cannot be opened for
// reading counts as missing too.
int ConfigModel::SetupFileMissing() const {
  if (!_Working.UseSetupFile)
    return 0;
  SYS_FILE_HANDLE h =
      SYS_FILE_OpenToRead(_Working.acSetupFile, SYS_FILE_READ | SYS_FILE_SHARE_READ, 0, 0);
  if (h == SYS_FILE_INVALID_HANDLE)
    return 1;
  SYS_FILE_Close(h);
  return 0;
}

CONFIG_APPLY_RESULT ConfigModel::Apply() {
  // Tested before the unchanged check, so an unopenable setup file blocks Apply even when nothing
  // changed.
  if (SetupFileMissing())
    return CONFIG_APPLY_NO_SETUP_FILE;
  if (!CanApply())
    return CONFIG_APPLY_UNCHANGED;
  CONFIG_APPLY_RESULT r = _pStore->Apply(&_Working, &_Set, &_Loaded);
  // Any other result keeps the working copy and its marks as they were.
  if (r == CONFIG_APPLY_SAVED || r == CONFIG_APPLY_SAVED_RESTART) {
    // What the store holds now, the other keys as its file has them
    // (edited since the sheet opened, maybe).
    _pStore->Saved(&_Loaded);
    _Working = _Loaded;
    _Set = SETTINGS_SET_KEYS{};
  }
  return r;
}
