// A module that registers itself with the binding, as the RDI agent does:
// the probe DLL is then looked for in this module's folder.
extern "C" int probedll_owner_marker(void) {
  return 1;
}
