// trovik_pcv2_writer LIBRARY SCRIPT IMAGE
//
// Compiles SCRIPT with the script compiler of the stand-in probe library
// LIBRARY (TROVIK_GetpFunc(61)) and writes the image it returns to IMAGE,
// so precompiled fixtures are the compiler's own output. Exit status: 0
// written, 1 bad command line, 2 library or function missing, 3 compile
// error (the compiler's texts on standard error), 4 IMAGE not written.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script_compile_record.h"

namespace {

using CompilePara = sim::trovik::ScriptCompileRecord;
using GetpFunc = void*(SYS_STDCALL*)(int index);
using CompileFunc = int(SYS_STDCALL*)(CompilePara* para);

void SYS_STDCALL ErrorOut(const char* text) {
  std::fprintf(stderr, "%s\n", text ? text : "");
}

void* SYS_STDCALL Alloc(U32 numBytes) {
  return std::malloc(numBytes ? numBytes : 1);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIBRARY SCRIPT IMAGE\n", argv[0]);
    return 1;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto getpFunc = reinterpret_cast<GetpFunc>(dlsym(lib, "TROVIK_GetpFunc"));
  auto compile = getpFunc ? reinterpret_cast<CompileFunc>(getpFunc(61)) : nullptr;
  if (!compile) {
    std::fprintf(stderr, "%s: no script compiler (TROVIK_GetpFunc(61))\n", argv[1]);
    return 2;
  }
  CompilePara para = {argv[2], ErrorOut, Alloc, nullptr, 0};
  // The library stays loaded until the process ends: unloading it would
  // take the emulator's library along while leak checking still reads it.
  int r = compile(&para);
  if (r < 0 || !para.image) {
    std::fprintf(stderr, "%s: not compiled\n", argv[2]);
    std::free(para.image);
    return 3;
  }
  std::string temp = std::string(argv[3]) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f && std::fwrite(para.image, 1, para.imageSize, f) == para.imageSize;
  ok = f && std::fclose(f) == 0 && ok;
  std::free(para.image);
  if (!ok || std::rename(temp.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "%s: cannot write\n", argv[3]);
    std::remove(temp.c_str());
    return 4;
  }
  return 0;
}
