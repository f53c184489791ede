// Fixture of the variable-tree tests: the shapes of the tree's edge cases.
struct G {
  int a;
  struct {
    char b[3];
  } s;
};
G g;
int m[2][3];
struct Flags {
  unsigned pad : 5;
  unsigned x : 3;
  int d : 6; // signed
};
Flags flags;
class CBase {
public:
  int cb;
};
class CDer : public CBase {
public:
  int cd;
};
CDer cder;
// A variable nested 35 levels deep.
struct N0 { int leaf; };
#define L(n, p) struct N##n { struct N##p in; }
L(1,0); L(2,1); L(3,2); L(4,3); L(5,4); L(6,5); L(7,6); L(8,7); L(9,8); L(10,9);
L(11,10); L(12,11); L(13,12); L(14,13); L(15,14); L(16,15); L(17,16); L(18,17); L(19,18);
L(20,19); L(21,20); L(22,21); L(23,22); L(24,23); L(25,24); L(26,25); L(27,26); L(28,27);
L(29,28); L(30,29); L(31,30); L(32,31); L(33,32); L(34,33);
N34 deep;
// Arrays of structures holding arrays, bit fields and an unnamed union, in
// two dimensions; an array whose element type is itself an array.
#include "tree_fixture_types.h"
Outer table[2][2];
typedef int Row[3];
Row rows[2];
// Bit fields past a structure's first 8 bytes, one that crosses a word of a
// packed structure, and two in a structure of one byte.
struct S {
  int a;
  int b;
  unsigned f : 3;
  unsigned g : 5;
};
S s;
struct __attribute__((packed)) P {
  unsigned char c[3];
  unsigned v : 16;
};
P packed;
struct B {
  unsigned char t : 3;
  unsigned char u : 5;
};
B tiny;
// Linked without a run-time library: an entry point for the linker.
extern "C" void _start(void) {}
