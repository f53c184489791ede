/*
 * The table of the agent's settings keys, in the file's key order: one
 * table drives loading, saving and the sheet's marking of set keys.
 */
#ifndef RDIAGENT_SETTINGS_KEYS_H
#define RDIAGENT_SETTINGS_KEYS_H

#include <stddef.h>

#include "agent.h"

typedef struct {
  const char* sSection;
  const char* sKey;
  size_t Offset;
  int StringSize; /* 0 for an integer */
} SETTINGS_KEY;
extern const SETTINGS_KEY SETTINGS_aKey[SETTINGS_NUM_KEYS];

#endif
