// A fake of the probe DLL's exports that Ondara binds, built as its own
// libTrovikARM.so beside the test program (where the probe-DLL search looks
// first). Tests reach its knobs and counters through FAKEPROBE_Get.
#pragma once

#include <stdint.h>

#define FAKEPROBE_MAX_DESCS 64
#define FAKEPROBE_HXT_BYTES 65536

struct FAKEPROBE_STATE {
  // Knobs
  const char* sOpenError;  // non-NULL: OpenEx fails with it
  int HasCap53;
  uint32_t DLLVersion;
  int VSRCapsResult;
  uint32_t MaxFreqHz;
  int SerialNo;
  int DeviceDialogResult;
  const char* sDeviceName;
  int ConnectResult;
  int VSRStartResult;
  int VSRReadResult;       // non-zero: every read gives it
  int HXTReadResult;       // non-zero: every channel read gives it
  const char* sReadError;  // with a failing read: reported once to the open's error handler
  uint32_t RecordsPerRead;
  int Halted;
  int HXTStartResult;
  int HXTPollsUntilFound;  // polls answered -2 before the count
  int HXTPollError;        // non-zero: the poll gives it
  int HXTNumChannels;
  char aacChannel[4][32];
  uint8_t abHXT[FAKEPROBE_HXT_BYTES];
  uint32_t HXTLen, HXTPos;
  uint32_t HXTChunk;       // at most this many bytes per read (0: all)
  int ExecResult;          // what TROVIK_ExecCommand gives (a command it refuses)
  // Counters and what was passed
  int NumOpen, NumClose, NumConnect, NumVSRStart, NumVSRStop, NumVSRRead, NumHXTRead, NumPolls;
  int NumGo, NumSelectDialog, NumHXTStart, NumHXTStop;
  uint32_t NumDescs, PeriodUs;
  uint32_t aDesc[FAKEPROBE_MAX_DESCS][4];
  uint32_t Seq;            // records delivered so far
  char acLastCommand[256];
  char acDevice[128];
};

typedef FAKEPROBE_STATE* (*FAKEPROBE_GET_FUNC)(void);
// FAKEPROBE_Reset: the knobs and counters as the library was loaded.
typedef void (*FAKEPROBE_RESET_FUNC)(void);
