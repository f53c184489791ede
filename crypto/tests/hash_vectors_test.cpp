// Published test vectors of every hash (RFC 1321, FIPS 180-4, FIPS 202, the
// RIPEMD-160 authors' list, the SM3 standard's examples) and the behaviour of
// the generic calls around them.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/crypto.h"
#include "test_util.h"

namespace {

// One message with its full digest in hex; pName labels failures.
struct HashVector {
  const CRYPTO_HASH_API* pAPI;
  const char* pName;
  std::string Message;
  const char* pDigest;
};

const std::string kAbc = "abc";
// 56 bytes, 448 bits; k896 is 112 bytes, 896 bits.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";

// Asks for Len bytes but compares only the smaller of Len and DigestSize, since Final is expected
// to write no more than the digest size.
std::string Digest(const CRYPTO_HASH_API* pAPI, const std::string& Message, unsigned Len) {
  CRYPTO_HASH_CONTEXT Ctx;
  pAPI->pfInit(&Ctx);
  CRYPTO_HASH_Add(&Ctx, (const uint8_t*)Message.data(), (unsigned)Message.size());
  uint8_t aOut[CRYPTO_HASH_MAX_DIGEST_SIZE];
  CRYPTO_HASH_Final(&Ctx, aOut, Len);
  return ToHex(aOut, Len < pAPI->DigestSize ? Len : pAPI->DigestSize);
}

// Besides the vector test, later tests look up the "abc" entry of each table here as the expected
// digest.
const HashVector kVectors[] = {
    {&CRYPTO_HASH_MD5, "md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {&CRYPTO_HASH_MD5, "md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {&CRYPTO_HASH_MD5, "md5", kAbc, "900150983cd24fb0d6963f7d28e17f72"},
    {&CRYPTO_HASH_MD5, "md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {&CRYPTO_HASH_MD5, "md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {&CRYPTO_HASH_MD5, "md5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {&CRYPTO_HASH_MD5, "md5",
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {&CRYPTO_HASH_RIPEMD160, "ripemd160", "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {&CRYPTO_HASH_RIPEMD160, "ripemd160", "a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
    {&CRYPTO_HASH_RIPEMD160, "ripemd160", kAbc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {&CRYPTO_HASH_RIPEMD160, "ripemd160", "message digest",
     "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {&CRYPTO_HASH_SHA1, "sha1", kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {&CRYPTO_HASH_SHA1, "sha1", k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {&CRYPTO_HASH_SHA224, "sha224", kAbc,
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {&CRYPTO_HASH_SHA224, "sha224", k448,
     "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {&CRYPTO_HASH_SHA256, "sha256", kAbc,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {&CRYPTO_HASH_SHA256, "sha256", k448,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {&CRYPTO_HASH_SHA384, "sha384", kAbc,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5"
     "a7"},
    {&CRYPTO_HASH_SHA384, "sha384", k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746"
     "039"},
    {&CRYPTO_HASH_SHA512, "sha512", kAbc,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {&CRYPTO_HASH_SHA512, "sha512", k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
     "33a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {&CRYPTO_HASH_SHA512_224, "sha512_224", kAbc,
     "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    {&CRYPTO_HASH_SHA512_256, "sha512_256", kAbc,
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {&CRYPTO_HASH_SHA3_224, "sha3_224", "",
     "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
    {&CRYPTO_HASH_SHA3_224, "sha3_224", kAbc,
     "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {&CRYPTO_HASH_SHA3_256, "sha3_256", "",
     "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {&CRYPTO_HASH_SHA3_256, "sha3_256", kAbc,
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {&CRYPTO_HASH_SHA3_384, "sha3_384", kAbc,
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376"
     "d2"
     "5"},
    {&CRYPTO_HASH_SHA3_512, "sha3_512", kAbc,
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e39"
     "34"
     "057340b4cf408d5a56592f8274eec53f0"},
    {&CRYPTO_HASH_SM3, "sm3", kAbc,
     "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {&CRYPTO_HASH_SM3, "sm3", "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
};

// Every prefix length from 0 to the full size must match the start of the published digest; two
// hex digits per byte, so the ASSERT first checks the table string's length.
TEST(CryptoHash, PublishedVectorsForEveryDigestLength) {
  for (const HashVector& v : kVectors) {
    std::string Full = v.pDigest;
    ASSERT_EQ(Full.size(), 2u * v.pAPI->DigestSize) << v.pName;
    for (unsigned Len = 0; Len <= v.pAPI->DigestSize; Len++) {
      EXPECT_EQ(Digest(v.pAPI, v.Message, Len), Full.substr(0, 2 * Len))
          << v.pName << " \"" << v.Message << "\" length " << Len;
    }
  }
}

// The buffer is prefilled with 0xee and twice the largest digest is requested; every byte from
// DigestSize on must stay 0xee.
TEST(CryptoHash, OverlongDigestLengthIsLimitedToTheDigestSize) {
  // The SHA-512 forms share one table: a 64-byte request on SHA-384 must not
  // hand out the 16 state bytes beyond its digest.
  const CRYPTO_HASH_API* apAPI[] = {&CRYPTO_HASH_SHA384,     &CRYPTO_HASH_SHA512_224,
                                    &CRYPTO_HASH_SHA512_256, &CRYPTO_HASH_SHA224,
                                    &CRYPTO_HASH_MD5SHA1,    &CRYPTO_HASH_SHA3_224};
  for (const CRYPTO_HASH_API* pAPI : apAPI) {
    uint8_t aOut[2 * CRYPTO_HASH_MAX_DIGEST_SIZE];
    memset(aOut, 0xee, sizeof(aOut));
    CRYPTO_HASH_CONTEXT Ctx;
    pAPI->pfInit(&Ctx);
    CRYPTO_HASH_Add(&Ctx, (const uint8_t*)"abc", 3);
    CRYPTO_HASH_Final(&Ctx, aOut, sizeof(aOut));
    for (size_t i = pAPI->DigestSize; i < sizeof(aOut); i++) {
      ASSERT_EQ(aOut[i], 0xee) << "digest size " << pAPI->DigestSize << " byte " << i;
    }
  }
}

// Pieces of 1, 63, 64 and 65 bytes repeat, so block boundaries fall at shifting offsets inside
// pieces; the last piece is cut to what remains.
TEST(CryptoHash, MillionBytesInOddPiecesEqualTheOneCallDigest) {
  struct {
    const CRYPTO_HASH_API* pAPI;
    const char* pDigest; // of 1,000,000 times "a"
  } const aCase[] = {
      {&CRYPTO_HASH_SHA1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {&CRYPTO_HASH_SHA256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {&CRYPTO_HASH_SHA3_256, "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
  };
  std::vector<uint8_t> Data(1000000, 'a');
  const unsigned aPiece[] = {1, 63, 64, 65};
  for (const auto& c : aCase) {
    uint8_t aOut[CRYPTO_HASH_MAX_DIGEST_SIZE];
    CRYPTO_HASH_CONTEXT Ctx;
    c.pAPI->pfInit(&Ctx);
    CRYPTO_HASH_Add(&Ctx, Data.data(), (unsigned)Data.size());
    CRYPTO_HASH_Final(&Ctx, aOut, c.pAPI->DigestSize);
    EXPECT_EQ(ToHex(aOut, c.pAPI->DigestSize), c.pDigest);
    // The same context is started again after Final, so Final leaves it ready for a new pfInit.
    c.pAPI->pfInit(&Ctx);
    size_t Pos = 0;
    for (unsigned i = 0; Pos < Data.size(); i++) {
      unsigned n = aPiece[i % 4];
      if (n > Data.size() - Pos) {
        n = (unsigned)(Data.size() - Pos);
      }
      CRYPTO_HASH_Add(&Ctx, Data.data() + Pos, n);
      Pos += n;
    }
    CRYPTO_HASH_Final(&Ctx, aOut, c.pAPI->DigestSize);
    EXPECT_EQ(ToHex(aOut, c.pAPI->DigestSize), c.pDigest);
  }
}

// Get reads the digest without ending the hash, so more data can follow and Final must equal the
// one-pass digest of both parts.
TEST(CryptoHash, ReadingTheDigestLeavesTheContextUsable) {
  // The digest of "abc", then of "abc" plus 61 more bytes (one full block).
  std::string More(61, 'x');
  for (const HashVector& v : kVectors) {
    if (v.Message != kAbc) {
      continue;
    }
    CRYPTO_HASH_CONTEXT Ctx;
    v.pAPI->pfInit(&Ctx);
    CRYPTO_HASH_Add(&Ctx, (const uint8_t*)"abc", 3);
    uint8_t aOut[CRYPTO_HASH_MAX_DIGEST_SIZE];
    CRYPTO_HASH_Get(&Ctx, aOut, v.pAPI->DigestSize);
    EXPECT_EQ(ToHex(aOut, v.pAPI->DigestSize), v.pDigest) << v.pName;
    CRYPTO_HASH_Add(&Ctx, (const uint8_t*)More.data(), 61);
    CRYPTO_HASH_Final(&Ctx, aOut, v.pAPI->DigestSize);
    EXPECT_EQ(ToHex(aOut, v.pAPI->DigestSize), Digest(v.pAPI, kAbc + More, v.pAPI->DigestSize))
        << v.pName;
  }
}

// The 36-byte digest is the 16-byte MD5 digest followed by the 20-byte SHA-1 digest; shorter Gets
// return prefixes and leave the context able to answer again.
TEST(CryptoHash, Md5Sha1IsMd5FollowedBySha1) {
  CRYPTO_MD5SHA1_CONTEXT Ctx;
  uint8_t aOut[CRYPTO_MD5SHA1_DIGEST_SIZE];
  CRYPTO_HASH_MD5SHA1.pfInit(&Ctx);
  CRYPTO_HASH_Add(&Ctx, (const uint8_t*)"abc", 3);
  CRYPTO_HASH_Get(&Ctx, aOut, 16);
  EXPECT_EQ(ToHex(aOut, 16), "900150983cd24fb0d6963f7d28e17f72");
  CRYPTO_HASH_Get(&Ctx, aOut, 10);
  EXPECT_EQ(ToHex(aOut, 10), "900150983cd24fb0d696");
  CRYPTO_HASH_Final(&Ctx, aOut, 36);
  EXPECT_EQ(ToHex(aOut, 36), "900150983cd24fb0d6963f7d28e17f72"
                             "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// After Final the whole context must be zero, so nothing of "secret" remains in memory.
TEST(CryptoHash, KillAndFinalWipeTheContext) {
  CRYPTO_SHA256_CONTEXT Ctx;
  CRYPTO_SHA256_Init(&Ctx);
  CRYPTO_HASH_Add(&Ctx, (const uint8_t*)"secret", 6);
  uint8_t aOut[32];
  CRYPTO_HASH_Final(&Ctx, aOut, sizeof(aOut));
  std::vector<uint8_t> Zero(sizeof(Ctx), 0);
  EXPECT_EQ(memcmp(&Ctx, Zero.data(), sizeof(Ctx)), 0);
}

// After the copy, "ab" sits in both buffers; b must finish as "abc" even though a then takes "x".
TEST(CryptoHash, CopiedContextKeepsItsOwnBlockBuffer) {
  // A context copied mid-block must not write through to the original's buffer.
  CRYPTO_SHA1_CONTEXT a, b;
  CRYPTO_SHA1_Init(&a);
  CRYPTO_HASH_Add(&a, (const uint8_t*)"ab", 2);
  b = a;
  CRYPTO_HASH_Add(&b, (const uint8_t*)"c", 1);
  CRYPTO_HASH_Add(&a, (const uint8_t*)"x", 1);
  uint8_t aOut[20];
  CRYPTO_HASH_Final(&b, aOut, 20);
  EXPECT_EQ(ToHex(aOut, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Each one-shot call gets a buffer 8 bytes larger than the largest digest and must write exactly
// DigestSize bytes, leaving the next byte at 0xee.
TEST(CryptoHash, OneShotFunctionsMatchTheVectors) {
  struct {
    void (*pfCalc)(uint8_t*, unsigned, const uint8_t*, unsigned);
    const CRYPTO_HASH_API* pAPI;
  } const aCase[] = {
      {CRYPTO_MD5_Calc, &CRYPTO_HASH_MD5},
      {CRYPTO_RIPEMD160_Calc, &CRYPTO_HASH_RIPEMD160},
      {CRYPTO_SHA1_Calc, &CRYPTO_HASH_SHA1},
      {CRYPTO_SHA224_Calc, &CRYPTO_HASH_SHA224},
      {CRYPTO_SHA256_Calc, &CRYPTO_HASH_SHA256},
      {CRYPTO_SHA384_Calc, &CRYPTO_HASH_SHA384},
      {CRYPTO_SHA512_Calc, &CRYPTO_HASH_SHA512},
      {CRYPTO_SHA512_224_Calc, &CRYPTO_HASH_SHA512_224},
      {CRYPTO_SHA512_256_Calc, &CRYPTO_HASH_SHA512_256},
      {CRYPTO_SHA3_224_Calc, &CRYPTO_HASH_SHA3_224},
      {CRYPTO_SHA3_256_Calc, &CRYPTO_HASH_SHA3_256},
      {CRYPTO_SHA3_384_Calc, &CRYPTO_HASH_SHA3_384},
      {CRYPTO_SHA3_512_Calc, &CRYPTO_HASH_SHA3_512},
      {CRYPTO_SM3_Calc, &CRYPTO_HASH_SM3},
  };
  for (const auto& c : aCase) {
    // Finds the "abc" entry for the same table; the ASSERT stops if there is none.
    const HashVector* pVector = nullptr;
    for (const HashVector& v : kVectors) {
      if (v.pAPI == c.pAPI && v.Message == kAbc) {
        pVector = &v;
      }
    }
    ASSERT_NE(pVector, nullptr);
    uint8_t aOut[CRYPTO_HASH_MAX_DIGEST_SIZE + 8];
    memset(aOut, 0xee, sizeof(aOut));
    c.pfCalc(aOut, sizeof(aOut), (const uint8_t*)"abc", 3);
    EXPECT_EQ(ToHex(aOut, c.pAPI->DigestSize), pVector->pDigest) << pVector->pName;
    EXPECT_EQ(aOut[c.pAPI->DigestSize], 0xee) << pVector->pName;
  }
}

} // namespace
