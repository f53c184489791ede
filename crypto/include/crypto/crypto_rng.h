// Random bits of the CRYPTO module: a Hash_DRBG over SHA-256 (NIST SP 800-90A),
// one process-wide instance behind the CRYPTO_RNG_API table, seeded from an
// installable entropy source; and the module's panic routine.
#ifndef CRYPTO_RNG_H
#define CRYPTO_RNG_H

#include <stdint.h>

#define CRYPTO_DRBG_HASH_SHA256_SEED_SIZE 55u // seedlen of Hash_DRBG over SHA-256: 440 bits

typedef struct {
  uint8_t V[CRYPTO_DRBG_HASH_SHA256_SEED_SIZE]; // big-endian number
  uint8_t C[CRYPTO_DRBG_HASH_SHA256_SEED_SIZE]; // big-endian number
  uint32_t ReseedCounter;                       // 0: never instantiated
} CRYPTO_DRBG_HASH_SHA256_CONTEXT;

// Random-number operation table.
typedef struct {
  void (*pfInit)(void);
  void (*pfGet)(uint8_t* pOut, unsigned NumBytes);
  void (*pfReseed)(void);
  int (*pfReserved)(void); // does nothing, returns 0
} CRYPTO_RNG_API;

// Entropy source.
typedef struct {
  void* pReserved; // NULL
  void (*pfGet)(uint8_t* pOut, unsigned NumBytes);
} CRYPTO_ENTROPY_API;

extern const CRYPTO_RNG_API CRYPTO_RNG_DRBG_HASH_SHA256; // the global generator
extern const CRYPTO_ENTROPY_API CRYPTO_ENTROPY_SYSTEM;   // the system's random source

// Hash_DRBG over SHA-256. Optional inputs may be NULL with length 0; a length of
// 0 means absent whatever the pointer. None of them fails.
void CRYPTO_DRBG_HASH_SHA256_Instantiate(CRYPTO_DRBG_HASH_SHA256_CONTEXT* pDRBG,
                                         const uint8_t* pEntropy, unsigned EntropyLen,
                                         const uint8_t* pNonce, unsigned NonceLen,
                                         const uint8_t* pPersonal, unsigned PersonalLen);
void CRYPTO_DRBG_HASH_SHA256_Reseed(CRYPTO_DRBG_HASH_SHA256_CONTEXT* pDRBG, const uint8_t* pEntropy,
                                    unsigned EntropyLen, const uint8_t* pAdditional,
                                    unsigned AdditionalLen);
void CRYPTO_DRBG_HASH_SHA256_Generate(CRYPTO_DRBG_HASH_SHA256_CONTEXT* pDRBG, uint8_t* pOut,
                                      unsigned NumBytes, const uint8_t* pAdditional,
                                      unsigned AdditionalLen);
// Hash_df: OutLen bytes derived from the concatenation of up to four inputs.
void CRYPTO_DRBG_HASH_SHA256_df(uint8_t* pOut, unsigned OutLen, const uint8_t* pIn1,
                                unsigned In1Len, const uint8_t* pIn2, unsigned In2Len,
                                const uint8_t* pIn3, unsigned In3Len, const uint8_t* pIn4,
                                unsigned In4Len);

// Adds Value to the big-endian number of NumBytes bytes at pNumber; returns the
// carry out of its first byte.
unsigned CRYPTO_AddBE(uint8_t* pNumber, unsigned NumBytes, uint32_t Value);

// The global generator. It instantiates itself from the entropy source on
// first use if CRYPTO_RNG_Init has not run. Callers serialise these calls.
void CRYPTO_RNG_Init(void);
void CRYPTO_RNG_Get(uint8_t* pOut, unsigned NumBytes);
void CRYPTO_RNG_Reseed(void);
int CRYPTO_ReturnZero(void);

// Installs the entropy source of the global generator (initially
// CRYPTO_ENTROPY_SYSTEM). With NULL installed, the generator panics on use.
void CRYPTO_RNG_InstallEntropy(const CRYPTO_ENTROPY_API* pAPI);

// Fills the buffer from the operating system's random source; ends the process
// through CRYPTO_Panic when the source fails rather than hand out other bytes.
void CRYPTO_GetEntropy(uint8_t* pOut, unsigned NumBytes);

// Writes "CRYPTO: panic, system halted." to the standard error stream and ends
// the process with exit code 100.
[[noreturn]] void CRYPTO_Panic(void);

#endif
