// Cipher and multi-precision commands of the test CLI.
//
//   cipher aes|tdes enc|dec KEYHEX BLOCKHEX     one block through the generic table
//   mp add|sub|mul|sqr|divmod|mod|modmul|modsqr|modexp|shl|shr A [B [M]]
//   mp add_self|sub_self|mul_self A             the operand is also the second operand
//   mp modmul_self A M, mp modexp_self A M      x * x mod m, x^x mod m through one record
//   mp divmod_self A                            divisor, dividend and quotient alike
//   mp divmod_qm A B                            the quotient record is the divisor
// Operands and results are signed hexadecimal ("-1f"); shift counts decimal.
// divmod answers "Q R M" with M the divisor as it is after the call.
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli_mp.h"
#include "crypto/crypto.h"
#include "test_util.h"

namespace {

CRYPTO_MEM_CONTEXT _Mem = {&CRYPTO_MEM_HEAP, NULL, NULL};

bool _ParseMpi(const std::string& Text, CRYPTO_MPI* pX) {
  CRYPTO_MPI_Clear(pX);
  size_t Start = 0;
  bool Neg = false;
  if (!Text.empty() && Text[0] == '-') {
    Neg = true;
    Start = 1;
  }
  if (Start >= Text.size()) {
    return false;
  }
  unsigned Limb = 0;
  for (size_t End = Text.size(); End > Start; Limb++) {
    size_t Begin = End >= Start + 8 ? End - 8 : Start;
    std::string Part = Text.substr(Begin, End - Begin);
    char* pEnd;
    unsigned long v = strtoul(Part.c_str(), &pEnd, 16);
    if (*pEnd != 0 || Part.find_first_of("+- ") != std::string::npos) {
      return false;
    }
    if (CRYPTO_MPI_SetLimb(pX, Limb, (uint32_t)v) != CRYPTO_MPI_OK) {
      return false;
    }
    End = Begin;
  }
  pX->IsNegative = Neg;
  CRYPTO_MPI_Normalize(pX);
  return true;
}

std::string _FormatMpi(const CRYPTO_MPI* pX) {
  if (CRYPTO_MPI_IsZero(pX)) {
    return "0";
  }
  std::string s = CRYPTO_MPI_IsNegative(pX) ? "-" : "";
  char aBuf[16];
  for (unsigned i = pX->NumLimbs; i-- > 0;) {
    snprintf(aBuf, sizeof(aBuf), i == pX->NumLimbs - 1 ? "%x" : "%08x", pX->aLimb[i]);
    s += aBuf;
  }
  return s;
}

std::string _Error(int r) {
  return "error: " + std::to_string(r);
}

} // namespace

std::string CLI_CipherCommand(std::istringstream& In) {
  std::string Alg, Dir, KeyText, BlockText;
  In >> Alg >> Dir >> KeyText >> BlockText;
  std::vector<uint8_t> Key, Block;
  if (!ParseHex(KeyText, &Key) || !ParseHex(BlockText, &Block)) {
    return "error: bad hex";
  }
  const CRYPTO_CIPHER_API* pAPI = Alg == "aes"    ? &CRYPTO_CIPHER_AES
                                  : Alg == "tdes" ? &CRYPTO_CIPHER_TDES
                                                  : NULL;
  if (pAPI == NULL || Block.size() != pAPI->BlockSize) {
    return "error: bad cipher or block";
  }
  union {
    CRYPTO_AES_CONTEXT AES;
    CRYPTO_TDES_CONTEXT TDES;
  } Ctx;
  uint8_t aOut[16];
  if (Dir == "enc") {
    pAPI->pfInitEncrypt(&Ctx, Key.data(), (unsigned)Key.size());
    pAPI->pfEncrypt(&Ctx, aOut, Block.data());
  } else {
    pAPI->pfInitDecrypt(&Ctx, Key.data(), (unsigned)Key.size());
    pAPI->pfDecrypt(&Ctx, aOut, Block.data());
  }
  return ToHex(aOut, Block.size());
}

