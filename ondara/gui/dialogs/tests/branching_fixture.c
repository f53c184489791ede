/* Fixture of the symbol dialog's tests and benchmark: 48 variables of a chain
 * of 20 structures each holding two of the next (2 million nodes each), so
 * that the parse makes as many nodes as it makes at all. Each also holds,
 * first, a short chain that ends in a uniquely named member. */
struct D0 {
  int needle;
};
struct D1 {
  struct D0 x;
};
struct D2 {
  struct D1 x;
};
struct D3 {
  struct D2 x;
};
struct C0 {
  int leaf;
};
#define L(n, p) \
  struct C##n { \
    struct C##p a, b; \
  }
L(1, 0); L(2, 1); L(3, 2); L(4, 3); L(5, 4); L(6, 5); L(7, 6); L(8, 7); L(9, 8); L(10, 9);
L(11, 10); L(12, 11); L(13, 12); L(14, 13); L(15, 14); L(16, 15); L(17, 16); L(18, 17);
L(19, 18);
struct C20 {
  struct D3 deep;
  struct C19 a, b;
};
#define V(n) struct C20 chain##n __attribute__((section(".bss.chains")))
V(0); V(1); V(2); V(3); V(4); V(5); V(6); V(7); V(8); V(9); V(10); V(11);
V(12); V(13); V(14); V(15); V(16); V(17); V(18); V(19); V(20); V(21); V(22); V(23);
V(24); V(25); V(26); V(27); V(28); V(29); V(30); V(31); V(32); V(33); V(34); V(35);
V(36); V(37); V(38); V(39); V(40); V(41); V(42); V(43); V(44); V(45); V(46); V(47);
/* Linked without a run-time library: an entry point for the linker. */
void _start(void) {}
