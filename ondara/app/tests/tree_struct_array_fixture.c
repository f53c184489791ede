/* Fixture of the variable tree and the symbol dialog: a large array of
 * structures in external RAM, which the tree lists in part (more elements
 * than a list shows), beside ordinary variables; and a two-dimensional
 * array of a qualified type. */
struct Leaf { int alpha, beta; };
struct Mid { struct Leaf l[4]; };
struct Mid arr[20000] __attribute__((section(".extram")));
volatile unsigned long counter;
volatile int plain_value;
volatile short matrix[3][4];

void _start(void) {}