std::string CLI_MpCommand(std::istringstream& In) {
  std::string Op, T1, T2, T3;
  In >> Op >> T1 >> T2 >> T3;
  CRYPTO_MPI A, B, M, Q;
  CRYPTO_MPI_Init(&A, &_Mem);
  CRYPTO_MPI_Init(&B, &_Mem);
  CRYPTO_MPI_Init(&M, &_Mem);
  CRYPTO_MPI_Init(&Q, &_Mem);
  std::string Reply;
  int r = CRYPTO_MPI_OK;
  bool Shift = Op == "shl" || Op == "shr";
  if (!_ParseMpi(T1, &A) || (!Shift && !T2.empty() && !_ParseMpi(T2, &B)) ||
      (!T3.empty() && !_ParseMpi(T3, &M))) {
    Reply = "error: bad operand";
  } else if (Op == "add") {
    r = CRYPTO_MPI_Add(&A, &B);
  } else if (Op == "sub") {
    r = CRYPTO_MPI_Sub(&A, &B);
  } else if (Op == "mul") {
    r = CRYPTO_MPI_Mul(&A, &B, &_Mem);
  } else if (Op == "add_self") {
    r = CRYPTO_MPI_Add(&A, &A);
  } else if (Op == "sub_self") {
    r = CRYPTO_MPI_Sub(&A, &A);
  } else if (Op == "mul_self") {
    r = CRYPTO_MPI_Mul(&A, &A, &_Mem);
  } else if (Op == "sqr") {
    r = CRYPTO_MPI_Square(&A, &_Mem);
  } else if (Op == "mod") {
    r = CRYPTO_MPI_Mod(&A, &B, &_Mem);
  } else if (Op == "divmod") {
    r = CRYPTO_MPI_DivMod(&A, &Q, &B, &_Mem);
    Reply = _FormatMpi(&Q) + " " + _FormatMpi(&A) + " " + _FormatMpi(&B);
  } else if (Op == "divmod_self") {
    r = CRYPTO_MPI_DivMod(&A, &A, &A, &_Mem);
  } else if (Op == "divmod_qm") {
    r = CRYPTO_MPI_DivMod(&A, &B, &B, &_Mem);
    Reply = _FormatMpi(&B) + " " + _FormatMpi(&A);
  } else if (Op == "modmul") {
    r = CRYPTO_MPI_ModMul(&A, &B, &M, &_Mem);
  } else if (Op == "modsqr") {
    r = CRYPTO_MPI_ModSquare(&A, &B, &_Mem);
  } else if (Op == "modmul_self") {
    r = CRYPTO_MPI_ModMul(&A, &A, &B, &_Mem);
  } else if (Op == "modexp_self") {
    r = CRYPTO_MPI_ModExp(&A, &A, &B, &CRYPTO_MPI_MOD_BASIC, NULL, &_Mem);
  } else if (Op == "modexp") {
    r = CRYPTO_MPI_ModExp(&A, &B, &M, &CRYPTO_MPI_MOD_BASIC, NULL, &_Mem);
  } else if (Shift) {
    unsigned long n = strtoul(T2.c_str(), NULL, 10);
    r = Op == "shl" ? CRYPTO_MPI_ShiftLeft(&A, (unsigned)n)
                    : CRYPTO_MPI_ShiftRight(&A, (unsigned)n);
  } else {
    Reply = "error: unknown op";
  }
  if (r != CRYPTO_MPI_OK) {
    Reply = _Error(r);
  } else if (Reply.empty()) {
    Reply = _FormatMpi(&A);
  }
  CRYPTO_MPI_Kill(&A);
  CRYPTO_MPI_Kill(&B);
  CRYPTO_MPI_Kill(&M);
  CRYPTO_MPI_Kill(&Q);
  return Reply;
}
