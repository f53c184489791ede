/*
 * Kandrel: the main sequence. Every text goes to standard output; every
 * failure prints its text and makes the exit code -1.
 */
#include "kandrel.h"

#include "console/console.h"
#include "otalloc.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define _PRODUCT_NAME "Kandrel"
#define _VERSION_MAJOR 7
#define _VERSION_MINOR 96
#define _VERSION_LETTER "j"

#define _OPERATION_SIZE (KANDREL_MAX_OPERATION_LEN + 1)
#define _SCRIPT_PATH_SIZE (KANDREL_MAX_SCRIPT_PATH_LEN + 1)
/* The program's folder, "Script/" and a script path. */
#define _FULL_PATH_SIZE (SYS_MAX_PATH + 8 + _SCRIPT_PATH_SIZE)
#define _SCRIPT_FOLDER "Script/"
#define _PCV2_MAGIC "PCV2"
#define _MAGIC_LEN 4

static_assert(sizeof(U32) == 4, "image size field");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(SCRIPT_COMPILE_PARA, pfErrorOut) == 4 &&
                  offsetof(SCRIPT_COMPILE_PARA, pfAlloc) == 8 &&
                  offsetof(SCRIPT_COMPILE_PARA, pImage) == 12 &&
                  offsetof(SCRIPT_COMPILE_PARA, ImageSize) == 16 &&
                  sizeof(SCRIPT_COMPILE_PARA) == 20,
              "32-bit compile record");
#else
static_assert(offsetof(SCRIPT_COMPILE_PARA, pfErrorOut) == 8 &&
                  offsetof(SCRIPT_COMPILE_PARA, pfAlloc) == 16 &&
                  offsetof(SCRIPT_COMPILE_PARA, pImage) == 24 &&
                  offsetof(SCRIPT_COMPILE_PARA, ImageSize) == 32 &&
                  sizeof(SCRIPT_COMPILE_PARA) == 40,
              "64-bit compile record");
#endif

/*********************************************************************
 * The run's settings and flags. The callbacks the probe DLL calls carry no
 * context, so what they touch lives here; _InitRun resets it for each run.
 */
typedef struct {
  OTALLOC_BLOCK* pArena;
  char acOperation[_OPERATION_SIZE];
  char acScriptFile[_SCRIPT_PATH_SIZE];
  CONFIG_VAL_ITEM* pConfigVals; /* newest first */
  int TIF;
  U32 Speed;
  int HasOperation; /* each set when its option was given, even empty */
  int HasScriptFile;
  int HasCompileError;
  char acCompileError[KANDREL_COMPILE_ERROR_SIZE];
  int HasProbeError;
} KANDREL_RUN;

static KANDREL_RUN _Run;

/* The six script functions, fetched once. */
typedef struct {
  SCRIPT_COMPILE_FUNC pfCompile;
  SCRIPT_CREATE_INSTANCE_FUNC pfCreateInstance;
  SCRIPT_FREE_INSTANCE_FUNC pfFreeInstance;
  SCRIPT_HAS_ENTRY_FUNC pfHasEntry;
  SCRIPT_EXECUTE_FUNC pfExecute;
  SCRIPT_SET_CONFIG_VAL_FUNC pfSetConfigVal;
} KANDREL_SCRIPT_API;

/* Input (an option, a value, a path) as a message shows it. A message
 * echoes at most two pieces, each in a buffer of its own. */
static const char* _Echo(const char* sText) {
  static char _aacEcho[2][CONSOLE_ECHO_SIZE];
  static unsigned _Next;
  char* sBuffer = _aacEcho[_Next++ % 2];
  return CONSOLE_EchoText(sBuffer, CONSOLE_ECHO_SIZE, sText);
}

static void _InitRun(void) {
  memset(&_Run, 0, sizeof(_Run));
  _Run.TIF = KANDREL_TIF_NONE;
  _Run.Speed = KANDREL_SPEED_NONE;
}

/*********************************************************************
 * Callbacks handed to the probe DLL
 */
