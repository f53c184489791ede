// Test firmware of the simulated chips: a main loop that calls tick(), with
// globals of several shapes for debuggers and samplers to look at, code in
// RAM for software breakpoints, ITM output, and requests a debugger can set
// to make the firmware fault or hit a breakpoint instruction of its own, and
// an IT block to stop and step in.
#include <stdint.h>

#define ITM_STIM0_U32 (*(volatile uint32_t*)0xE0000000u)
#define ITM_STIM0_U8 (*(volatile uint8_t*)0xE0000000u)
#define ITM_TER (*(volatile uint32_t*)0xE0000E00u)
#define ITM_TCR (*(volatile uint32_t*)0xE0000E80u)

struct Sample {
  uint8_t id;
  uint16_t flags;
  int32_t value;
  float scale;
  char tag[6];
};

volatile uint32_t counter;   // incremented once per tick()
volatile float ramp;         // 0.0 to 99.5 in steps of 0.5, then back to 0
volatile uint32_t watched;   // written once per tick: counter * 3
volatile int32_t history[8]; // history[counter % 8] = counter
volatile struct Sample sample = {7, 0x8001, -1, 1.5f, "sim"};
volatile struct Sample samples[3] = {
    {1, 1, 10, 0.5f, "a"}, {2, 2, 20, 1.0f, "b"}, {3, 3, 30, 2.0f, "c"}};
volatile uint32_t itm_interval = 16; // ticks between ITM lines, 0 = silent
volatile uint32_t fault_request;     // 1: the next tick stores to unmapped memory
volatile uint32_t bkpt_request;      // 1: the next tick executes BKPT #0x11
volatile uint32_t ram_result;        // ram_function(counter)
const char firmware_name[] = FIRMWARE_NAME;

static void itm_putc(char c) {
  if ((ITM_TCR & 1u) && (ITM_TER & 1u)) {
    while (ITM_STIM0_U32 == 0) {
    }
    ITM_STIM0_U8 = (uint8_t)c;
  }
}

static void itm_puts(const char* s) {
  while (*s)
    itm_putc(*s++);
}

static void itm_putu(uint32_t v) {
  char b[11];
  int i = 10;
  b[i] = 0;
  do {
    b[--i] = (char)('0' + v % 10u);
    v /= 10u;
  } while (v);
  itm_puts(&b[i]);
}

__attribute__((noinline)) void tick(void) {
  counter++;
  ramp = ramp + 0.5f;
  if (ramp >= 100.0f)
    ramp = 0.0f;
  watched = counter * 3u;
  history[counter & 7u] = (int32_t)counter;
  sample.value = -(int32_t)counter;
  if (fault_request) {
    fault_request = 0;
    *(volatile uint32_t*)0x60000000u = 1u;
  }
  if (bkpt_request) {
    bkpt_request = 0;
    __asm volatile("bkpt #0x11");
  }
  if (itm_interval && counter % itm_interval == 0) {
    itm_puts("tick ");
    itm_putu(counter);
    itm_putc('\n');
  }
}

// Runs from RAM, so a debugger can place a software breakpoint in it.
__attribute__((section(".ramfunc"), noinline, long_call)) uint32_t ram_function(uint32_t x) {
  return x * 2u + 1u;
}

// An IT block whose condition always fails (0 - 1 borrows: C is clear),
// with a global label on each of its instructions and on the one after it,
// for a debugger's breakpoints and steps inside the block.
__attribute__((naked, noinline)) void it_block_skip(void) {
  __asm volatile("  movs r0, #0\n"
                 "  cmp r0, #1\n"
                 "  ittt cs\n"
                 "  .global it_skip_1, it_skip_2, it_skip_3, it_skip_after\n"
                 "it_skip_1:\n"
                 "  addcs r0, r0, #1\n"
                 "it_skip_2:\n"
                 "  addcs r0, r0, #2\n"
                 "it_skip_3:\n"
                 "  addcs r0, r0, #3\n"
                 "it_skip_after:\n"
                 "  adds r0, r0, #4\n"
                 "  bx lr\n");
}

int main(void) {
  for (;;) {
    tick();
    ram_result = ram_function(counter);
    it_block_skip();
  }
}
