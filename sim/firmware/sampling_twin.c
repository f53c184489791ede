// The second file of the sampling firmware with statics of one name
// (SAMPLING_TWINS): its own `twin`, which sampling.c's tick sets through
// twin_tick, always 1000 or more, where the other one stays below 100; and
// a static `count` in each of two functions of this file, f_a's always
// 2000 to 2099, f_b's always 3000 to 3099.
#include <stdint.h>

static volatile uint32_t twin;

void twin_tick(uint32_t c);

__attribute__((noinline)) static void f_a(uint32_t c) {
  static volatile uint32_t count;
  count = 2000u + (c / 1000u) % 100u;
  (void)count; // read back, as a sampler sees it
}

__attribute__((noinline)) static void f_b(uint32_t c) {
  static volatile uint32_t count;
  count = 3000u + (c / 1000u) % 100u;
  (void)count;
}

void twin_tick(uint32_t c) {
  twin = 1000u + (c / 1000u) % 100u;
  f_a(c);
  f_b(c);
}
