// One program built twice, as a project's ELF file is when its program is
// rebuilt: the second build (REBUILT) lacks `dropped` and `spare.lo`, and
// a new first variable moves the others to other addresses.
#include <stdint.h>

#ifdef REBUILT
volatile uint32_t added[16];
#endif
volatile uint32_t counter;
volatile float ramp;
#ifndef REBUILT
volatile int16_t dropped;
#endif
volatile struct {
  int32_t x;
  int16_t y;
} pos;
volatile struct {
#ifndef REBUILT
  uint8_t lo;
#endif
  uint8_t hi;
} spare;

void _start(void) {
  for (;;) {
    counter++;
  }
}
