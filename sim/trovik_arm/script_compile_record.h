// The record that the callers hand to the script compiler (TROVIK_GetpFunc
// 61), in the callers' layout: for the stand-in's own tools and tests. The
// library itself reads it by offsets (exports_script.cpp), which this
// layout pins down.
#pragma once

#include <cstddef>

#include "sys/sys.h"

namespace sim::trovik {

struct ScriptCompileRecord {
  const char* path;                               // the script file
  void(SYS_STDCALL* errorOut)(const char* text);  // compile errors, one text each
  void*(SYS_STDCALL* alloc)(U32 numBytes);        // where the image goes
  void* image;                                    // out: the image
  U32 imageSize;                                  // out: its size in bytes
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ScriptCompileRecord) == 20 && offsetof(ScriptCompileRecord, imageSize) == 16,
              "32-bit compile record");
#else
static_assert(sizeof(ScriptCompileRecord) == 40 && offsetof(ScriptCompileRecord, imageSize) == 32,
              "64-bit compile record");
#endif

} // namespace sim::trovik
