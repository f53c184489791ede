// Fixture of the variable-tree tests: enough variables of one structure type
// that the records a parse keeps while the database is open fill several
// blocks, which are freed as the records become nodes.
#include "tree_fixture_types.h"

#define D(p) Outer p##0, p##1, p##2, p##3, p##4, p##5, p##6, p##7, p##8, p##9;
#define H(p) D(p##0) D(p##1) D(p##2) D(p##3) D(p##4) D(p##5) D(p##6) D(p##7) D(p##8) D(p##9)
H(a) H(b) H(c) H(d) H(e) H(f) H(g) H(h)
// Linked without a run-time library: an entry point for the linker.
extern "C" void _start(void) {}
