/*
 * APP: the sample rings, record unpacking, the edge trigger and the running
 * statistics.
 *
 * One ring of timestamps shared by all selected variables and one ring of
 * 8-byte slots per variable, filled in step. The accessors offer exactly
 * the stored samples, oldest (logical 0) to newest: before the ring wraps
 * that is slots 0 .. count-1, afterwards the slot the next record
 * overwrites is the oldest.
 *
 * While the trigger waits, slot 0 holds the newest record seen; the record
 * that fires goes to slot 1, so logical sample 0 lies before the edge and
 * sample 1 on it, for every variable alike (the decision is taken per
 * record before any variable is stored).
 */
#include "app_private.h"

#include <atomic>
#include <float.h>
#include <math.h>
#include <string.h>

static U32* _paTimestamp;
static std::atomic<U32> _WriteIndex; // slot of the next record
static std::atomic<U32> _Count;      // stored samples, at most the ring length
static std::atomic<U32> _Last;       // slot written most recently
static U32 _LatestTimestamp;
static U32 _NumInLastBatch;
static U32 _RecordSize = 4;
static int _HasTimestamp = 1;
static PRJ_TRIGGER _RunTrigger;

void _APP_SetRunTrigger(const PRJ_TRIGGER* p) { _RunTrigger = *p; }
void _APP_GetRunTrigger(PRJ_TRIGGER* p) { *p = _RunTrigger; }

static U32* _Timestamps(void) {
  if (_paTimestamp == NULL) {
    _paTimestamp = (U32*)SYS_MEM_AllocZeroedEx(sizeof(U32) * APP_RING_LEN, "Timestamp ring");
  }
  return _paTimestamp;
}

void _APP_ResetStatistics(SYMBOL_NODE* p) {
  if (p->pVar == NULL) {
    return;
  }
  p->pVar->Max = -DBL_MAX;
  p->pVar->Min = DBL_MAX;
  p->pVar->Avg = 0;
  p->pVar->NumStat = 0;
}

void _APP_CalcRecordLayout(void) {
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  _HasTimestamp = !(Core.IsHXTSession && !Core.IsHXTWithTimestamp);
  U32 Offset = _HasTimestamp ? 4 : 0;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    p->pNode->pVar->RecordOffset = Offset;
    Offset += p->pNode->Size;
  }
  _RecordSize = Offset;
}

U32 APP_GetRecordSize(void) { return _RecordSize; }

/* Gives every selected variable its ring; the rings it already has are
 * left as they are (_APP_ClearSampleBuffers clears them). */
int _APP_AllocSampleBuffers(void) {
  int r = 0;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    APP_VAR* pVar = p->pNode->pVar;
    if (pVar->pBuffer == NULL) {
      /* A new ring comes zeroed from the system: its pages are touched as
       * it fills, not all of them at the start of a run (8 MiB a variable). */
      pVar->pBuffer = (U64*)SYS_MEM_AllocZeroedEx(sizeof(U64) * APP_RING_LEN, "Sample buffer");
      if (pVar->pBuffer == NULL) {
        r = -1;
      }
    }
  }
  return _Timestamps() ? r : -1;
}

void _APP_ClearSampleBuffers(void) {
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    if (p->pNode->pVar->pBuffer) {
      memset(p->pNode->pVar->pBuffer, 0, sizeof(U64) * APP_RING_LEN);
    }
    p->pNode->pVar->pCurSample = NULL;
    p->pNode->pVar->HasData = 0;
  }
  _WriteIndex = 0;
  _Count = 0;
  _Last = 0;
  _LatestTimestamp = 0;
  GUI_UpdateGUI();
}

int _APP_IsRingEmpty(void) { return _Count.load() == 0; }

U64 APP_GetBitFieldValue(U64 Word, const SYMBOL_NODE* p) {
  if (p == NULL || p->BitOffset >= 64) {
    return 0;
  }
  U64 v = Word >> p->BitOffset;
  if (p->BitSize < 64) {
    U64 Mask = (1ull << p->BitSize) - 1;
    v &= Mask;
    // The field's top bit is the sign of a signed type's field.
    if (p->IsSigned && p->BitSize > 0 && (v >> (p->BitSize - 1)) != 0) {
      v |= ~Mask;
    }
  }
  return v;
}

double APP_GetBitFieldNumber(U64 Word, const SYMBOL_NODE* p) {
  U64 v = APP_GetBitFieldValue(Word, p);
  return p && p->IsSigned ? (double)(I64)v : (double)v;
}

/* A value as a double; *pOk = 0 for types without a numeric value. */
static inline double _ToDouble(const SYMBOL_NODE* p, U64 w, int* pOk) {
  switch (p->TypeId) {
  case APP_TYPE_FLOAT: { float f; U32 u = (U32)w; memcpy(&f, &u, 4); return f; }
  case APP_TYPE_DOUBLE: { double d; memcpy(&d, &w, 8); return d; }
  case APP_TYPE_BOOL: return (U8)w;
  case APP_TYPE_U8: return (U8)w;
  case APP_TYPE_U16: return (U16)w;
  case APP_TYPE_U32: return (U32)w;
  case APP_TYPE_U64: return (double)w;
  case APP_TYPE_I8: return (I8)w;
  case APP_TYPE_I16: return (I16)w;
  case APP_TYPE_I32: return (I32)w;
  case APP_TYPE_I64: return (double)(I64)w;
  case APP_TYPE_BITFIELD: return APP_GetBitFieldNumber(w, p);
  default: *pOk = 0; return 0;
  }
}

