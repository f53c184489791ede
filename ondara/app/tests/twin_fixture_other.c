// The second file of the fixture of statics of one name (twin_fixture.c).
#include <stdint.h>

#ifdef REBUILT
static volatile int32_t twin_renamed;
#define twin twin_renamed
#else
static volatile int32_t twin;
#endif

void other_tick(uint32_t c);

void other_tick(uint32_t c) {
  twin = -(int32_t)c;
}
