/* Fixture of the symbol dialog's filter tests: arrays of structures of more
 * elements than a list shows, whose elements' address texts hold letters a
 * filter may be typed with, and a two-dimensional member array. */
struct S {
  int id, needle;
};
struct S big[30000];
struct H {
  char hay;
};
struct H hayloft[20000];
struct A {
  int b[5][4];
};
struct A a;
/* Linked without a run-time library: an entry point for the linker. */
void _start(void) {}
