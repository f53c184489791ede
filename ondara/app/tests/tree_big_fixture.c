/* Fixture of the variable-tree tests: types that declare far more than a
 * tree can hold at once, in a small file. A frame buffer of external RAM, a
 * four-dimensional array, and a chain of 40 structures each holding two of
 * the next (of no size, so that the chain is a valid type), and a variable
 * of a type halfway down that chain. */
#ifndef WITHOUT_BUFFER /* the benchmark's firmware without its frame buffer */
unsigned int sdram_buf[8u * 1024u * 1024u] __attribute__((section(".bss.sdram")));
#endif
unsigned char cube[100][100][100][100];
struct C0 {
  int leaf[0];
};
#define L(n, p) \
  struct C##n { \
    struct C##p a, b; \
  }
L(1, 0); L(2, 1); L(3, 2); L(4, 3); L(5, 4); L(6, 5); L(7, 6); L(8, 7); L(9, 8); L(10, 9);
L(11, 10); L(12, 11); L(13, 12); L(14, 13); L(15, 14); L(16, 15); L(17, 16); L(18, 17);
L(19, 18); L(20, 19); L(21, 20); L(22, 21); L(23, 22); L(24, 23); L(25, 24); L(26, 25);
L(27, 26); L(28, 27); L(29, 28); L(30, 29); L(31, 30); L(32, 31); L(33, 32); L(34, 33);
L(35, 34); L(36, 35); L(37, 36); L(38, 37); L(39, 38); L(40, 39);
struct C40 chain;
/* Met again higher up: its members are the tree's to the same depth. */
struct C20 mid;
int plain;
/* Linked without a run-time library: an entry point for the linker. */
void _start(void) {}
