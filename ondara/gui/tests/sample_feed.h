// Variables selected straight through the core and a run begun without the
// worker, so that views can be tested or timed on records stored by hand.
#pragma once

#include "app_private.h"

// Selects a variable of the given size, type and colour, shown in the graph.
inline SYMBOL_NODE* FEED_AddVar(const char* sName, U32 Size, U32 Type, U32 Color) {
  SYMBOL_NODE* n = APP_NewNode();
  APP_SetNodeName(n, sName);
  APP_SetFullName(n, sName);
  n->Size = Size;
  n->TypeId = Type;
  n->IsOwnedBySelection = 1;
  n->pVar->ShowInGraph = 1;
  n->pVar->Color = Color;
  n->pVar->YResolution = 1;
  APP_SelectSymbol(n);
  return n;
}

// Lays out the records of the selection and gives it empty rings, with no
// trigger, ready for _APP_StoreRecords.
inline void FEED_BeginRun() {
  PRJ_TRIGGER Off = {};
  _APP_SetRunTrigger(&Off);
  _APP_CalcRecordLayout();
  _APP_AllocSampleBuffers();
  _APP_ClearSampleBuffers();
  _APP_SetFrozen(0);
}
