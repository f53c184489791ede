/*
 * TrovikXVCDServer: main sequence, probe connection and report.
 */
#include "xvc_app.h"

#include "console/console.h"
#include "probedll.h"
#include "socket/sys_socket.h"
#include "xvc_server.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#define _MAX_ARGS 4
#define _FIRMWARE_TEXT_SIZE 1024
#define _OEM_TEXT_SIZE 256    /* the OEM text has no size argument: room enough */
#define _USB_INFO_SIZE 256    /* the record GetpFunc(33)'s function fills */
#define _USB_INFO_SPEED_OFF 6 /* U16: USB speed mode 1..5 */
#define _HW_STATUS_SIZE 64    /* the record of GetHWStatus, voltage (mV) first */
#define _GETPFUNC_USB_INFO 33
#define _HWINFO_UPTIME 0x4000u
#define _HWINFO_DHCP_ADDR 0x10000u
#define _UPTIME_NOT_COUNTED 0xFFFFFFFFu
#define _CAP_EX_ETHERNET 38
#define _CAP_EX_FIXED_VTREF 68
#define _CONFIG_IP_ADDR 32
#define _CONFIG_FIXED_VTREF 154
#define _CONFIG_NOT_SUPPORTED 2
#define _IP_ADDR_DHCP 0xFFFFFFFFu
#define _FIXED_VTREF_NONE 255
#define _EMU_CAP_TRACE 0x40u
#define _EMU_CAP_RAWTRACE 0x40000000u
#define _MIN_VTREF_MV 1000
#define _TIF_JTAG 0
#define _SPEED_KHZ_MASK 0xFFFFu
#define _STOP_WAIT_MS 10
#define _TARGET_DOC_URL "https://www.kelvane.com/trovik/target-connection"

typedef int(SYS_STDCALL* _USB_INFO_FUNC)(void* pRecord);

static PROBE_SELECT _Select;
static U16 _Port;
static volatile sig_atomic_t _StopRequested;

/*********************************************************************
 * Option handlers
 */
static int _OnPort(const char* sValue) {
  char* s = (char*)sValue;
  I64 v;
  /* Out of range is refused, never cut to some other port. */
  if (UTIL_GetStringLenN(sValue, 16) >= 16 || UTIL_ParseInt64(&s, &v, 0) != 0) {
    return -1;
  }
  UTIL_SkipWhiteSpace(&s);
  if (*s != 0 || v < 1 || v > 65535) {
    return -1;
  }
  _Port = (U16)v;
  return 0;
}

static int _OnUSB(const char* sValue) {
  if (UTIL_IsDecString(sValue)) {
    U32 SerialNo;
    /* A serial number that does not fit 32 bits would select another. */
    unsigned Len = UTIL_GetStringLen(sValue);
    if (Len == 0 || Len > 10 || UTIL_ParseU32(sValue, &SerialNo) != 0 ||
        (Len == 10 && UTIL_CompareMem(sValue, "4294967295", 10) > 0)) {
      return -1;
    }
    _Select.Kind = PROBE_SELECT_USB_SN;
  } else {
    _Select.Kind = PROBE_SELECT_USB_NICKNAME;
  }
  _Select.sText = sValue;
  return 0;
}

static int _OnIP(const char* sValue) {
  _Select.Kind = PROBE_SELECT_IP;
  _Select.sText = sValue;
  return 0;
}

static const CLI_OPTION _aOptions[] = {
    {"-Port", _OnPort}, {"-p", _OnPort}, {"-USB", _OnUSB}, {"-IP", _OnIP}, {NULL, NULL},
};

/* What an option takes, for the message that refuses its value. */
static const char* _Expected(const char* sOption) {
  if (UTIL_CompareStringNoCase(sOption, "-USB") == 0) {
    return "a serial number (at most 4294967295) or a nickname";
  }
  return "a port number, 1-65535";
}

static void _PrintUsage(void) {
  _ConsolePrintf("Usage: TrovikXVCDServer > [-Port <PortNo>][-USB <SerialNo/Nickname> | -IP "
                 "<IPAddr/Tunnel/Nickname>]\n\n");
  _ConsolePrintf("  -Port <PortNo>\n"
                 "      the TCP port to serve on 127.0.0.1, 1-65535 (default %u)\n"
                 "  -USB <SerialNo/Nickname>\n"
                 "      the probe on USB with this serial number or nickname\n"
                 "  -IP <IPAddr/Tunnel/Nickname>\n"
                 "      the probe on the network\n"
                 "  -h\n"
                 "      this text\n"
                 "Without -USB or -IP the probe on USB. Ctrl-C ends the server.\n\n",
                 (unsigned)XVC_DEFAULT_PORT);
}

