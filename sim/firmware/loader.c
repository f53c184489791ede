// A flash loader of the programming tool, as the GDB server reads it: a
// StorageInfo record describing the memory, and routines run on the target.
// INIT_MODE selects what Init does: 0 returns 1 (ready), 1 returns 0
// (failure), 2 never returns.
#include <stdint.h>

struct StorageInfoRecord {
  char name[100];
  uint16_t type;
  uint16_t padding;
  uint32_t start;
  uint32_t size;
  uint32_t pageSize;
  uint8_t rest[84]; // erased value, timeouts and sector list of the tool
};
_Static_assert(sizeof(struct StorageInfoRecord) == 200, "StorageInfo is 200 bytes");

__attribute__((section(".Dev_info"), used)) const struct StorageInfoRecord StorageInfo = {
    STORAGE_NAME, STORAGE_TYPE, 0, STORAGE_START, STORAGE_SIZE, STORAGE_PAGE, {0xFF}};

volatile uint32_t init_calls;

int Init(void) {
  init_calls++;
#if INIT_MODE == 0
  return 1;
#elif INIT_MODE == 1
  return 0;
#else
  for (;;) {
    init_calls++;
  }
#endif
}

int Write(uint32_t address, uint32_t size, const uint8_t* buffer) {
  (void)address;
  (void)size;
  (void)buffer;
  return 1;
}

int SectorErase(uint32_t start, uint32_t end) {
  (void)start;
  (void)end;
  return 1;
}
