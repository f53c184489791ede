/*
 * Parvex main sequence: command line, source and destination, conversion.
 */
#include "parvex.h"

#include "console/console.h"
#include "datafile.h"
#include "writer.h"

#include <stdio.h>

#include <filesystem>
#include <system_error>

#define PARVEX_DOC_ADDRESS "https://www.kelvane.com/parvex"
#define PARVEX_OUT_EXT ".srec"
/* Hexadecimal digits of the largest 32-bit value. */
#define PARVEX_MAX_HEX_DIGITS 8

/* Option values of one run; the handlers of the option table set them. */
static struct {
  U32 BaseAddr;
  // Set by -Out to point at the argv word itself; NULL means the destination name is built from
  // the source file's stem.
  const char* sOut;
  U32 LineAlign;
  U32 BlockAlign;
} _Opt;

/* A hexadecimal number ("0x" optional) that is the whole text and fits into
 * 32 bits: a value that silently lost its tail or its high digits would put
 * the data at another address. */
static int _ParseNumber(const char* sValue, U32* pValue) {
  // UTIL_ParseHex moves s past the digits it takes, so the next check sees only what follows the
  // number.
  char* s = (char*)sValue;
  if (UTIL_ParseHex(&s, pValue) != 0) {
    return -1;
  }
  // A nonzero result from skipping the white space behind the digits refuses the value, so a
  // trailing word cannot be dropped silently.
  if (UTIL_SkipWhiteSpace(&s) != 0) {
    return -1;
  }
  // The digits are counted again on the raw text because the parsed U32 cannot show whether high
  // digits were lost.
  const char* p = sValue;
  while (*p == ' ' || *p == '\t') {
    p++;
  }
  // A minus sign is refused whatever UTIL_ParseHex made of it.
  if (p[0] == '-') {
    return -1;
  }
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
  }
  // Leading zeros are not significant: "0x00000000FF" has 2 digits and passes, "0x100000000" has 9
  // and is refused.
  while (*p == '0') {
    p++;
  }
  int NumDigits = 0;
  while (UTIL_GetHexDigitValue((U8)*p) >= 0) {
    NumDigits++;
    p++;
  }
  return NumDigits > PARVEX_MAX_HEX_DIGITS ? -1 : 0;
}

static int _OnBaseAddr(const char* sValue) {
  return _ParseNumber(sValue, &_Opt.BaseAddr);
}

static int _OnOut(const char* sValue) {
  _Opt.sOut = sValue;
  return 0;
}

static int _OnBlockAlign(const char* sValue) {
  if (_ParseNumber(sValue, &_Opt.BlockAlign) != 0) {
    return -1;
  }
  // The value is echoed in decimal although it was given in hexadecimal, so -BlockAlign 2000
  // prints 8192.
  _ConsolePrintf("Set block alignment to %u.\n", _Opt.BlockAlign);
  return 0;
}

static int _OnLineAlign(const char* sValue) {
  if (_ParseNumber(sValue, &_Opt.LineAlign) != 0) {
    return -1;
  }
  _ConsolePrintf("Set line alignment to %u.\n", _Opt.LineAlign);
  return 0;
}

// Each option has a short and a long spelling bound to the same handler; the NULL pair ends the
// table.
static const CLI_OPTION _aOption[] = {
    {"-a", _OnBaseAddr},       {"-BaseAddr", _OnBaseAddr},   {"-o", _OnOut},
    {"-Out", _OnOut},          {"-balign", _OnBlockAlign},   {"-BlockAlign", _OnBlockAlign},
    {"-lalign", _OnLineAlign}, {"-LineAlign", _OnLineAlign}, {NULL, NULL},
};

