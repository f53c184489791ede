/* Test firmware of the classic ARM (ARM926EJ-S, ARM7TDMI) chips. It runs in
 * Supervisor mode, so every SWI it issues clobbers its own LR. newlib's
 * semihosting library does the I/O; a test picks what the firmware does next
 * by writing `scenario` (the main loop takes it, clears it and leaves the
 * outcome in `result`, counting finished scenarios in `scenarios_done`). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#ifndef FIRMWARE_NAME
#define FIRMWARE_NAME "arm9"
#endif

enum {
  SCENARIO_NONE,
  SCENARIO_PRINTF,      /* 1: a line on the console */
  SCENARIO_READ_LINE,   /* 2: a console line into console_line */
  SCENARIO_FILE,        /* 3: a file written, read back into file_line */
  SCENARIO_ARGV,        /* 4: argc into result, the arguments into args_text */
  SCENARIO_CLOCK,       /* 5: clock() into result, time() into time_value */
  SCENARIO_EXIT,        /* 6: exit(3) */
  SCENARIO_THUMB_SWI,   /* 7: SYS_WRITE0 by SWI 0xAB from Thumb state */
  SCENARIO_FOREIGN_SWI, /* 8: SWI 0x42, served by the firmware's own handler */
  SCENARIO_UNDEFINED,   /* 9: an undefined instruction */
  SCENARIO_DATA_ABORT,  /* 10: a store to unmapped memory */
  SCENARIO_RAM_CODE,    /* 11: calls ram_function() */
  SCENARIO_ARGV_LINES,  /* 12: argc and each argument on a console line of its own */
  SCENARIO_THUMB_DATA_ABORT, /* 13: a store to unmapped memory from Thumb state */
  SCENARIO_CLOCK_CALLS, /* 14: `bench_count` calls of clock(), one SYS_CLOCK each */
  SCENARIO_WRITE_FLASH, /* 15: the first `bench_count` bytes of flash in one
                           SYS_WRITE to the file "bench.bin" */
  SCENARIO_PREFETCH_ABORT,       /* 16: a branch to unmapped memory */
  SCENARIO_THUMB_PREFETCH_ABORT, /* 17: the same into Thumb state */
  SCENARIO_IRQ,                  /* 18: an IRQ while ARM code spins */
  SCENARIO_THUMB_IRQ,            /* 19: an IRQ while Thumb code spins */
  SCENARIO_FIQ,                  /* 20: a FIQ while ARM code spins */
  SCENARIO_THUMB_FIQ,            /* 21: a FIQ while Thumb code spins */
};

#define INTERRUPT_REQUEST ((volatile uint32_t*)0x80000000u)
#define LINE_IRQ 1u
#define LINE_FIQ 2u

/* classic_vectors.S */
void jump_away(uint32_t address);
void raise_and_wait_arm(volatile uint32_t* request, uint32_t lines);
void raise_and_wait_thumb(volatile uint32_t* request, uint32_t lines);

volatile uint32_t scenario;
volatile uint32_t result;
volatile uint32_t scenarios_done;
volatile uint32_t counter;
volatile uint32_t watched;
volatile uint32_t ram_result;
volatile uint32_t time_value;
volatile uint32_t swi_foreign_count, swi_unserved_count, swi_last_number;
volatile uint32_t undef_count, dabt_count, pabt_count, irq_count, fiq_count;
volatile uint32_t bench_count;
volatile uintptr_t flash_base; /* 0: where the flash starts */
char console_line[64];
char file_line[64];
char args_text[128];
const char firmware_name[] = FIRMWARE_NAME;
static int saved_argc;
static char** saved_argv;

__attribute__((noinline)) void tick(void) {
  counter = counter + 1;
  watched = counter * 3;
}

__attribute__((noinline, section(".ramfunc"), long_call)) uint32_t ram_function(uint32_t x) {
  return x * 7 + 1;
}

__attribute__((noinline, target("thumb"))) static void thumb_write0(const char* text) {
  register uint32_t r0 __asm__("r0") = 0x04;
  register const char* r1 __asm__("r1") = text;
  __asm__ volatile("svc 0xAB" : "+r"(r0) : "r"(r1) : "lr", "memory");
}

__attribute__((noinline, target("thumb"))) static void thumb_store(volatile uint32_t* p) {
  *p = 0x1234;
}

