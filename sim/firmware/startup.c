// Vector table and reset handler of the test firmware.
#include <stdint.h>

extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _siramfunc, _sramfunc, _eramfunc, _estack;
int main(void);
void Reset_Handler(void);
void Default_Handler(void);

__attribute__((section(".isr_vector"), used)) const uintptr_t vector_table[16] = {
    (uintptr_t)&_estack,
    (uintptr_t)Reset_Handler,
    (uintptr_t)Default_Handler,
    (uintptr_t)Default_Handler,
    (uintptr_t)Default_Handler,
    (uintptr_t)Default_Handler,
    (uintptr_t)Default_Handler,
    0,
    0,
    0,
    0,
    (uintptr_t)Default_Handler,
    (uintptr_t)Default_Handler,
    0,
    (uintptr_t)Default_Handler,
    (uintptr_t)Default_Handler,
};

void Default_Handler(void) {
  for (;;) {
  }
}

void Reset_Handler(void) {
  uint32_t* src = &_sidata;
  for (uint32_t* dst = &_sdata; dst < &_edata;)
    *dst++ = *src++;
  src = &_siramfunc;
  for (uint32_t* dst = &_sramfunc; dst < &_eramfunc;)
    *dst++ = *src++;
  for (uint32_t* dst = &_sbss; dst < &_ebss;)
    *dst++ = 0;
#if defined(__ARM_FP)
  *(volatile uint32_t*)0xE000ED88u |= 0xFu << 20; // CPACR: CP10 and CP11 full access
#endif
  *(volatile uint32_t*)0xE000EDFCu |= 1u << 24;   // DEMCR.TRCENA: ITM on
  *(volatile uint32_t*)0xE0000FB0u = 0xC5ACCE55u; // ITM lock access
  *(volatile uint32_t*)0xE0000E80u = 0x00010001u; // ITM_TCR: ITMENA, trace bus id 1
  *(volatile uint32_t*)0xE0000E00u = 1u;          // stimulus port 0
  main();
  for (;;) {
  }
}