/* 0, 1 when the usage was asked for, or -1 after its message. */
static int _ParseCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (CLI_IsHelpWord(argv[i])) {
      return 1;
    }
  }
  int NumWords = argc - 1;
  if (NumWords > _MAX_ARGS) {
    _ConsolePrintf("Too many arguments specified.\n");
    _ConsolePrintf("At most two options, each with its value.\n");
    return -1;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const CLI_OPTION* pOpt = CLI_FindOption(_aOptions, argv[i]);
    if (pOpt == NULL || pOpt->pfHandler(argv[i + 1]) < 0) {
      char acOption[CONSOLE_ECHO_SIZE];
      char acValue[CONSOLE_ECHO_SIZE];
      CONSOLE_EchoText(acOption, sizeof(acOption), argv[i]);
      CONSOLE_EchoText(acValue, sizeof(acValue), argv[i + 1]);
      _ConsolePrintf("Invalid argument specified.\n");
      if (pOpt == NULL) {
        _ConsolePrintf("Unknown option %s.\n", acOption);
      } else {
        _ConsolePrintf("%s %s: must be %s.\n", acOption, acValue, _Expected(argv[i]));
      }
      return -1;
    }
  }
  return 0;
}

/*********************************************************************
 * Probe callbacks
 */
/* The library's texts are echoed as input is: they come from outside. Each
 * is a line of its own (one that ends in a line break has it once). */
static void SYS_STDCALL _OnProbeText(const char* sText) {
  if (sText) {
    char acEcho[CONSOLE_ECHO_LINES_SIZE];
    _ConsolePrintf("%s\n", CONSOLE_EchoLines(acEcho, sizeof(acEcho), sText));
  }
}

static int _Shift(const U8* pTDI, U8* pTDO, const U8* pTMS, U32 NumBits) {
  return TROVIK_JTAG_StoreGetRaw(pTDI, pTDO, pTMS, NumBits) < 0 ? -1 : 0;
}

static U32 _SetSpeed(U32 SpeedKHz) {
  _ConsolePrintf("Target interface speed: %ukHz\n", SpeedKHz);
  TROVIK_SetSpeed(SpeedKHz);
  return TROVIK_GetSpeed() & _SPEED_KHZ_MASK;
}

/*********************************************************************
 * Connection and report
 */
/* Addresses are written first octet first. */
static void _FormatAddr(U32 IPAddr, char* sBuffer, unsigned BufferSize) {
  UTIL_FormatIPAddr(UTIL_SwapU32(IPAddr), sBuffer, BufferSize);
}

static void _ReportUptime(void) {
  U32 Secs = _UPTIME_NOT_COUNTED;
  if (TROVIKARM_GetHWInfo(_HWINFO_UPTIME, &Secs) < 0 || Secs == _UPTIME_NOT_COUNTED) {
    _ConsolePrintf("Trovik uptime (since boot): N/A (Not supported by this model)\n");
    return;
  }
  _ConsolePrintf("Trovik uptime (since boot): %ud %.2uh %.2um %.2us\n", Secs / 86400,
                 (Secs / 3600) % 24, (Secs / 60) % 60, Secs % 60);
}

static void _ReportUSBSpeed(void) {
  static const char* const asMode[] = {"Low speed (1.5 MBit/s)", "Full speed (12 MBit/s)",
                                       "High speed (480 MBit/s)", "Super speed (5 GBit/s)",
                                       "Super speed+ (10 GBit/s)"};
  _USB_INFO_FUNC pf = (_USB_INFO_FUNC)TROVIK_GetpFunc(_GETPFUNC_USB_INFO);
  if (pf == NULL) {
    return;
  }
  U8 abInfo[_USB_INFO_SIZE];
  memset(abInfo, 0, sizeof(abInfo));
  if (pf(abInfo) < 0) {
    return;
  }
  U16 Mode = (U16)(abInfo[_USB_INFO_SPEED_OFF] | (abInfo[_USB_INFO_SPEED_OFF + 1] << 8));
  if (Mode >= 1 && Mode <= 5) {
    _ConsolePrintf("USB speed mode: %s\n", asMode[Mode - 1]);
  }
}