/* The library's texts (a script's log() among them) are echoed as input
 * is: they come from outside. */
static void SYS_STDCALL _cbLog(const char* sText) {
  char acEcho[CONSOLE_ECHO_LINES_SIZE];
  _ConsolePrintf("Trovik log: %s\n", CONSOLE_EchoLines(acEcho, sizeof(acEcho), sText));
}

static void SYS_STDCALL _cbErrorOut(const char* sText) {
  char acEcho[CONSOLE_ECHO_LINES_SIZE];
  _ConsolePrintf("Trovik error: %s\n", CONSOLE_EchoLines(acEcho, sizeof(acEcho), sText));
  _Run.HasProbeError = 1;
}

static void SYS_STDCALL _cbCompileError(const char* sText) {
  if (_Run.HasCompileError == 0) {
    UTIL_CopyString(_Run.acCompileError, sText ? sText : "", sizeof(_Run.acCompileError));
    _Run.HasCompileError = 1;
  }
}

static void* SYS_STDCALL _cbAlloc(U32 NumBytes) {
  return SYS_MEM_Alloc(NumBytes);
}

/*********************************************************************
 * Options
 */
typedef int _OPTION_HANDLER(const char* sOption, const char* sValue);

typedef struct {
  _OPTION_HANDLER* pfHandler;
  const char* sName;
  int NeedsValue;
} _OPTION;

typedef struct {
  const char* sName;
  int Number;
} _TIF_NAME;

static const _TIF_NAME _aTIFNames[] = {
    {"JTAG", 0}, {"SWD", 1}, {"BDM3", 2}, {"UART", 3}, {"FINE", 3}, {"2-wire-JTAG-PIC32", 4},
    {"ICSP", 4}, {"SPI", 5}, {"C2", 6},   {"cJTAG", 7}, {"MC2WJTAG_TDI", 10}, {"2-wire", 10},
};

/* Copies a text value into a fixed field; a value that does not fit is an
 * error, since a cut name would name another entry point or file. */
static int _CopyLimited(const char* sOption, const char* sValue, char* sDest, unsigned DestSize) {
  if (UTIL_GetStringLen(sValue) >= DestSize) {
    _ConsolePrintf("Option '%s': Value too long (at most %u characters)\n", sOption,
                   DestSize - 1);
    return -1;
  }
  UTIL_CopyString(sDest, sValue, DestSize);
  return 0;
}

static int _OnOperation(const char* sOption, const char* sValue) {
  _Run.HasOperation = 1;
  return _CopyLimited(sOption, sValue, _Run.acOperation, sizeof(_Run.acOperation));
}

static int _OnScriptFile(const char* sOption, const char* sValue) {
  _Run.HasScriptFile = 1;
  return _CopyLimited(sOption, sValue, _Run.acScriptFile, sizeof(_Run.acScriptFile));
}

/* A copy of n characters of s in the arena, or NULL. */
static char* _ArenaCopy(const char* s, unsigned n) {
  char* p = (char*)OTALLOC_Alloc(_Run.pArena, n + 1);
  if (p) {
    memcpy(p, s, n);
    p[n] = 0;
  }
  return p;
}

static int _OnSetConfigVal(const char* sOption, const char* sValue) {
  int Pos = UTIL_FindChar(sValue, '=');
  if (Pos <= 0 || sValue[Pos + 1] == 0) {
    _ConsolePrintf("%s: Syntax error\n", sOption);
    return -1;
  }
  CONFIG_VAL_ITEM* pItem = (CONFIG_VAL_ITEM*)OTALLOC_Alloc(_Run.pArena, sizeof(CONFIG_VAL_ITEM));
  if (pItem) {
    pItem->sKey = _ArenaCopy(sValue, (unsigned)Pos);
    pItem->sValue = _ArenaCopy(sValue + Pos + 1, UTIL_GetStringLen(sValue + Pos + 1));
  }
  if (pItem == NULL || pItem->sKey == NULL || pItem->sValue == NULL) {
    _ConsolePrintf("%s: Failed to allocate memory\n", sOption);
    return -1;
  }
  pItem->pNext = _Run.pConfigVals;
  _Run.pConfigVals = pItem;
  return 0;
}

