// Statics of one name, as C firmware has them: `twin` at file scope here and
// in twin_fixture_other.c, and `count` in two functions of this file. Built
// three times: the second build (REBUILT) renames the other file's `twin`,
// puts a new variable first, which moves the others, and swaps the two
// functions; the third (SWAPPED) only swaps them, so that up's `count` takes
// the address down's had and down's up's.
#include <stdint.h>

#ifdef REBUILT
volatile uint32_t added[8];
#endif
static volatile int32_t twin;
volatile uint32_t counter;

void other_tick(uint32_t c);

#if !defined(REBUILT) && !defined(SWAPPED)
static void up(void) {
  static volatile int32_t count;
  count++;
}
#endif

static void down(void) {
  static volatile int32_t count;
  count--;
}

#if defined(REBUILT) || defined(SWAPPED)
static void up(void) {
  static volatile int32_t count;
  count++;
}
#endif

void _start(void) {
  for (;;) {
    counter++;
    twin = (int32_t)counter;
    other_tick(counter);
    up();
    down();
  }
}