double APP_GetSlotValue(const SYMBOL_NODE* p, const U64* pSlot, int* pOk) {
  int Ok = 1;
  double v = _ToDouble(p, *pSlot, &Ok);
  if (pOk) {
    *pOk = Ok;
  }
  return v;
}

static int _CanTrigger(U32 TypeId) {
  switch (TypeId) {
  case APP_TYPE_FLOAT: case APP_TYPE_DOUBLE: case APP_TYPE_U8: case APP_TYPE_U16:
  case APP_TYPE_U32: case APP_TYPE_I8: case APP_TYPE_I16: case APP_TYPE_I32:
    return 1;
  default:
    return 0;
  }
}

int APP_CanTrigger(const SYMBOL_NODE* pNode) {
  return pNode != NULL && _CanTrigger(pNode->TypeId);
}

static int _HasStatistics(U32 TypeId) {
  return _CanTrigger(TypeId) || TypeId == APP_TYPE_BOOL || TypeId == APP_TYPE_BITFIELD;
}

static inline void _APP_UpdateStatistics(SYMBOL_NODE* p, U64 w) {
  if (!_HasStatistics(p->TypeId)) {
    return;
  }
  int Ok = 1;
  double v = _ToDouble(p, w, &Ok);
  if (!isfinite(v)) {
    return;
  }
  if (v > p->pVar->Max) {
    p->pVar->Max = v;
  }
  if (v < p->pVar->Min) {
    p->pVar->Min = v;
  }
  p->pVar->NumStat++;
  p->pVar->Avg += (v - p->pVar->Avg) / (double)p->pVar->NumStat;
}

static inline U64 _ReadValue(const SYMBOL_NODE* p, const U8* pRecord) {
  const U8* s = pRecord + p->pVar->RecordOffset;
  switch (p->Size) {
  case 1: return *s;
  case 2: { U16 v; memcpy(&v, s, 2); return v; }
  case 4: { U32 v; memcpy(&v, s, 4); return v; }
  default: break;
  }
  U64 w = 0;
  memcpy(&w, s, p->Size < 8 ? p->Size : 8);
  return w;
}

/* 1 when the record fires the waiting trigger (the trigger variable's value
 * in the previous record is in slot 0). The trigger variable is the
 * selected one of the trigger's name, looked up once per batch. */
static int _APP_CheckTrigger(SYMBOL_NODE* pTrig, const U8* pRecord) {
  if (!APP_CanTrigger(pTrig) || pTrig->pVar == NULL || pTrig->pVar->pBuffer == NULL) {
    return 0;
  }
  U64 Cur = _ReadValue(pTrig, pRecord);
  double Prev = APP_GetSlotValue(pTrig, &pTrig->pVar->pBuffer[0], NULL);
  double Now = APP_GetSlotValue(pTrig, &Cur, NULL);
  double Level = _RunTrigger.Level;
  int Hit = 0;
  if (_RunTrigger.Rise && Prev < Level && Level <= Now) {
    Hit = 1;
  }
  if (_RunTrigger.Fall && Prev > Level && Level >= Now) {
    Hit = 1;
  }
  if (Hit) {
    _RunTrigger.Triggered = 1;
    PRJ_TRIGGER Stored;
    PRJ_GetTrigger(&Stored);
    Stored.Triggered = 1;
    PRJ_SetTrigger(&Stored);
  }
  return Hit;
}

static void _StoreSlot(U32 Slot, const U8* pRecord, int Frozen, int Stats) {
  U32* pTs = _paTimestamp;
  if (_HasTimestamp) {
    memcpy(&pTs[Slot], pRecord, 4);
  } else {
    pTs[Slot] = _Count.load() ? _LatestTimestamp + 100 : 0;
  }
  _LatestTimestamp = pTs[Slot];
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    SYMBOL_NODE* pNode = p->pNode;
    if (pNode->pVar->pBuffer == NULL) {
      continue;
    }
    if (Frozen) {
      // Paused: the value stands still while time goes on. The slot written
      // last holds it (earlier paused slots repeat it); whatever this slot
      // held before (zeros, a sample of a ring ago) is no value of now.
      pNode->pVar->pBuffer[Slot] = pNode->pVar->pBuffer[_Last.load()];
      pNode->pVar->pCurSample = &pNode->pVar->pBuffer[Slot];
      continue;
    }
    U64 w = _ReadValue(pNode, pRecord);
    pNode->pVar->pBuffer[Slot] = w;
    pNode->pVar->pCurSample = &pNode->pVar->pBuffer[Slot];
    if (Stats) {
      _APP_UpdateStatistics(pNode, w);
    }
    pNode->pVar->HasData = 1;
  }
}