static int _OnTIF(const char* sOption, const char* sValue) {
  for (unsigned i = 0; i < sizeof(_aTIFNames) / sizeof(_aTIFNames[0]); i++) {
    if (UTIL_CompareStringNoCase(sValue, _aTIFNames[i].sName) == 0) {
      _Run.TIF = _aTIFNames[i].Number;
      return 0;
    }
  }
  _ConsolePrintf("Option '%s': Unknown interface '%s'\n", sOption, _Echo(sValue));
  return -1;
}

/* The probe takes its speed as a 16-bit kHz field (0 its automatic speed,
 * 0xFFFF adaptive); a larger number would reach it cut to another speed. */
#define _SPEED_MAX_KHZ 0xFFFFu
/* Digits beyond this many could wrap the 64-bit parse into range. */
#define _SPEED_MAX_DIGITS 15

static int _OnSpeed(const char* sOption, const char* sValue) {
  if (UTIL_CompareStringNoCase(sValue, "adaptive") == 0) {
    _Run.Speed = KANDREL_SPEED_ADAPTIVE;
    return 0;
  }
  char* s = (char*)sValue;
  I64 Value;
  UTIL_SkipBlanks(&s);
  const char* sDigits = s + (*s == '-');
  if (sDigits[0] == '0' && (sDigits[1] == 'x' || sDigits[1] == 'X')) {
    sDigits += 2;
  }
  while (*sDigits == '0') {
    sDigits++;
  }
  /* The whole word must be the number: "4000x" is no speed either. */
  if (UTIL_ParseInt64(&s, &Value, 0) != 0 || UTIL_SkipBlanks(&s) != 0 ||
      s - sDigits > _SPEED_MAX_DIGITS || Value < 0 || Value > (I64)_SPEED_MAX_KHZ ||
      Value == (I64)KANDREL_SPEED_NONE) {
    _ConsolePrintf("Option '%s': Invalid value\n", sOption);
    return -1;
  }
  _Run.Speed = (U32)Value;
  return 0;
}

static const _OPTION _aOptions[] = {
    {_OnOperation, "-Operation", 1}, {_OnScriptFile, "-ScriptFile", 1},
    {_OnSetConfigVal, "-SetConfigVal", 1}, {_OnTIF, "-TIF", 1},
    {_OnTIF, "-If", 1},                    {_OnSpeed, "-Speed", 1},
};

static void _PrintUsage(void) {
  _ConsolePrintf("Usage: Kandrel -Operation <EntryPoint> -ScriptFile <Script> -TIF <Interface>\n"
                 "               -Speed <kHz>|adaptive [-SetConfigVal <Key>=<Value>]...\n"
                 "  -Operation     the script function to run\n"
                 "  -ScriptFile    a TrovikScript file, or an image compiled before (PCV2); a\n"
                 "                 relative one missing here is looked for in Script/ beside\n"
                 "                 the program\n"
                 "  -TIF           the target interface (-If for short): ");
  /* The names of the table, wrapped under the column of the descriptions. */
  unsigned Column = 55;
  for (unsigned i = 0; i < sizeof(_aTIFNames) / sizeof(_aTIFNames[0]); i++) {
    unsigned Len = UTIL_GetStringLen(_aTIFNames[i].sName);
    if (i > 0) {
      _ConsolePrintf(",");
      Column++;
      if (Column + 1 + Len > 78) {
        _ConsolePrintf("\n                 %s", _aTIFNames[i].sName);
        Column = 17 + Len;
        continue;
      }
      _ConsolePrintf(" ");
      Column++;
    }
    _ConsolePrintf("%s", _aTIFNames[i].sName);
    Column += Len;
  }
  _ConsolePrintf("\n"
                 "  -Speed         the interface speed in kHz (0x for hexadecimal), or adaptive\n"
                 "  -SetConfigVal  a setting the script reads; may be given several times\n"
                 "-Operation, -ScriptFile, -TIF and -Speed are required. Exit code 0 on\n"
                 "success, 255 on any failure.\n");
}

