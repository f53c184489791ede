/*
 * Console printer and option-table lookup (see console.h).
 */
#include "console/console.h"

#include <stdio.h>
#include <string.h>

// Scans in table order up to the row whose name is NULL and returns the first whole-name match,
// case ignored, so a prefix such as "-Po" or a longer "-Ports" finds nothing.
const CLI_OPTION* CLI_FindOption(const CLI_OPTION* paOptions, const char* sName) {
  if (paOptions == NULL || sName == NULL) {
    return NULL;
  }
  for (const CLI_OPTION* pOpt = paOptions; pOpt->sName; pOpt++) {
    if (UTIL_CompareStringNoCase(pOpt->sName, sName) == 0) {
      return pOpt;
    }
  }
  return NULL;
}

int CLI_IsHelpWord(const char* sWord) {
  static const char* const _asHelp[] = {"-h", "-?", "--help", "/?"};
  if (sWord == NULL) {
    return 0;
  }
  for (unsigned i = 0; i < sizeof(_asHelp) / sizeof(_asHelp[0]); i++) {
    if (UTIL_CompareStringNoCase(sWord, _asHelp[i]) == 0) {
      return 1;
    }
  }
  return 0;
}

void _ConsolePrintf(const char* sFormat, ...) {
  if (sFormat == NULL ||
      UTIL_GetStringLenN(sFormat, CONSOLE_MAX_FORMAT_LEN) >= CONSOLE_MAX_FORMAT_LEN) {
    return;
  }
  char acText[CONSOLE_PRINT_BUFFER_SIZE];
  va_list Args;
  va_start(Args, sFormat);
  // The length written is the distance from acText to the returned end; a longer text is cut to
  // the buffer, so a 4095-character format writes 2047 characters.
  char* pEnd = UTIL_vsnprintf(acText, sizeof(acText), sFormat, &Args);
  va_end(Args);
  fwrite(acText, 1, (size_t)(pEnd - acText), stdout);
}
