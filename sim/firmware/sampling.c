// Sampling firmware of the simulated chips: the test firmware's main globals
// plus one global of every type a sampler unpacks, all changing each tick,
// and a host-target transfer (HXT) control block with two up-channels that
// the firmware fills each tick: a text channel and a channel of fixed-size
// binary records whose name announces their layout.
//
// Relations a sampler can check in any record (within one tick of skew when
// the probe samples memory while a tick is half done):
//   ramp = 0.5 * (counter % 200), watched = 3 * counter,
//   sample.value = -counter, history[counter % 8] = counter,
//   saw = (counter / 1000) % 1000.
#include <stdbool.h>
#include <stdint.h>

#ifndef HXT_CHANNEL_NAME
#define HXT_CHANNEL_NAME "Ondara_t4f4i2"
#endif
#ifndef CPU_MHZ
#error "CPU_MHZ: the simulated core's instructions per microsecond"
#endif

#define DWT_CTRL (*(volatile uint32_t*)0xE0001000u)
#define DWT_CYCCNT (*(volatile uint32_t*)0xE0001004u)

// ------------------------------------------------------------ the globals

struct Sample {
  uint8_t id;
  uint16_t flags;
  int32_t value;
  float scale;
  char tag[6];
};

enum Mode { MODE_IDLE, MODE_RUN, MODE_HOLD, MODE_FAULT };

// Bit fields: `wide` fills the second word on its own, `step` and `tail`
// live in the third; `delta` is signed.
struct Bits {
  uint32_t ready : 1;
  uint32_t level : 4;
  uint32_t count : 11;
  int32_t delta : 6;
  uint32_t wide : 32;
  uint32_t step : 5;
  uint32_t tail : 3;
};

// Bit fields that begin in the structure's second word.
struct Status {
  uint32_t head;
  uint32_t low : 7;
  uint32_t high : 9;
};

struct Inner {
  int8_t a;
  uint16_t b;
};

struct Outer {
  uint16_t id;
  struct Inner inner; // nested named structure
  struct {
    int16_t x;
    int16_t y;
  } pos;    // member of an unnamed structure type
  struct {
    uint32_t seq;
    float gain;
  };        // unnamed member: seq and gain are members of Outer
  double total;
};

volatile uint32_t counter; // incremented once per tick()
volatile float ramp;       // 0.5 * (counter % 200)
volatile uint32_t watched; // counter * 3
volatile int32_t history[8];
volatile struct Sample sample = {7, 0x8001, -1, 1.5f, "sim"};
volatile struct Sample samples[3] = {
    {1, 1, 10, 0.5f, "a"}, {2, 2, 20, 1.0f, "b"}, {3, 3, 30, 2.0f, "c"}};
volatile uint32_t saw; // 0 to 999, one step every 1000 ticks

volatile bool flag;        // counter is odd
volatile enum Mode mode;   // counter % 4
volatile uint8_t u8;       // counter
volatile int8_t s8;        // -counter
volatile uint16_t u16;     // counter * 5
volatile int16_t s16;      // (int16_t)(counter % 200) - 100
volatile uint32_t u32;     // counter * 0x01000193
volatile int32_t s32;      // -(counter * 7)
volatile uint64_t u64;     // counter * 0x100000001
volatile int64_t s64;      // -(counter * 0x10000)
volatile float f32;        // counter / 4
volatile double f64;       // counter * 0.001
volatile int32_t* volatile cursor; // &history[counter % 8]
volatile struct Bits bits;
volatile struct Status status;
volatile struct Outer outer;
volatile int16_t matrix[3][4]; // matrix[i][j] = counter + 4 * i + j

const char firmware_name[] = "sampling-" FIRMWARE_NAME;

#ifdef SAMPLING_TWINS
// A file-scope static of the same name as one in sampling_twin.c:
// twin = (counter / 1000) % 100 here, 1000 + (counter / 1000) % 100 there.
static volatile uint32_t twin;
void twin_tick(uint32_t c);
#endif