static void _ReportEthernet(void) {
  char acAddr[16];
  if (TROVIKARM_EMU_HasCapEx(_CAP_EX_ETHERNET) == 0) {
    return;
  }
  U8 abConfig[4];
  memset(abConfig, 0, sizeof(abConfig));
  int r = TROVIKARM_ReadEmuConfigMem(abConfig, _CONFIG_IP_ADDR, sizeof(abConfig));
  if (r != 0) {
    _ConsolePrintf(r == _CONFIG_NOT_SUPPORTED
                       ? "This feature is not supported by connected Trovik.\n"
                       : "Failed to read configuration.\n");
    _ConsolePrintf("IP-Addr: INVALID\n");
    return;
  }
  U32 IPAddr = UTIL_LoadU32LE(abConfig);
  if (IPAddr != _IP_ADDR_DHCP) {
    _FormatAddr(IPAddr, acAddr, sizeof(acAddr));
    _ConsolePrintf("IP-Addr: %s\n", acAddr);
    return;
  }
  U32 DhcpAddr = 0;
  if (TROVIKARM_GetHWInfo(_HWINFO_DHCP_ADDR, &DhcpAddr) < 0 || DhcpAddr == 0) {
    _ConsolePrintf("IP-Addr: DHCP (no addr. received yet)\n");
    return;
  }
  _FormatAddr(DhcpAddr, acAddr, sizeof(acAddr));
  _ConsolePrintf("IP-Addr: %s (DHCP)\n", acAddr);
}

/* 0 connected, -1 the probe, -2 the target failed. */
static int _ConnectProbe(void) {
  int SelectFailed = 0;
  switch (_Select.Kind) {
  case PROBE_SELECT_USB_SN: {
    U32 SerialNo = 0;
    UTIL_ParseU32(_Select.sText, &SerialNo);
    SelectFailed = TROVIK_EMU_SelectByUSBSN(SerialNo) < 0;
    break;
  }
  case PROBE_SELECT_USB_NICKNAME:
    SelectFailed = TROVIK_EMU_SelectByUSBNickname(_Select.sText) < 0;
    break;
  case PROBE_SELECT_IP:
    SelectFailed = TROVIK_SelectIP(_Select.sText, 0) != 0;
    break;
  default:
    break;
  }
  _ConsolePrintf("Connecting to Trovik...\n");
  /* A probe that was not found must not be replaced by whichever the DLL
   * opens by default. */
  if (SelectFailed || TROVIK_OpenEx(_OnProbeText, _OnProbeText) != NULL) {
    return -1;
  }
  char acText[_FIRMWARE_TEXT_SIZE];
  memset(acText, 0, sizeof(acText));
  TROVIK_GetFirmwareString(acText, sizeof(acText));
  // The probe's texts are echoed as input is: they come from outside.
  char acEcho[CONSOLE_ECHO_SIZE];
  _ConsolePrintf("Firmware: %s\n", CONSOLE_EchoText(acEcho, sizeof(acEcho), acText));
  U32 v = TROVIK_GetHardwareVersion();
  _ConsolePrintf("Hardware version: V%d.%.2d\n", (int)((v / 10000) % 100), (int)((v / 100) % 100));
  _ReportUptime();
  _ConsolePrintf("S/N: %d\n", TROVIKARM_GetSN());
  char acOEM[_OEM_TEXT_SIZE];
  memset(acOEM, 0, sizeof(acOEM));
  TROVIK_GetOEMString(acOEM);
  acOEM[sizeof(acOEM) - 1] = 0;
  if (acOEM[0]) {
    _ConsolePrintf("OEM: %s\n", CONSOLE_EchoText(acEcho, sizeof(acEcho), acOEM));
  }
  _ReportUSBSpeed();
  _ReportEthernet();
  U32 Caps = TROVIK_GetEmuCaps();
  if (Caps & _EMU_CAP_TRACE) {
    _ConsolePrintf("Emulator has Trace capability\n");
  } else if (Caps & _EMU_CAP_RAWTRACE) {
    _ConsolePrintf("Emulator has RAWTRACE capability\n");
  }
  U8 abStatus[_HW_STATUS_SIZE];
  memset(abStatus, 0, sizeof(abStatus));
  TROVIK_GetHWStatus(abStatus);
  int VTrefMV = abStatus[0] | (abStatus[1] << 8);
  if (VTrefMV < _MIN_VTREF_MV) {
    _ConsolePrintf("Target voltage too low. See " _TARGET_DOC_URL "\n");
    TROVIK_Close();
    return -2;
  }
  const char* sFixed = "";
  if (TROVIKARM_EMU_HasCapEx(_CAP_EX_FIXED_VTREF)) {
    U8 Fixed = _FIXED_VTREF_NONE;
    if (TROVIKARM_ReadEmuConfigMem(&Fixed, _CONFIG_FIXED_VTREF, 1) == 0 &&
        Fixed != _FIXED_VTREF_NONE && Fixed * 100 == VTrefMV) {
      sFixed = " (fixed)";
    }
  }
  _ConsolePrintf("VTref=%d.%.3dV%s\n", VTrefMV / 1000, VTrefMV % 1000, sFixed);
  if (TROVIK_TIF_Select(_TIF_JTAG) != 0) {
    _ConsolePrintf("Setting target interface to JTAG failed.\n");
    TROVIK_Close();
    return -2;
  }
  _ConsolePrintf("Target interface: JTAG\n");
  return 0;
}

