// The fake probe DLL (see fake_probe.h). VSR records carry a timestamp of
// sequence x period and, in each range, the record's sequence number in its
// low bytes, so tests can tell every record apart.
#include "fake_probe.h"

#include <string.h>

#define _EXPORT extern "C" __attribute__((visibility("default")))

static FAKEPROBE_STATE _Initial(void) {
  FAKEPROBE_STATE s;
  memset(&s, 0, sizeof(s));
  s.HasCap53 = 1;
  s.DLLVersion = 79610;
  s.MaxFreqHz = 100000;
  s.SerialNo = 123456;
  s.sDeviceName = "KM4F-1024";
  s.RecordsPerRead = 10;
  s.HXTNumChannels = 1;
  strcpy(s.aacChannel[0], "Ondara_t4f4i2");
  return s;
}

static FAKEPROBE_STATE _State = _Initial();

_EXPORT FAKEPROBE_STATE* FAKEPROBE_Get(void) { return &_State; }
_EXPORT void FAKEPROBE_Reset(void) { _State = _Initial(); }

typedef void (*_ERROR_FUNC)(const char*);
static _ERROR_FUNC _pfErrorOut;

// A lost link is reported by the first call that finds it gone. A test
// turns the read's failure while the worker reads: the text stored before
// the result, and taken after it.
static int _FailRead(int Result) {
  const char* sError = _pfErrorOut ? __atomic_exchange_n(&_State.sReadError, (const char*)nullptr,
                                                         __ATOMIC_ACQ_REL)
                                   : nullptr;
  if (sError) {
    _pfErrorOut(sError);
  }
  return Result;
}

