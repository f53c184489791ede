// The second file of the sampling firmware with two statics of one name
// (SAMPLING_TWINS): its own `twin`, which sampling.c's tick sets through
// twin_tick, always 1000 or more, where the other one stays below 100.
#include <stdint.h>

static volatile uint32_t twin;

void twin_tick(uint32_t c);

void twin_tick(uint32_t c) {
  twin = 1000u + (c / 1000u) % 100u;
}