// Self-check of the core's arithmetic, off unless a host sets
// selfcheck_rounds: after each tick the firmware works f64 out again that
// many times from counter and compares the bits with what the tick stored.
// The double multiply is done in software on every chip, branching on its
// operands through IT blocks, so a core that executes a conditional
// instruction wrongly now and then shows here as a non-zero mismatch count,
// however the host slices, halts or samples the run.
volatile uint32_t selfcheck_rounds;     // recomputations per tick, 0 = off
volatile uint32_t selfcheck_done;       // results compared
volatile uint32_t selfcheck_mismatches; // results whose bits differed
volatile uint32_t selfcheck_counter;    // counter of the last mismatch
volatile uint64_t selfcheck_stored;     // bits of f64 then
volatile uint64_t selfcheck_again;      // bits of the recomputed value then

// ------------------------------------------------------------ HXT
//
// The control block the probe looks for. All fields are little-endian
// 32-bit words, pointers are target addresses:
//   +0   marker[16]  "HXT-Control-Blk\0", written last at start-up
//   +16  up_count    number of up-channels (target to host)
//   +20  down_count  number of down-channels (host to target), 0 here
//   +24  up[]        one 24-byte channel per up-channel:
//        +0 name, +4 buffer, +8 size, +12 write offset (target writes),
//        +16 read offset (probe writes), +20 dropped (records not written)
// A ring holds size - 1 bytes at most; the firmware writes a record only
// when all of it fits, then moves the write offset past it.

#define HXT_UP_CHANNELS 2u
#define HXT_TEXT_SIZE 512u
#define HXT_DATA_SIZE 16384u

struct HxtChannel {
  const char* name;
  volatile uint8_t* buffer;
  uint32_t size;
  volatile uint32_t write;
  volatile uint32_t read;
  volatile uint32_t dropped;
};

struct HxtControlBlock {
  char marker[16];
  uint32_t up_count;
  uint32_t down_count;
  struct HxtChannel up[HXT_UP_CHANNELS];
};

volatile struct HxtControlBlock hxt_control __attribute__((aligned(16)));
static volatile uint8_t hxt_text_buffer[HXT_TEXT_SIZE];
static volatile uint8_t hxt_data_buffer[HXT_DATA_SIZE];
volatile uint32_t hxt_text_interval = 100; // ticks between text lines, 0 = silent

static void hxt_init(void) {
  // The marker is stored reversed in flash so that the search never finds
  // the constant itself when it covers flash as well.
  static const char reversed[] = "klB-lortnoC-TXH";
  volatile struct HxtChannel* text = &hxt_control.up[0];
  text->name = "Terminal";
  text->buffer = hxt_text_buffer;
  text->size = HXT_TEXT_SIZE;
  text->write = text->read = text->dropped = 0;
  volatile struct HxtChannel* data = &hxt_control.up[1];
  data->name = HXT_CHANNEL_NAME;
  data->buffer = hxt_data_buffer;
  data->size = HXT_DATA_SIZE;
  data->write = data->read = data->dropped = 0;
  hxt_control.up_count = HXT_UP_CHANNELS;
  hxt_control.down_count = 0;
  hxt_control.marker[15] = 0;
  for (int i = 14; i >= 0; --i)
    hxt_control.marker[i] = reversed[14 - i];
}

// Writes one whole record or nothing: a reader never sees part of one.
static bool hxt_write(volatile struct HxtChannel* ch, const void* record, uint32_t length) {
  uint32_t size = ch->size;
  uint32_t write = ch->write;
  uint32_t read = ch->read;
  if (read >= size || write >= size)
    return false; // a corrupted read offset: write nothing rather than overrun
  uint32_t used = write >= read ? write - read : size - read + write;
  if (length > size - 1u - used) {
    ch->dropped++;
    return false;
  }
  const uint8_t* p = record;
  for (uint32_t i = 0; i < length; ++i) {
    ch->buffer[write] = p[i];
    if (++write == size)
      write = 0;
  }
  ch->write = write;
  return true;
}

static void hxt_put_text(const char* s) {
  uint32_t n = 0;
  while (s[n])
    ++n;
  hxt_write(&hxt_control.up[0], s, n);
}

// Microseconds since the first tick, from the cycle counter, wrapping at
// 2^32 like a 32-bit timestamp should (the counter itself wraps far sooner).
static uint64_t cycles;
static uint32_t last_cyccnt;

__attribute__((unused)) static uint32_t micros(void) {
  uint32_t now = DWT_CYCCNT;
  cycles += (uint32_t)(now - last_cyccnt);
  last_cyccnt = now;
  return (uint32_t)(cycles / CPU_MHZ);
}