/* 0 when every required option was given, else -1 after a message for
 * each that is missing: a missing one is a fault of the command line, told
 * before the probe is opened. */
static int _CheckRequiredOptions(void) {
  int r = 0;
  if (_Run.HasOperation == 0) {
    _ConsolePrintf("No operation selected\n  Add -Operation <EntryPoint>.\n");
    r = -1;
  }
  if (_Run.HasScriptFile == 0) {
    _ConsolePrintf("No script file selected\n  Add -ScriptFile <Script>.\n");
    r = -1;
  }
  if (_Run.TIF == KANDREL_TIF_NONE) {
    _ConsolePrintf("No TIF selected\n  Add -TIF <Interface>, such as -TIF SWD or -TIF JTAG.\n");
    r = -1;
  }
  if (_Run.Speed == KANDREL_SPEED_NONE) {
    _ConsolePrintf("No TIF speed selected\n  Add -Speed <kHz>, such as -Speed 4000, or "
                   "-Speed adaptive.\n");
    r = -1;
  }
  return r;
}

/* 0, 1 when the usage was asked for, or -1 after the message. */
static int _ParseCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    char* sWord = argv[i];
    UTIL_SkipBlanks(&sWord);
    if (CLI_IsHelpWord(sWord)) {
      return 1;
    }
    const _OPTION* pOption = NULL;
    for (unsigned k = 0; k < sizeof(_aOptions) / sizeof(_aOptions[0]); k++) {
      if (UTIL_CompareStringNoCase(sWord, _aOptions[k].sName) == 0) {
        pOption = &_aOptions[k];
        break;
      }
    }
    if (pOption == NULL) {
      _ConsolePrintf("Unknown command line option: %s\n", _Echo(sWord));
      return -1;
    }
    const char* sValue = NULL;
    if (pOption->NeedsValue) {
      if (i + 1 >= argc) {
        _ConsolePrintf("Missing parameter after command line option '%s'\n", _Echo(sWord));
        return -1;
      }
      sValue = argv[++i];
    }
    if (pOption->pfHandler(pOption->sName, sValue) != 0) {
      return -1;
    }
  }
  return 0;
}

/*********************************************************************
 * Script file
 */
/* Opens the script file as given, else (for a relative path that names
 * nothing there) in "Script/" beside the program. Only a regular file is
 * opened: a named pipe without a writer held the program for ever. The path
 * opened, or tried last, is left in sPath. */
static SYS_FILE_HANDLE _OpenScriptFile(char* sPath, unsigned PathSize) {
  UTIL_CopyString(sPath, _Run.acScriptFile, PathSize);
  SYS_FILE_HANDLE hFile = SYS_FILE_OpenToRead(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ, 0, 0);
  /* Only a name that leads nowhere is looked for elsewhere: a file that is
   * there but cannot be read is told with its own reason, and a link to a
   * missing file names what the user meant. */
  U32 Error = SYS_GetLastError();
  if (hFile == SYS_FILE_INVALID_HANDLE &&
      (Error == SYS_ERROR_FILE_NOT_FOUND || Error == SYS_ERROR_PATH_NOT_FOUND) &&
      !SYS_FILE_IsLink(sPath) && SYS_PATH_IsAbsolute(_Run.acScriptFile) == 0) {
    char acDir[SYS_MAX_PATH];
    char acRel[8 + _SCRIPT_PATH_SIZE];
    SYS_GetModuleDir(acDir, sizeof(acDir));
    /* Without the program's folder "Script/" would be taken from the root. */
    if (acDir[0]) {
      UTIL_snprintf(acRel, sizeof(acRel), "%s%s", _SCRIPT_FOLDER, _Run.acScriptFile);
      SYS_PATH_Combine(acDir, acRel, sPath, PathSize);
      hFile = SYS_FILE_OpenToRead(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ, 0, 0);
    }
  }
  return hFile;
}