/* Unmasks IRQ and FIQ around one raise_and_wait; the handler's count. */
static uint32_t interrupt(uint32_t lines, int thumb) {
  uint32_t saved;
  __asm__ volatile("mrs %0, cpsr\n\tbic r3, %0, #0xC0\n\tmsr cpsr_c, r3"
                   : "=r"(saved)
                   :
                   : "r3", "memory");
  if (thumb)
    raise_and_wait_thumb(INTERRUPT_REQUEST, lines);
  else
    raise_and_wait_arm(INTERRUPT_REQUEST, lines);
  __asm__ volatile("msr cpsr_c, %0" : : "r"(saved) : "memory");
  return lines == LINE_IRQ ? irq_count : fiq_count;
}

static uint32_t run(uint32_t which) {
  switch (which) {
  case SCENARIO_PRINTF:
    printf("hello from %s, counter %lu\n", firmware_name, (unsigned long)counter);
    fflush(stdout);
    return 1;
  case SCENARIO_READ_LINE:
    if (!fgets(console_line, sizeof console_line, stdin))
      return 0;
    return (uint32_t)strlen(console_line);
  case SCENARIO_FILE: {
    FILE* f = fopen("classic_test.txt", "w");
    if (!f)
      return 0;
    fputs("written by the target\n", f);
    fclose(f);
    f = fopen("classic_test.txt", "r");
    if (!f)
      return 0;
    char* got = fgets(file_line, sizeof file_line, f);
    fclose(f);
    return got ? 1 : 0;
  }
  case SCENARIO_ARGV: {
    args_text[0] = 0;
    for (int i = 1; i < saved_argc; ++i) {
      if (strlen(args_text) + strlen(saved_argv[i]) + 2 > sizeof args_text)
        break;
      if (i > 1)
        strcat(args_text, " ");
      strcat(args_text, saved_argv[i]);
    }
    return (uint32_t)saved_argc;
  }
  case SCENARIO_CLOCK:
    time_value = (uint32_t)time(NULL);
    return (uint32_t)clock();
  case SCENARIO_EXIT:
    exit(3);
  case SCENARIO_THUMB_SWI:
    thumb_write0("thumb says hi\n");
    return 1;
  case SCENARIO_FOREIGN_SWI:
    __asm__ volatile("svc 0x42" ::: "lr", "memory");
    return swi_foreign_count;
  case SCENARIO_UNDEFINED:
    __asm__ volatile(".word 0xE7F000F0" ::: "memory");
    return undef_count;
  case SCENARIO_DATA_ABORT:
    *(volatile uint32_t*)0x60000000u = 0x1234;
    return dabt_count;
  case SCENARIO_RAM_CODE:
    ram_result = ram_function(counter);
    return ram_result;
  case SCENARIO_ARGV_LINES:
    /* Brackets show empty arguments and spaces at either end. */
    printf("argc %d\n", saved_argc);
    for (int i = 0; i < saved_argc; ++i)
      printf("argv[%d] [%s]\n", i, saved_argv[i]);
    fflush(stdout);
    return (uint32_t)saved_argc;
  case SCENARIO_THUMB_DATA_ABORT:
    thumb_store((volatile uint32_t*)0x60000000u);
    return dabt_count;
  case SCENARIO_CLOCK_CALLS: {
    uint32_t last = 0;
    for (uint32_t i = 0; i < bench_count; ++i)
      last = (uint32_t)clock();
    return last;
  }
  case SCENARIO_WRITE_FLASH: {
    /* write(), not stdio: the bytes go to the host in one SYS_WRITE. */
    int fd = open("bench.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
      return 0;
    int n = write(fd, (const void*)flash_base, bench_count);
    close(fd);
    return n < 0 ? 0 : (uint32_t)n;
  }
  case SCENARIO_PREFETCH_ABORT:
    jump_away(0x60000000u);
    return pabt_count;
  case SCENARIO_THUMB_PREFETCH_ABORT:
    jump_away(0x60000001u);
    return pabt_count;
  case SCENARIO_IRQ:
  case SCENARIO_THUMB_IRQ:
    return interrupt(LINE_IRQ, which == SCENARIO_THUMB_IRQ);
  case SCENARIO_FIQ:
  case SCENARIO_THUMB_FIQ:
    return interrupt(LINE_FIQ, which == SCENARIO_THUMB_FIQ);
  default:
    return 0;
  }
}

int main(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
  for (;;) {
    tick();
    uint32_t s = scenario;
    if (s) {
      scenario = 0;
      result = run(s);
      scenarios_done = scenarios_done + 1;
    }
  }
}
