// The CPU emulator keeps some translation blocks it never frees; leak checks
// of programs that run the simulated chip are about our code, not its.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\n";
}