/* Reads NumBytes from the file's start; 0 when all of them came. */
static int _ReadWhole(SYS_FILE_HANDLE hFile, void* pData, U32 NumBytes) {
  U32 NumRead = 0;
  if (SYS_FILE_Seek(hFile, 0, SEEK_SET) != 0) {
    return -1;
  }
  while (NumRead < NumBytes) {
    int r = SYS_FILE_Read(hFile, (U8*)pData + NumRead, NumBytes - NumRead);
    if (r <= 0) {
      return -1;
    }
    NumRead += (U32)r;
  }
  return 0;
}

/* A script function the DLL does not provide is never called. */
static int _CheckFunc(const void* pf, int Index) {
  if (pf == NULL) {
    _ConsolePrintf("The probe DLL does not provide script function %d\n", Index);
    return -1;
  }
  return 0;
}

/* Steps from the script file to the entry point's result. The instance
 * handle is left in *phInstance as soon as it exists; the image in
 * *ppImage. 0 when the function ran and returned 0 or more. */
static int _RunScript(const KANDREL_SCRIPT_API* pApi, void** ppImage, int* phInstance) {
  char acPath[_FULL_PATH_SIZE];
  U8 abMagic[_MAGIC_LEN];
  U32 ImageSize = 0;
  int r = -1;

  if (_Run.acScriptFile[0] == 0) {
    _ConsolePrintf("Failed to open script file: '<Empty>'\n");
    return -1;
  }
  SYS_FILE_HANDLE hFile = _OpenScriptFile(acPath, sizeof(acPath));
  if (hFile == SYS_FILE_INVALID_HANDLE) {
    const char* sReason = SYS_FILE_GetOpenReason(acPath, SYS_GetLastError());
    /* The path as typed comes first: a user who mistyped it, or ran the
     * program from another folder, would not know it from the fallback. */
    if (strcmp(acPath, _Run.acScriptFile) != 0) {
      _ConsolePrintf("Failed to open script file: '%s' (also tried '%s'): %s\n",
                     _Echo(_Run.acScriptFile), _Echo(acPath), sReason);
    } else {
      _ConsolePrintf("Failed to open script file: '%s': %s\n", _Echo(acPath), sReason);
    }
    return -1;
  }
  _ConsolePrintf("Opened script file: '%s'\n", _Echo(acPath));
  I64 FileSize64 = SYS_FILE_GetSize64(hFile);
  /* An image is read whole: its size is checked before any memory is
   * taken for it. */
  U32 FileSize = (U32)FileSize64;
  int IsImage = 0;
  if (FileSize64 >= 0 && FileSize64 < _MAGIC_LEN) {
    _ConsolePrintf("Invalid file size (< 4) of script file\n");
  } else if (FileSize64 < 0 || _ReadWhole(hFile, abMagic, _MAGIC_LEN) != 0) {
    _ConsolePrintf("Failed to read script file\n");
  } else {
    IsImage = memcmp(abMagic, _PCV2_MAGIC, _MAGIC_LEN) == 0;
    r = 0;
  }
  if (r == 0 && IsImage && FileSize64 > (I64)KANDREL_MAX_IMAGE_SIZE) {
    _ConsolePrintf("Invalid file size (> %u) of script file\n", (unsigned)KANDREL_MAX_IMAGE_SIZE);
    r = -1;
  } else if (r == 0 && IsImage) {
    *ppImage = SYS_MEM_Alloc(FileSize);
    if (*ppImage == NULL) {
      _ConsolePrintf("Failed to open script file: '%s'\n", _Echo(_Run.acScriptFile));
      r = -1;
    } else if (_ReadWhole(hFile, *ppImage, FileSize) != 0) {
      _ConsolePrintf("Failed to read script file\n");
      r = -1;
    }
    ImageSize = FileSize;
  }
  SYS_FILE_Close(hFile);
  if (r != 0) {
    return -1;
  }
  if (IsImage == 0) {
    if (_CheckFunc((const void*)pApi->pfCompile, KANDREL_FUNC_COMPILE) != 0) {
      return -1;
    }
    SCRIPT_COMPILE_PARA Para;
    memset(&Para, 0, sizeof(Para));
    Para.sScriptFile = acPath; /* the DLL reads the file that was found */
    Para.pfErrorOut = _cbCompileError;
    Para.pfAlloc = _cbAlloc;
    r = pApi->pfCompile(&Para);
    *ppImage = Para.pImage;
    ImageSize = Para.ImageSize;
    if (r < 0 || _Run.HasCompileError) {
      if (_Run.HasCompileError) {
        _ConsolePrintf("Failed to compile script file: '%s'\n", _Echo(_Run.acCompileError));
      } else {
        _ConsolePrintf("Failed to compile script file\n");
      }
      return -1;
    }
    /* Success without an image would hand the instance nothing to load. */
    if (Para.pImage == NULL || Para.ImageSize == 0) {
      _ConsolePrintf("Failed to compile script file\n");
      return -1;
    }
  }
  if (_CheckFunc((const void*)pApi->pfCreateInstance, KANDREL_FUNC_CREATE_INSTANCE) != 0 ||
      _CheckFunc((const void*)pApi->pfFreeInstance, KANDREL_FUNC_FREE_INSTANCE) != 0) {
    return -1;
  }
  int hInstance = pApi->pfCreateInstance(*ppImage, ImageSize);
  if (hInstance < 0) {
    _ConsolePrintf("Failed to load script file instance: '%s'\n", _Echo(_Run.acScriptFile));
    return -1;
  }
  *phInstance = hInstance;
  if (_Run.pConfigVals &&
      _CheckFunc((const void*)pApi->pfSetConfigVal, KANDREL_FUNC_SET_CONFIG_VAL) != 0) {
    return -1;
  }
  for (const CONFIG_VAL_ITEM* p = _Run.pConfigVals; p; p = p->pNext) {
    if (pApi->pfSetConfigVal(hInstance, p->sKey, p->sValue) < 0) {
      _ConsolePrintf("Failed to register key-value pair %s=%s\n", _Echo(p->sKey), _Echo(p->sValue));
      return -1;
    }
  }
  if (_CheckFunc((const void*)pApi->pfHasEntry, KANDREL_FUNC_HAS_ENTRY) != 0 ||
      _CheckFunc((const void*)pApi->pfExecute, KANDREL_FUNC_EXECUTE) != 0) {
    return -1;
  }
  if (pApi->pfHasEntry(hInstance, _Run.acOperation) != 1) {
    _ConsolePrintf("Specified script file does not have an entry point with name '%s'\n",
                   _Echo(_Run.acOperation));
    return -1;
  }
  int Result = 0;
  if (pApi->pfExecute(hInstance, _Run.acOperation, &Result, 0, 0) < 0) {
    _ConsolePrintf("Failed to execute function '%s' from script file\n", _Echo(_Run.acOperation));
    return -1;
  }
  if (Result < 0) {
    _ConsolePrintf("Script file function '%s' returned with error code %d\n",
                   _Echo(_Run.acOperation), Result);
    return -1;
  }
  return 0;
}