static void _PrintBanner(void) {
  _ConsolePrintf("Kelvane conditioner for drag & drop programming files V1.00 (compiled %s %s)\n\n",
                 __DATE__, __TIME__);
  _ConsolePrintf("%s\n\n", PARVEX_DOC_ADDRESS);
  _ConsolePrintf("Usage: Parvex [-BaseAddr <Addr>] <InputFile>\n");
  _ConsolePrintf("       Parvex [<Option> <Value> [<Option> <Value>]] <InputFile>\n"
                 "At most two options, each with its value (numbers are hexadecimal):\n"
                 "  -BaseAddr <Addr>     start address of a *.bin input file (default 0)\n"
                 "  -Out <Path>          output file, \".srec\" appended (default:\n"
                 "                       <InputFile> with .srec for its extension)\n"
                 "  -BlockAlign <Size>   block alignment in characters (default %X)\n"
                 "  -LineAlign <Size>    line alignment (default %X)\n",
                 (unsigned)PARVEX_DEFAULT_BLOCK_ALIGN, (unsigned)PARVEX_DEFAULT_LINE_ALIGN);
  _ConsolePrintf("Accepts hex / mot / srec / bin files as <InputFile>\n"
                 "and creates a conditioned *.srec in the directory of <InputFile>.\n");
  _ConsolePrintf("<Addr> is only required for *.bin input files to specify the start address.\n\n");
}

/* A name the user gave, as a message shows it; each message takes one. */
static const char* _Echo(const char* sText) {
  // The buffer is static, so the returned text stays valid only until the next call.
  static char _acEcho[CONSOLE_ECHO_SIZE];
  return CONSOLE_EchoText(_acEcho, sizeof(_acEcho), sText);
}

/* Parses the option pairs; the input path goes to *psInput. 0, or negative
 * after the message. */
static int _ParseCommandLine(int argc, char** argv, const char** psInput) {
  if (argc < 2) {
    fputs("No source file specified.\n", stdout);
    return -1;
  }
  // PARVEX_MAX_ARGS is 6: the program name, two option/value pairs and the input path, so a third
  // option is refused here before any option is parsed.
  if (argc > PARVEX_MAX_ARGS) {
    fputs("Too many arguments.\n", stdout);
    fputs("At most two options may come before <InputFile>.\n", stdout);
    return -1;
  }
  int i = 1;
  // Each step consumes an option and its value and stops before the last word, kept for the input:
  // with "-a 100 in.bin" (argc 4) i goes 1, then 3, and argv[3] is the input.
  for (; i < argc - 1; i += 2) {
    const CLI_OPTION* pOpt = CLI_FindOption(_aOption, argv[i]);
    int r = pOpt ? pOpt->pfHandler(argv[i + 1]) : -1;
    if (r < 0) {
      fputs("Invalid argument specified.\n", stdout);
      if (pOpt == NULL) {
        _ConsolePrintf("Unknown option %s.\n", _Echo(argv[i]));
      } else {
        _ConsolePrintf("%s %s: must be a hexadecimal number of at most 32 bits.\n", argv[i],
                       _Echo(argv[i + 1]));
      }
      return r;
    }
  }
  // Reached when the last option took the final word as its value, e.g. "-a 100" alone: i ends at
  // 3 while argc - 1 is 2.
  if (i != argc - 1) {
    fputs("No source file specified.\n", stdout);
    return -1;
  }
  *psInput = argv[i];
  /* Checked here, before any file is read or created. */
  if (_Opt.LineAlign == 0 || (_Opt.LineAlign & 1) != 0) {
    _ConsolePrintf("Invalid line alignment %u: must be an even number, not 0.\n", _Opt.LineAlign);
    return -1;
  }
  // 32 itself is refused; the default 8192 and 0x40 pass, 0x21 fails as odd.
  if (_Opt.BlockAlign <= 32 || (_Opt.BlockAlign & 1) != 0) {
    _ConsolePrintf("Invalid block alignment %u: must be an even number above 32.\n",
                   _Opt.BlockAlign);
    return -1;
  }
  return 0;
}

/* 1 when both paths name the same existing file (also through links). */
static int _IsSameFile(const char* sA, const char* sB) {
  std::error_code Err;
  // The error_code overload reports a missing or unreadable path through Err instead of throwing,
  // and such a path counts as not the same file.
  return std::filesystem::equivalent(sA, sB, Err) ? 1 : 0;
}

