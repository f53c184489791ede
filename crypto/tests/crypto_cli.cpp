// Test-only command interpreter over the CRYPTO library, so scripts can compare
// its results with independent implementations (Python, the openssl tool).
//
// Reads one command per line from standard input and answers one line each:
//   hash ALG HEX|- CHUNK [LEN]            digest of the data fed in CHUNK-byte pieces
//   hashfile ALG PATH CHUNK [LEN]         same, data read from a file
//   hmac ALG KEYHEX|-|null HEX|- CHUNK [LEN]
//   hmacfile ALG KEYHEX|-|null PATH CHUNK [LEN]
//   cipher aes|tdes enc|dec KEYHEX BLOCKHEX
//   mp OP A [B [M]]                       signed hexadecimal operands, see _MpCommand
// Errors answer "error: ..." and the interpreter goes on with the next line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>
#include <sstream>
#include <iostream>
#include <fstream>

#include "crypto/crypto.h"
#include "cli_mp.h"
#include "test_util.h"

namespace {

struct HashAlg {
  const char* pName;
  const CRYPTO_HASH_API* pAPI;
};

const HashAlg _aHash[] = {
    {"md5", &CRYPTO_HASH_MD5},
    {"md5-sha1", &CRYPTO_HASH_MD5SHA1},
    {"ripemd160", &CRYPTO_HASH_RIPEMD160},
    {"sha1", &CRYPTO_HASH_SHA1},
    {"sha224", &CRYPTO_HASH_SHA224},
    {"sha256", &CRYPTO_HASH_SHA256},
    {"sha384", &CRYPTO_HASH_SHA384},
    {"sha512", &CRYPTO_HASH_SHA512},
    {"sha512_224", &CRYPTO_HASH_SHA512_224},
    {"sha512_256", &CRYPTO_HASH_SHA512_256},
    {"sha3_224", &CRYPTO_HASH_SHA3_224},
    {"sha3_256", &CRYPTO_HASH_SHA3_256},
    {"sha3_384", &CRYPTO_HASH_SHA3_384},
    {"sha3_512", &CRYPTO_HASH_SHA3_512},
    {"sm3", &CRYPTO_HASH_SM3},
};

struct MacAlg {
  const char* pName;
  const CRYPTO_MAC_API* pAPI;
};

const MacAlg _aMac[] = {
    {"md5", &CRYPTO_MAC_HMAC_MD5},
    {"ripemd160", &CRYPTO_MAC_HMAC_RIPEMD160},
    {"sha1", &CRYPTO_MAC_HMAC_SHA1},
    {"sha224", &CRYPTO_MAC_HMAC_SHA224},
    {"sha256", &CRYPTO_MAC_HMAC_SHA256},
    {"sha384", &CRYPTO_MAC_HMAC_SHA384},
    {"sha512", &CRYPTO_MAC_HMAC_SHA512},
    {"sha512_224", &CRYPTO_MAC_HMAC_SHA512_224},
    {"sha512_256", &CRYPTO_MAC_HMAC_SHA512_256},
    {"sha3_224", &CRYPTO_MAC_HMAC_SHA3_224},
    {"sha3_256", &CRYPTO_MAC_HMAC_SHA3_256},
    {"sha3_384", &CRYPTO_MAC_HMAC_SHA3_384},
    {"sha3_512", &CRYPTO_MAC_HMAC_SHA3_512},
    {"sm3", &CRYPTO_MAC_HMAC_SM3},
};

// "-" stands for no bytes, which an empty word on the command line cannot.
bool _ParseHex(const std::string& Text, std::vector<uint8_t>* pOut) {
  pOut->clear();
  if (Text == "-") {
    return true;
  }
  return ParseHex(Text, pOut);
}

bool _ReadFile(const std::string& Path, std::vector<uint8_t>* pOut) {
  std::ifstream f(Path, std::ios::binary);
  if (!f) {
    return false;
  }
  pOut->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Feeds pData in pieces of Chunk bytes (0: one call).
void _Feed(void* pCtx, const std::vector<uint8_t>& Data, unsigned long Chunk) {
  if (Chunk == 0) {
    Chunk = Data.size() + 1;
  }
  size_t Pos = 0;
  do {
    size_t n = Data.size() - Pos < Chunk ? Data.size() - Pos : Chunk;
    CRYPTO_HASH_Add(pCtx, Data.data() + Pos, (unsigned)n);
    Pos += n;
  } while (Pos < Data.size());
}

std::string _HashCommand(std::istringstream& In, bool FromFile) {
  std::string Alg, Src;
  unsigned long Chunk = 0, Len = 0;
  In >> Alg >> Src >> Chunk;
  bool HaveLen = static_cast<bool>(In >> Len);
  const CRYPTO_HASH_API* pAPI = NULL;
  for (const HashAlg& h : _aHash) {
    if (Alg == h.pName) {
      pAPI = h.pAPI;
    }
  }
  if (pAPI == NULL) {
    return "error: unknown hash";
  }
  std::vector<uint8_t> Data;
  if (!(FromFile ? _ReadFile(Src, &Data) : _ParseHex(Src, &Data))) {
    return "error: bad data";
  }
  if (!HaveLen) {
    Len = pAPI->DigestSize;
  }
  CRYPTO_HASH_CONTEXT Ctx;
  pAPI->pfInit(&Ctx);
  _Feed(&Ctx, Data, Chunk);
  uint8_t aDigest[CRYPTO_HASH_MAX_DIGEST_SIZE * 2] = {0};
  CRYPTO_HASH_Final(&Ctx, aDigest, (unsigned)Len);
  return ToHex(aDigest, Len < pAPI->DigestSize ? Len : pAPI->DigestSize);
}

std::string _HmacCommand(std::istringstream& In, bool FromFile) {
  std::string Alg, KeyText, Src;
  unsigned long Chunk = 0, Len = 0;
  In >> Alg >> KeyText >> Src >> Chunk;
  bool HaveLen = static_cast<bool>(In >> Len);
  const CRYPTO_MAC_API* pAPI = NULL;
  for (const MacAlg& m : _aMac) {
    if (Alg == m.pName) {
      pAPI = m.pAPI;
    }
  }
  if (pAPI == NULL) {
    return "error: unknown mac";
  }
  std::vector<uint8_t> Key, Data;
  if ((KeyText != "null" && !_ParseHex(KeyText, &Key)) ||
      !(FromFile ? _ReadFile(Src, &Data) : _ParseHex(Src, &Data))) {
    return "error: bad data";
  }
  if (!HaveLen) {
    Len = pAPI->MacSize;
  }
  CRYPTO_HMAC_CONTEXT Ctx;
  pAPI->pfInit(&Ctx, KeyText == "null" ? NULL : Key.data(), (unsigned)Key.size());
  _Feed(&Ctx, Data, Chunk);
  uint8_t aMac[CRYPTO_HASH_MAX_DIGEST_SIZE * 2] = {0};
  pAPI->pfFinal(&Ctx, aMac, (unsigned)Len);
  return ToHex(aMac, Len < pAPI->MacSize ? Len : pAPI->MacSize);
}

} // namespace

int main() {
  std::string Line;
  while (std::getline(std::cin, Line)) {
    std::istringstream In(Line);
    std::string Cmd, Reply;
    In >> Cmd;
    if (Cmd == "hash") {
      Reply = _HashCommand(In, false);
    } else if (Cmd == "hashfile") {
      Reply = _HashCommand(In, true);
    } else if (Cmd == "hmac") {
      Reply = _HmacCommand(In, false);
    } else if (Cmd == "hmacfile") {
      Reply = _HmacCommand(In, true);
    } else if (Cmd == "cipher") {
      Reply = CLI_CipherCommand(In);
    } else if (Cmd == "mp") {
      Reply = CLI_MpCommand(In);
    } else {
      Reply = "error: unknown command";
    }
    std::cout << Reply << '\n' << std::flush;
  }
  return 0;
}