/*********************************************************************
 * Main sequence
 */
static void _PrintBanner(void) {
  char acVersion[16];
  UTIL_snprintf(acVersion, sizeof(acVersion), "V%d.%.2d%s", _VERSION_MAJOR, _VERSION_MINOR,
                _VERSION_LETTER);
  _ConsolePrintf("Kelvane %s %s%s\n", _PRODUCT_NAME, acVersion, "");
  _ConsolePrintf("Compiled %s %s\n'q' to quit '?' for help\n\n", __DATE__, __TIME__);
}

static void _GetScriptApi(KANDREL_SCRIPT_API* pApi) {
  pApi->pfCompile = (SCRIPT_COMPILE_FUNC)TROVIK_GetpFunc(KANDREL_FUNC_COMPILE);
  pApi->pfCreateInstance =
      (SCRIPT_CREATE_INSTANCE_FUNC)TROVIK_GetpFunc(KANDREL_FUNC_CREATE_INSTANCE);
  pApi->pfFreeInstance = (SCRIPT_FREE_INSTANCE_FUNC)TROVIK_GetpFunc(KANDREL_FUNC_FREE_INSTANCE);
  pApi->pfHasEntry = (SCRIPT_HAS_ENTRY_FUNC)TROVIK_GetpFunc(KANDREL_FUNC_HAS_ENTRY);
  pApi->pfExecute = (SCRIPT_EXECUTE_FUNC)TROVIK_GetpFunc(KANDREL_FUNC_EXECUTE);
  pApi->pfSetConfigVal = (SCRIPT_SET_CONFIG_VAL_FUNC)TROVIK_GetpFunc(KANDREL_FUNC_SET_CONFIG_VAL);
}