/*********************************************************************
 * Server run
 */
static int _OnCtrlEvent(U32 Event) {
  (void)Event;
  /* Inside a signal: only the flag. The stop runs on the main thread. */
  _StopRequested = 1;
  return 1;
}

static void _TellEvent(const XVC_EVENT* pEvent) {
  if (pEvent->Kind == XVC_EVENT_NEW) {
    char acAddr[16];
    _FormatAddr(pEvent->IPAddr, acAddr, sizeof(acAddr));
    _ConsolePrintf("New XVC connection (%s:%u)\n", acAddr, (unsigned)pEvent->Port);
    return;
  }
  _ConsolePrintf("XVC connection closed.\n");
  _ConsolePrintf("Remaining connections: %d\n", pEvent->NumConnections);
  if (pEvent->NumConnections == 0) {
    _ConsolePrintf("Waiting for XVC connection...\n");
  }
}

static int _RunServer(void) {
  int r = _ConnectProbe();
  if (r == -1) {
    _ConsolePrintf("Connecting to Trovik failed. Connected correctly?\n");
    return -1;
  }
  if (r < 0) {
    _ConsolePrintf("Connecting to target failed. Connected correctly?\n");
    return -1;
  }
  XVC_SERVER_API Api = {_Shift, _SetSpeed};
  if (XVC_SERVER_Start(_Port, &Api) != 0) {
    _ConsolePrintf("Failed to initialize server.\n");
    TROVIK_Close();
    return -1;
  }
  _ConsolePrintf("Waiting for XVC connection...\n");
  int Result = 0;
  while (!_StopRequested) {
    /* Only a listener that failed for good ends the server by itself. */
    if (XVC_SERVER_Poll() < 0) {
      Result = -1;
    }
    /* Every holder of the slot and every end is told, in order, however
     * short a connection was: a second client turned away is only an end. */
    XVC_EVENT Event;
    while (XVC_SERVER_GetEvent(&Event)) {
      _TellEvent(&Event);
    }
    if (Result != 0) {
      break;
    }
  }
  XVC_SERVER_Stop();
  TROVIK_Close();
  return Result;
}

void XVC_APP_FormatRevision(U32 Version, char* sBuffer, unsigned BufferSize) {
  U32 r = Version % 100;
  if (r == 0) {
    UTIL_CopyString(sBuffer, "", BufferSize);
  } else if (r <= 26) {
    char ac[2] = {(char)('a' + r - 1), 0};
    UTIL_CopyString(sBuffer, ac, BufferSize);
  } else {
    UTIL_snprintf(sBuffer, (int)BufferSize, "z%.2u", r - 26);
  }
}

int XVC_APP_Main(int argc, char** argv) {
  int Failed = 0;
  _Select.Kind = PROBE_SELECT_DEFAULT;
  _Select.sText = NULL;
  _Port = XVC_DEFAULT_PORT;
  _StopRequested = 0;
  /* Whoever reads the output through a pipe sees each line when it is
   * printed, as on a console. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  SYS_SetConsoleCtrlHandler(_OnCtrlEvent);
  _ConsolePrintf("Kelvane XVCD Server V1.00 (compiled %s %s)\n\n", __DATE__, __TIME__);
  /* The command line before the probe DLL: a typo is told as such, and the
   * usage asks for no DLL. */
  int Parsed = _ParseCommandLine(argc, argv);
  if (Parsed != 0) {
    _PrintUsage();
    Failed = Parsed < 0;
  } else if (PROBEDLL_Load(1) != 0) {
    /* Without the probe DLL every export would read as 0: an "open" probe
     * with no target voltage. */
    _ConsolePrintf("Connecting to Trovik failed. Connected correctly?\n");
    Failed = 1;
  } else {
    U32 Version = TROVIK_GetDLLVersion();
    char acRev[4];
    XVC_APP_FormatRevision(Version, acRev, sizeof(acRev));
    char acCompiled[CONSOLE_ECHO_SIZE];
    CONSOLE_EchoText(acCompiled, sizeof(acCompiled), TROVIK_GetCompileDateTime());
    _ConsolePrintf("DLL version V%d.%.2d%s, compiled %s\n\n", (int)(Version / 10000),
                   (int)((Version / 100) % 100), acRev, acCompiled);
    if (_RunServer() != 0) {
      Failed = 1;
    }
  }
  if (Parsed == 1) {
    fflush(stdout);
    SYS_SetConsoleCtrlHandler(NULL);
    return 0;
  }
  _ConsolePrintf("XVCD Server will be closed...\n");
  if (argc <= 1) {
    _ConsolePrintf("\nPress any key to exit");
    fflush(stdout);
    SYS_Getch();
  }
  fflush(stdout);
  SYS_SetConsoleCtrlHandler(NULL);
  return Failed;
}