_EXPORT int TROVIKARM_Close(void) { _State.NumClose++; return 0; }
_EXPORT int TROVIKARM_ConfigJTAG(int, int) { return 0; }
_EXPORT int TROVIKARM_Connect(void) { _State.NumConnect++; return _State.ConnectResult; }
_EXPORT int TROVIKARM_DEVICE_GetInfo(int, void* p) {
  // The name pointer sits behind the size word at its natural alignment, as
  // in the probe library's record: offset 4 on 32-bit hosts, 8 on 64-bit.
  const char* s = _State.sDeviceName;
  memcpy((char*)p + (sizeof(void*) > 4 ? sizeof(void*) : 4), &s, sizeof(s));
  return 0;
}
_EXPORT int TROVIKARM_DEVICE_SelectDialog(void*, uint32_t, void*) {
  _State.NumSelectDialog++;
  return _State.DeviceDialogResult;
}
_EXPORT int TROVIKARM_EMU_HasCapEx(int Cap) { return Cap == 53 ? _State.HasCap53 : 0; }
_EXPORT int TROVIKARM_EMU_SelectByUSBSN(uint32_t) { return 0; }
_EXPORT int TROVIKARM_ExecCommand(const char* s, char* sError, int Size) {
  strncpy(_State.acLastCommand, s, sizeof(_State.acLastCommand) - 1);
  if (strncmp(s, "device = ", 9) == 0) {
    strncpy(_State.acDevice, s + 9, sizeof(_State.acDevice) - 1);
  }
  if (sError && Size) {
    sError[0] = 0;
  }
  return 0;
}
_EXPORT const char* TROVIKARM_GetCompileDateTime(void) { return "Dec 14 2026 12:00:00"; }
_EXPORT uint32_t TROVIKARM_GetDLLVersion(void) { return _State.DLLVersion; }
_EXPORT int TROVIKARM_GetSN(void) { return _State.SerialNo; }
_EXPORT int TROVIKARM_Go(void) { _State.Halted = 0; return 0; }
_EXPORT char TROVIKARM_Halt(void) { _State.Halted = 1; return 0; }
_EXPORT char TROVIKARM_IsHalted(void) { return (char)_State.Halted; }
_EXPORT const char* TROVIKARM_OpenEx(void*, void* pfErrorOut) {
  _State.NumOpen++;
  _pfErrorOut = (_ERROR_FUNC)pfErrorOut;
  return _State.sOpenError;
}
_EXPORT int TROVIKARM_Reset(void) { return 0; }
_EXPORT char TROVIKARM_SelectIP(const char*, int) { return 0; }
_EXPORT int TROVIKARM_SetSpeed(uint32_t) { return 0; }
_EXPORT int TROVIKARM_TIF_Select(int) { return 0; }
_EXPORT int TROVIK_ExecCommand(const char*, char*, int) { return _State.ExecResult; }
_EXPORT int TROVIK_Go(void) { _State.NumGo++; _State.Halted = 0; return 0; }
_EXPORT char TROVIK_IsHalted(void) { return (char)_State.Halted; }
_EXPORT int TROVIK_VSR_GetCaps(void* p) {
  if (_State.VSRCapsResult == 0) {
    ((uint32_t*)p)[1] = _State.MaxFreqHz;
  }
  return _State.VSRCapsResult;
}
_EXPORT int TROVIK_VSR_Start(const void* p, uint32_t n, uint32_t Period, uint32_t) {
  _State.NumVSRStart++;
  _State.NumDescs = n;
  _State.PeriodUs = Period;
  for (uint32_t i = 0; i <= n && i < FAKEPROBE_MAX_DESCS; i++) {
    memcpy(_State.aDesc[i], (const uint8_t*)p + 16 * i, 16);
  }
  return _State.VSRStartResult;
}
// The count of reads and the records a read gives are the two a test
// watches and turns while the worker reads.
_EXPORT int TROVIK_VSR_Read(uint8_t* p, uint32_t Size) {
  __atomic_fetch_add(&_State.NumVSRRead, 1, __ATOMIC_ACQ_REL);
  if (int Result = __atomic_load_n(&_State.VSRReadResult, __ATOMIC_ACQUIRE)) {
    return _FailRead(Result);
  }
  uint32_t RecordSize = 4;
  for (uint32_t i = 0; i < _State.NumDescs; i++) {
    RecordSize += _State.aDesc[i][1];
  }
  uint32_t n = 0;
  uint32_t PerRead = __atomic_load_n(&_State.RecordsPerRead, __ATOMIC_ACQUIRE);
  for (uint32_t r = 0; r < PerRead && n + RecordSize <= Size; r++) {
    uint32_t Seq = _State.Seq++;
    uint32_t Ts = Seq * _State.PeriodUs;
    memcpy(p + n, &Ts, 4);
    n += 4;
    for (uint32_t i = 0; i < _State.NumDescs; i++) {
      uint64_t v = Seq;
      uint32_t k = _State.aDesc[i][1];
      memset(p + n, 0, k);
      memcpy(p + n, &v, k < 8 ? k : 8);
      n += k;
    }
  }
  return (int)n;
}
_EXPORT int TROVIK_VSR_Stop(void) { _State.NumVSRStop++; return 0; }
_EXPORT int TROVIK_HXTERMINAL_Control(uint32_t Cmd, void* p) {
  switch (Cmd) {
  case 0: _State.NumHXTStart++; return _State.HXTStartResult;
  case 1: _State.NumHXTStop++; return 0;
  case 3:
    _State.NumPolls++;
    if (_State.HXTPollError) {
      return _State.HXTPollError;
    }
    return _State.NumPolls < _State.HXTPollsUntilFound ? -2 : _State.HXTNumChannels;
  case 2: {
    uint32_t Index;
    memcpy(&Index, p, 4);
    // The name field is filled to its full 32 bytes, as a probe may leave it.
    memcpy((char*)p + 8, _State.aacChannel[Index & 3], 32);
    return 0;
  }
  default: return -1;
  }
}
_EXPORT int TROVIK_HXTERMINAL_Read(uint32_t, char* p, uint32_t Size) {
  _State.NumHXTRead++;
  if (int Result = __atomic_load_n(&_State.HXTReadResult, __ATOMIC_ACQUIRE)) {
    return _FailRead(Result);
  }
  uint32_t n = _State.HXTLen - _State.HXTPos;
  if (n > Size) n = Size;
  if (_State.HXTChunk && n > _State.HXTChunk) n = _State.HXTChunk;
  memcpy(p, _State.abHXT + _State.HXTPos, n);
  _State.HXTPos += n;
  return (int)n;
}