/* Probe set-up once the probe is open: 0, or -1 after its message. */
/* Both were checked with the command line (_CheckRequiredOptions). */
static int _SetupInterface(void) {
  if (TROVIK_TIF_Select(_Run.TIF) != 0) {
    _ConsolePrintf("Failed to select TIF\n");
    return -1;
  }
  TROVIK_SetSpeed(_Run.Speed);
  return 0;
}

int KANDREL_Main(int argc, char** argv) {
  KANDREL_SCRIPT_API Api;
  void* pImage = NULL;
  int hInstance = -1;
  int r;

  _InitRun();
  _PrintBanner();
  _Run.pArena = OTALLOC_Create();
  if (_Run.pArena == NULL) {
    _ConsolePrintf("Failed to create OTALLOC instance\n");
    return -1;
  }
  if (argc > 1) {
    _ConsolePrintf("Command line: ");
    for (int i = 1; i < argc; i++) {
      _ConsolePrintf("%s ", _Echo(argv[i]));
    }
    _ConsolePrintf("\n");
  }
  /* The command line first: a typo or a missing option is told as such,
   * also where the probe DLL is missing. */
  r = _ParseCommandLine(argc, argv);
  if (r == 1) {
    _PrintUsage();
  } else if (r != 0) {
    _ConsolePrintf("Error while parsing command line\n");
    _ConsolePrintf("Kandrel -h shows the usage.\n");
  } else if (_CheckRequiredOptions() != 0) {
    _PrintUsage();
    r = -1;
  }
  /* The thunks of a missing DLL answer 0, which reads as an open probe and
   * a selected interface; so the DLL must be there before anything runs. */
  if (r == 0 && PROBEDLL_Load(1) != 0) {
    _ConsolePrintf("ERROR: Failed to load the probe DLL %s\n", PROBEDLL_FILE_NAME);
    r = -1;
  }
  if (r != 0) {
    OTALLOC_Destroy(_Run.pArena);
    _Run.pArena = NULL;
    return r == 1 ? 0 : -1;
  }
  _GetScriptApi(&Api);
  const char* sError = TROVIK_OpenEx(_cbLog, _cbErrorOut);
  if (sError) {
    char acEcho[CONSOLE_ECHO_LINES_SIZE];
    _ConsolePrintf("ERROR: %s\n", CONSOLE_EchoLines(acEcho, sizeof(acEcho), sError));
    OTALLOC_Destroy(_Run.pArena);
    return -1;
  }
  r = _SetupInterface();
  if (r == 0) {
    r = _RunScript(&Api, &pImage, &hInstance);
  }
  if (hInstance >= 0) {
    Api.pfFreeInstance(hInstance);
  }
  TROVIK_Close();
  SYS_MEM_Free(pImage);
  OTALLOC_Destroy(_Run.pArena);
  _Run.pArena = NULL;
  if (r != 0 || _Run.HasProbeError) {
    return -1;
  }
  return 0;
}
