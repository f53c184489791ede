// Multi-precision arithmetic of the CRYPTO module: signed integers of any size
// in 32-bit limbs, every allocation made through a caller-supplied allocator,
// so numbers can live on the C heap or in a fixed memory pool.
//
// Functions that change a number return CRYPTO_MPI_OK or a negative error; on
// an error every operand keeps its value (a destination may have grown).
// Temporary numbers live on the given memory context and are killed before
// return. A result may be one of the operands.
#ifndef CRYPTO_MPI_H
#define CRYPTO_MPI_H

#include <stdint.h>

#define CRYPTO_MPI_OK 0
#define CRYPTO_MPI_ERROR_MEMORY (-400)         // allocator failed or pool block too small
#define CRYPTO_MPI_ERROR_DIVIDE_BY_ZERO (-401) // nothing was changed

// Allocator interface. pfGetFixedSize is optional (NULL or 0: sizes are free);
// a pool allocator gives the fixed block size in bytes there.
typedef struct {
  void* (*pfAlloc)(void* pUser, unsigned NumBytes);
  void (*pfFree)(void* pUser, void* p);
  void* (*pfRealloc)(void* pUser, void* p, unsigned NumBytes); // realloc(3) semantics
  unsigned (*pfGetFixedSize)(void* pUser);
} CRYPTO_MEM_API;

typedef struct {
  const CRYPTO_MEM_API* pAPI;
  void* pReserved; // not read by this module
  void* pUser;     // passed to every entry
} CRYPTO_MEM_CONTEXT;

typedef struct {
  CRYPTO_MEM_CONTEXT* pMem; // where the limbs come from; NULL for a constant
  uint32_t* aLimb;          // least significant first
  uint32_t NumLimbsAlloc;
  uint32_t NumLimbs; // the top used limb is never 0 after an operation
  uint8_t IsNegative;
  uint8_t IsConstant; // limbs not owned: never freed, never a destination
} CRYPTO_MPI;

// The constant 1.
extern CRYPTO_MPI CRYPTO_MPI_One;

// Heap allocator over malloc/realloc/free, for callers without a pool.
extern const CRYPTO_MEM_API CRYPTO_MEM_HEAP;

void CRYPTO_MPI_Init(CRYPTO_MPI* pX, CRYPTO_MEM_CONTEXT* pMem);
void CRYPTO_MPI_Kill(CRYPTO_MPI* pX);
void CRYPTO_MPI_Clear(CRYPTO_MPI* pX);
int CRYPTO_MPI_Copy(CRYPTO_MPI* pDst, const CRYPTO_MPI* pSrc);
int CRYPTO_MPI_Move(CRYPTO_MPI* pDst, CRYPTO_MPI* pSrc);
int CRYPTO_MPI_IsZero(const CRYPTO_MPI* pX);
int CRYPTO_MPI_IsNegative(const CRYPTO_MPI* pX);
unsigned CRYPTO_MPI_BitCount(const CRYPTO_MPI* pX);
unsigned CRYPTO_MPI_LimbsForBits(unsigned NumBits);
int CRYPTO_MPI_Grow(CRYPTO_MPI* pX, unsigned NumLimbs);
int CRYPTO_MPI_Extend(CRYPTO_MPI* pX, unsigned NumLimbs);
void CRYPTO_MPI_Normalize(CRYPTO_MPI* pX);
uint32_t CRYPTO_MPI_GetLimb(const CRYPTO_MPI* pX, unsigned Index);
int CRYPTO_MPI_SetLimb(CRYPTO_MPI* pX, unsigned Index, uint32_t Value);
int CRYPTO_MPI_ShiftLeft(CRYPTO_MPI* pX, unsigned NumBits);
int CRYPTO_MPI_ShiftRight(CRYPTO_MPI* pX, unsigned NumBits);
void CRYPTO_MPI_ShiftRightLimbs(CRYPTO_MPI* pX, unsigned NumLimbs);

// Rounds every growth up to a multiple of NumLimbs (0: no rounding). Set it
// before any number is used.
void CRYPTO_MPI_SetGranularity(unsigned NumLimbs);

int CRYPTO_MPI_Add(CRYPTO_MPI* pX, const CRYPTO_MPI* pY); // x = x + y
int CRYPTO_MPI_Sub(CRYPTO_MPI* pX, const CRYPTO_MPI* pY); // x = x - y
int CRYPTO_MPI_Mul(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, CRYPTO_MEM_CONTEXT* pMem);
// x = the low NumLimbs limbs of x * y.
int CRYPTO_MPI_MulN(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, unsigned NumLimbs,
                    CRYPTO_MEM_CONTEXT* pMem);
int CRYPTO_MPI_Square(CRYPTO_MPI* pX, CRYPTO_MEM_CONTEXT* pMem);
// Truncating division: a = a mod m (sign of a), q = a div m (sign of a times
// sign of m); q may be NULL. m is never changed. When q is a, a receives the
// quotient.
int CRYPTO_MPI_DivMod(CRYPTO_MPI* pA, CRYPTO_MPI* pQ, const CRYPTO_MPI* pM,
                      CRYPTO_MEM_CONTEXT* pMem);
int CRYPTO_MPI_Mod(CRYPTO_MPI* pX, const CRYPTO_MPI* pM, CRYPTO_MEM_CONTEXT* pMem);
int CRYPTO_MPI_ModMul(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, const CRYPTO_MPI* pM,
                      CRYPTO_MEM_CONTEXT* pMem);
int CRYPTO_MPI_ModSquare(CRYPTO_MPI* pX, const CRYPTO_MPI* pM, CRYPTO_MEM_CONTEXT* pMem);

// Modular arithmetic table walked by a modular exponentiation. The void*
// arguments are the arithmetic's own domain data, ignored by the basic table.
typedef struct {
  // x = 1 in the domain, with room for twice the limbs of m.
  int (*pfSetOne)(void* pDomain, CRYPTO_MPI* pX, void* pUnused, const CRYPTO_MPI* pM);
  // Leaves the domain: no effect in the basic table.
  int (*pfLeave)(void* pDomain, CRYPTO_MPI* pX, const CRYPTO_MPI* pM, CRYPTO_MEM_CONTEXT* pMem);
  int (*pfMul)(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, void* pDomain, const CRYPTO_MPI* pM,
               CRYPTO_MEM_CONTEXT* pMem);
  int (*pfSquare)(CRYPTO_MPI* pX, void* pDomain, const CRYPTO_MPI* pM, CRYPTO_MEM_CONTEXT* pMem);
} CRYPTO_MPI_MOD_API;

// Plain multiply-and-reduce arithmetic (CRYPTO_MPI_ModMul, CRYPTO_MPI_ModSquare).
extern const CRYPTO_MPI_MOD_API CRYPTO_MPI_MOD_BASIC;

// x = x^|e| mod |m| through the table (left-to-right square and multiply); the
// result lies in 0 .. |m|-1.
int CRYPTO_MPI_ModExp(CRYPTO_MPI* pX, const CRYPTO_MPI* pE, const CRYPTO_MPI* pM,
                      const CRYPTO_MPI_MOD_API* pAPI, void* pDomain, CRYPTO_MEM_CONTEXT* pMem);

// Allocator dispatch.
unsigned _CRYPTO_MEM_GetFixedSize(CRYPTO_MEM_CONTEXT* pMem);
void _CRYPTO_MEM_Free(CRYPTO_MEM_CONTEXT* pMem, void* p);
void* _CRYPTO_MEM_Realloc(CRYPTO_MEM_CONTEXT* pMem, void* p, unsigned NumBytes);

#endif