static int _Run(int argc, char** argv) {
  const char* sInput = NULL;
  int r = _ParseCommandLine(argc, argv, &sInput);
  if (r < 0) {
    return r;
  }
  int Error = 0;
  // Error starts at 0 and is what this function returns when the open fails.
  DATAFILE* pSrc = DATAFILE_Open(sInput, _Opt.BaseAddr, &Error);
  if (pSrc == NULL) {
    _ConsolePrintf("Failed to open source file %s.\n", _Echo(sInput));
    if (Error == DATAFILE_ERR_EXTENSION) {
      fputs("Unsupported file extension.\n", stdout);
    }
    return Error;
  }
  // Without -Out the destination is named from the source's stem; PARVEX_OUT_EXT is handed to
  // DATAFILE_Create along with it.
  const char* sOutBase = _Opt.sOut ? _Opt.sOut : pSrc->sStem;
  /* A stem that ends in a folder has no file name to build the output on. */
  U32 OutLen = UTIL_GetStringLen(sOutBase);
  // An empty -Out value, or one such as "out/", is refused here before any destination is created.
  if (OutLen == 0 || sOutBase[OutLen - 1] == '/' || sOutBase[OutLen - 1] == '\\') {
    _ConsolePrintf("Failed to open destination file %s.\n", _Echo(sOutBase));
    fputs("No output file name. Specify one with -Out.\n", stdout);
    DATAFILE_Delete(pSrc);
    return -1;
  }
  DATAFILE* pDest = DATAFILE_Create(sOutBase, PARVEX_OUT_EXT, _Opt.BaseAddr, &Error);
  if (pDest == NULL) {
    _ConsolePrintf("Failed to open destination file %s.\n", _Echo(sOutBase));
    if (Error == DATAFILE_ERR_EXTENSION) {
      fputs("Unsupported file extension.\n", stdout);
    }
    DATAFILE_Delete(pSrc);
    return Error;
  }
  // Checked before the source is read, so converting a file onto itself, through -Out or a link,
  // stops before any data is written.
  if (_IsSameFile(DATAFILE_GetPath(pSrc), DATAFILE_GetPath(pDest))) {
    _ConsolePrintf("Failed to open destination file %s.\n", _Echo(DATAFILE_GetPath(pDest)));
    fputs("The destination file is the source file. Specify another one with -Out.\n", stdout);
    DATAFILE_Delete(pDest);
    DATAFILE_Delete(pSrc);
    return -1;
  }
  _ConsolePrintf("Reading source file from %s.\n", _Echo(sInput));
  DATA_IMAGE* pImg = DATAFILE_Load(pSrc);
  if (pImg == NULL) {
    r = -1;
    _ConsolePrintf("Failed with error code %d\n", r);
    _ConsolePrintf("%s\n", DATAFILE_GetError(pSrc));
  } else {
    _ConsolePrintf("Writing destination file to %s.\n", _Echo(DATAFILE_GetFileName(pDest)));
    // Both alignments were checked in _ParseCommandLine, so only even values in range reach the
    // writer.
    r = DATAFILE_SaveConditioned(pDest, pImg, _Opt.LineAlign, _Opt.BlockAlign);
    if (r >= 0) {
      fputs("Conditioning done.\n", stdout);
    } else {
      _ConsolePrintf("Failed with error code %d\n", r);
      if (DATAFILE_GetError(pDest)[0] != 0) {
        _ConsolePrintf("%s\n", DATAFILE_GetError(pDest));
      }
    }
  }
  // Both files are released on every path out of the load, in reverse order of opening.
  DATAFILE_Delete(pDest);
  DATAFILE_Delete(pSrc);
  return r;
}

int PARVEX_Main(int argc, char** argv) {
  // _Opt is static, so it is reset on each call; otherwise a second call would inherit the values
  // of an earlier run.
  _Opt.BaseAddr = 0;
  _Opt.sOut = NULL;
  _Opt.LineAlign = PARVEX_DEFAULT_LINE_ALIGN;
  _Opt.BlockAlign = PARVEX_DEFAULT_BLOCK_ALIGN;
  _PrintBanner();
  int r = _Run(argc, argv);
  // With no arguments only the banner and an error are printed, so the output waits for a key
  // before the program ends.
  if (argc < 2) {
    fputs("\n\nPress any key to exit", stdout);
    fflush(stdout);
    SYS_Getch();
  }
  fflush(stdout);
  // A negative result becomes exit code 1, anything else 0.
  return r < 0 ? 1 : 0;
}
