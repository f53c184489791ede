// Block ciphers of the CRYPTO module: AES (FIPS 197) and DES/TDES (FIPS 46-3,
// NIST SP 800-67), single blocks only, behind the CRYPTO_CIPHER_API table.
//
// The generic tables CRYPTO_CIPHER_AES and CRYPTO_CIPHER_TDES bind a context at
// key set-up to the table their install slots select for the key length; the
// fallback slot holds the software implementation from the start.
#ifndef CRYPTO_CIPHER_H
#define CRYPTO_CIPHER_H

#include <stdint.h>

#define CRYPTO_AES_BLOCK_SIZE 16u
#define CRYPTO_AES_MAX_ROUNDS 14u
#define CRYPTO_TDES_BLOCK_SIZE 8u
#define CRYPTO_DES_ROUNDS 16u

typedef struct CRYPTO_CIPHER_API CRYPTO_CIPHER_API;

struct CRYPTO_CIPHER_API {
  uint32_t BlockSize; // bytes: 16 for AES, 8 for DES/TDES
  // The table that is to serve a context with that key length, or NULL when
  // this implementation cannot.
  const CRYPTO_CIPHER_API* (*pfGetAPI)(unsigned KeyLen);
  void (*pfNop)(void); // no effect; NULL in every table
  void (*pfInitEncrypt)(void* pContext, const uint8_t* pKey, unsigned KeyLen);
  void (*pfInitDecrypt)(void* pContext, const uint8_t* pKey, unsigned KeyLen);
  // One block; pOut may equal pIn.
  void (*pfEncrypt)(void* pContext, uint8_t* pOut, const uint8_t* pIn);
  void (*pfDecrypt)(void* pContext, uint8_t* pOut, const uint8_t* pIn);
};

typedef struct {
  const CRYPTO_CIPHER_API* pAPI;
  uint32_t NumRounds;                                  // 10, 12 or 14
  uint32_t aRoundKey[4 * (CRYPTO_AES_MAX_ROUNDS + 1)]; // decryption: equivalent inverse cipher
} CRYPTO_AES_CONTEXT;

typedef struct {
  const CRYPTO_CIPHER_API* pAPI;
  uint32_t KeyLen; // 8 (single DES), 16 or 24
  // K1, K2, K3: 16 round keys of 48 bits each, kept as eight 6-bit groups.
  uint8_t aSchedule[3][CRYPTO_DES_ROUNDS][8];
} CRYPTO_TDES_CONTEXT;

extern const CRYPTO_CIPHER_API CRYPTO_CIPHER_AES;
extern const CRYPTO_CIPHER_API CRYPTO_CIPHER_TDES;
extern const CRYPTO_CIPHER_API CRYPTO_CIPHER_AES_SW;
extern const CRYPTO_CIPHER_API CRYPTO_CIPHER_TDES_SW;

// AES software entries. A key length other than 16, 24 or 32 ends the process
// through CRYPTO_Panic.
void CRYPTO_AES_InitEncrypt(void* pContext, const uint8_t* pKey, unsigned KeyLen);
void CRYPTO_AES_InitDecrypt(void* pContext, const uint8_t* pKey, unsigned KeyLen);
void CRYPTO_AES_Encrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn);
void CRYPTO_AES_Decrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn);

// DES/TDES software entries: 8-byte keys give single DES, 16-byte keys two-key
// TDES (K3 = K1), 24-byte keys three-key TDES; parity bits are ignored. Any
// other length ends the process through CRYPTO_Panic.
void CRYPTO_TDES_InitKey(void* pContext, const uint8_t* pKey, unsigned KeyLen);
void CRYPTO_TDES_Encrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn);
void CRYPTO_TDES_Decrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn);

// Block entries of a context set up through any table.
void CRYPTO_CIPHER_Encrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn);
void CRYPTO_CIPHER_Decrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn);

// Wipe a context whose key is no longer needed.
void CRYPTO_AES_Kill(CRYPTO_AES_CONTEXT* pContext);
void CRYPTO_TDES_Kill(CRYPTO_TDES_CONTEXT* pContext);

// Install slots; a NULL fallback puts the software implementation back.
void CRYPTO_AES_Install(const CRYPTO_CIPHER_API* pPreferred, const CRYPTO_CIPHER_API* pFallback);
void CRYPTO_TDES_Install(const CRYPTO_CIPHER_API* pPreferred, const CRYPTO_CIPHER_API* pFallback);

#endif