static void put_le(uint8_t* p, const void* value, uint32_t n) {
  const uint8_t* v = value;
  for (uint32_t i = 0; i < n; ++i)
    p[i] = v[i];
}

static void hxt_tick(uint32_t c, float r) {
  uint8_t record[16];
  uint32_t n = 0;
#if defined(HXT_FORMAT_F4U2)
  uint16_t phase = (uint16_t)(c % 200u);
  put_le(record + n, &r, 4), n += 4;
  put_le(record + n, &phase, 2), n += 2;
#else
  uint32_t us = micros();
  int16_t phase = (int16_t)(c % 200u);
  put_le(record + n, &us, 4), n += 4;
  put_le(record + n, &r, 4), n += 4;
  put_le(record + n, &phase, 2), n += 2;
#endif
  hxt_write(&hxt_control.up[1], record, n);

  uint32_t every = hxt_text_interval;
  if (every && c % every == 0) {
    char line[24] = "tick ";
    char digits[11];
    int d = 0;
    do {
      digits[d++] = (char)('0' + c % 10u);
      c /= 10u;
    } while (c);
    int i = 5;
    while (d)
      line[i++] = digits[--d];
    line[i++] = '\n';
    line[i] = 0;
    hxt_put_text(line);
  }
}

// ------------------------------------------------------------ the tick

__attribute__((noinline)) void tick(void) {
  uint32_t c = counter + 1u;
  float r = (float)(c % 200u) * 0.5f;
  counter = c;
  ramp = r;
  watched = c * 3u;
  history[c & 7u] = (int32_t)c;
  sample.value = -(int32_t)c;
  saw = (c / 1000u) % 1000u;

  flag = (c & 1u) != 0;
  mode = (enum Mode)(c % 4u);
  u8 = (uint8_t)c;
  s8 = (int8_t)-(int32_t)c;
  u16 = (uint16_t)(c * 5u);
  s16 = (int16_t)((int32_t)(c % 200u) - 100);
  u32 = c * 0x01000193u;
  s32 = -(int32_t)(c * 7u);
  u64 = (uint64_t)c * 0x100000001ull;
  s64 = -(int64_t)c * 0x10000;
  f32 = (float)c * 0.25f;
  f64 = (double)c * 0.001;
  cursor = &history[c & 7u];

  bits.ready = c & 1u;
  bits.level = c & 15u;
  bits.count = c & 2047u;
  bits.delta = (int32_t)(c & 63u) - 32;
  bits.wide = c * 7u;
  bits.step = c & 31u;
  bits.tail = c & 7u;
  status.head = c;
  status.low = c & 127u;
  status.high = (c >> 7) & 511u;

  outer.id = (uint16_t)c;
  outer.inner.a = (int8_t)(c & 0x7Fu);
  outer.inner.b = (uint16_t)(c * 2u);
  outer.pos.x = (int16_t)(c & 0x3FFFu);
  outer.pos.y = (int16_t)-(int32_t)(c & 0x3FFFu);
  outer.seq = c;
  outer.gain = r * 2.0f;
  outer.total = (double)c * 1.5;
  for (uint32_t i = 0; i < 3u; ++i)
    for (uint32_t j = 0; j < 4u; ++j)
      matrix[i][j] = (int16_t)(c + 4u * i + j);

  hxt_tick(c, r);
#ifdef SAMPLING_TWINS
  twin = (c / 1000u) % 100u;
  twin_tick(c);
#endif
}

static uint64_t double_bits(double d) {
  union {
    double d;
    uint64_t u;
  } b = {d};
  return b.u;
}

static void selfcheck(void) {
  uint32_t rounds = selfcheck_rounds;
  for (uint32_t i = 0; i < rounds; ++i) {
    uint32_t c = counter;
    uint64_t again = double_bits((double)c * 0.001);
    uint64_t stored = double_bits(f64);
    if (again != stored) {
      selfcheck_counter = c;
      selfcheck_stored = stored;
      selfcheck_again = again;
      selfcheck_mismatches++;
    }
    selfcheck_done++;
  }
}

int main(void) {
  DWT_CTRL |= 1u; // CYCCNTENA (the start-up code has set TRCENA)
  last_cyccnt = DWT_CYCCNT;
  hxt_init();
  for (;;) {
    tick();
    selfcheck();
  }
}