/* Whether the record stored next goes into the statistics: one rule for a
 * run, a run's trigger and an import of its samples, so that a run and the
 * same samples read back from its file show the same minimum, maximum and
 * average. The ring's first sample (logical 0) never does: on a triggered
 * run it lies before the edge (the waiting record), and an export, which
 * writes it, gives it back as the first sample of the import. */
static int _CountsInStatistics(int IsWaiting) {
  return !IsWaiting && _Count.load() != 0;
}

int _APP_StoreRecords(U32 NumBytes, const U8* pRecords) {
  if (NumBytes == 0 || _RecordSize == 0 || _Timestamps() == NULL) {
    return 0;
  }
  U32 n = NumBytes / _RecordSize;
  _NumInLastBatch = n;
  int Frozen = APP_IsFrozen();
  SYMBOL_NODE* pTrig = _RunTrigger.On ? APP_FindTriggerVariable(&_RunTrigger) : NULL;
  for (U32 i = 0; i < n; i++) {
    const U8* pRecord = pRecords + (size_t)i * _RecordSize;
    int Waiting = _RunTrigger.On && !_RunTrigger.Triggered;
    if (Waiting && Frozen) {
      continue; // a paused run keeps the waiting pair as it is
    }
    if (Frozen && _Count.load() == 0) {
      continue; // paused before the first value: there is nothing to repeat
    }
    if (Waiting) {
      if (_Count.load() == 0 || !_APP_CheckTrigger(pTrig, pRecord)) {
        // Slot 0 keeps the newest record seen while waiting.
        _StoreSlot(0, pRecord, 0, _CountsInStatistics(1));
        _Last = 0;
        _Count = 1;
        _WriteIndex = 1;
        continue;
      }
      // Fired: slot 0 holds the record before the edge, this one goes to slot 1.
      _StoreSlot(1, pRecord, 0, _CountsInStatistics(0));
      _Last = 1;
      _Count = 2;
      _WriteIndex = 2;
      continue;
    }
    U32 w = _WriteIndex.load();
    _StoreSlot(w, pRecord, Frozen, _CountsInStatistics(0));
    _Last = w;
    U32 c = _Count.load();
    if (c < APP_RING_LEN) {
      _Count = c + 1;
    }
    _WriteIndex = (w + 1) % APP_RING_LEN;
  }
  return 0;
}

/* Physical slot of a logical index, or -1 when no such sample is stored. */
static I64 _Physical(U32 i) {
  U32 c = _Count.load();
  if (i >= c) {
    return -1;
  }
  U32 Start = c < APP_RING_LEN ? 0 : _WriteIndex.load();
  return (I64)((Start + (U64)i) % APP_RING_LEN);
}

U32 APP_GetNumSamples(void) { return _Count.load(); }

const U64* APP_GetSample(const SYMBOL_NODE* pNode, U32 i) {
  if (pNode == NULL || pNode->pVar == NULL || pNode->pVar->pBuffer == NULL) {
    return NULL;
  }
  I64 Slot = _Physical(i);
  return Slot < 0 ? NULL : &pNode->pVar->pBuffer[Slot];
}

U32 APP_GetTimestamp(U32 i) {
  if (i >= APP_RING_LEN || _paTimestamp == NULL) {
    return 0;
  }
  U32 c = _Count.load();
  if (c == 0) {
    return 0;
  }
  I64 Slot = _Physical(i < c ? i : c - 1);
  return _paTimestamp[Slot];
}

double APP_GetFillPercent(void) {
  return (double)_Count.load() * 100.0 / (double)APP_RING_LEN;
}

U32 APP_GetWriteIndex(void) { return _WriteIndex.load(); }
U32 APP_GetLatestTimestamp(void) { return _LatestTimestamp; }
const U32* APP_GetTimestamps(void) { return _Timestamps(); }

void APP_InjectRawData(U32 NumBytes, const U8* pRecords) {
  U32* pTs = _Timestamps();
  if (pTs) {
    memset(pTs, 0, sizeof(U32) * APP_RING_LEN);
  }
  _APP_ClearSampleBuffers();
  _APP_AllocSampleBuffers();
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  // Imported records always carry a timestamp.
  int Saved = _HasTimestamp;
  _APP_CalcRecordLayout();
  if (!_HasTimestamp) {
    _HasTimestamp = 1;
    U32 Offset = 4;
    for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
      p->pNode->pVar->RecordOffset = Offset;
      Offset += p->pNode->Size;
    }
    _RecordSize = Offset;
  }
  PRJ_TRIGGER SavedTrig = _RunTrigger;
  _RunTrigger.On = 0;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    _APP_ResetStatistics(p->pNode);
  }
  _APP_SetFrozen(0);
  _APP_StoreRecords(NumBytes, pRecords);
  _APP_SetFrozen(1);
  _RunTrigger = SavedTrig;
  (void)Saved;
  _APP_CalcRecordLayout();
}
