// HMAC test vectors of RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-224 to
// SHA-512), and the key and context handling around them.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/crypto.h"
#include "test_util.h"

namespace {

struct MacVector {
  const CRYPTO_MAC_API* pAPI;
  const char* pName;
  std::vector<uint8_t> Key;
  std::vector<uint8_t> Data;
  const char* pMac; // may be a truncated MAC
};

// Returns n copies of byte b. The key lengths of cases 1, 3, 5, 6 and 7 vary with the shape, so
// those keys are built at run time; for example, 80 bytes of 0xaa is the long RFC 2202 key.
std::vector<uint8_t> Repeat(uint8_t b, size_t n) {
  return std::vector<uint8_t>(n, b);
}

// Builds bytes 0x01 through 0x19 in order. This is the key of case 4 in both RFC sets, and it is
// 25 bytes long whatever the hash.
std::vector<uint8_t> Counting25() {
  std::vector<uint8_t> v;
  for (int i = 1; i <= 25; i++) {
    v.push_back((uint8_t)i);
  }
  return v;
}

// Runs one Init, Add, Final sequence through the table's function pointers on a stack context and
// hex-encodes the result. The hex covers min(MacLen, MacSize) bytes. With SHA-256 (MacSize 32),
// MacLen 16 gives 32 hex characters, and MacLen 100 gives the full 64.
std::string Mac(const CRYPTO_MAC_API* pAPI, const uint8_t* pKey, size_t KeyLen,
                const std::vector<uint8_t>& Data, unsigned MacLen) {
  CRYPTO_HMAC_CONTEXT Ctx;
  // The key length is narrowed to unsigned. The NULL-key test passes pKey as nullptr through here,
  // with lengths 0 and 17.
  pAPI->pfInit(&Ctx, pKey, (unsigned)KeyLen);
  pAPI->pfAdd(&Ctx, Data.data(), (unsigned)Data.size());
  uint8_t aOut[CRYPTO_HASH_MAX_DIGEST_SIZE];
  // pfFinal gets the requested length, so any truncation of the MAC is done by the table, not by
  // this helper.
  pAPI->pfFinal(&Ctx, aOut, MacLen);
  return ToHex(aOut, MacLen < pAPI->MacSize ? MacLen : pAPI->MacSize);
}

// Expands six tables (MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512) into seven cases each,
// giving 42 vectors in table order.
std::vector<MacVector> Vectors() {
  const std::string kLongKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string kLongData = "This is a test using a larger than block-size key and a larger "
                                "than block-size data. The key "
                                "needs to be hashed before being used by the HMAC algorithm.";
  const std::string kLastData2202 =
      "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  // The seven cases of both RFCs differ in the lengths of the short and the
  // long keys and in the last message.
  struct Shape {
    // Key length of cases 1, 3 and 5. This is 16 for MD5 and 20 for SHA-1 and every RFC 4231
    // table.
    size_t KeyLen;
    // Key length of cases 6 and 7: 80 bytes under RFC 2202 and 131 under RFC 4231.
    size_t LongKeyLen;
    // Message of case 7. Case 6 always uses kLongKeyText.
    std::string LastData;
  };
  const Shape kRfc2202Md5 = {16, 80, kLastData2202};
  const Shape kRfc2202Sha1 = {20, 80, kLastData2202};
  const Shape kRfc4231 = {20, 131, kLongData};
  // p1 to p7 follow the RFC case numbers. Case 2 ("Jefe") and case 4 (Counting25) take the same
  // key and message under every shape; only the expected MACs differ.
  auto Cases = [&](const CRYPTO_MAC_API* pAPI, const char* pName, const Shape& s, const char* p1,
                   const char* p2, const char* p3, const char* p4, const char* p5, const char* p6,
                   const char* p7) {
    return std::vector<MacVector>{
        {pAPI, pName, Repeat(0x0b, s.KeyLen), Bytes("Hi There"), p1},
        {pAPI, pName, Bytes("Jefe"), Bytes("what do ya want for nothing?"), p2},
        {pAPI, pName, Repeat(0xaa, s.KeyLen), Repeat(0xdd, 50), p3},
        {pAPI, pName, Counting25(), Repeat(0xcd, 50), p4},
        {pAPI, pName, Repeat(0x0c, s.KeyLen), Bytes("Test With Truncation"), p5},
        {pAPI, pName, Repeat(0xaa, s.LongKeyLen), Bytes(kLongKeyText), p6},
        {pAPI, pName, Repeat(0xaa, s.LongKeyLen), Bytes(s.LastData), p7},
    };
  };
  std::vector<MacVector> All;
  // Appends one table's seven cases to All, keeping insertion order.
  auto Add = [&All](const std::vector<MacVector>& v) { All.insert(All.end(), v.begin(), v.end()); };
  // RFC 2202
  Add(Cases(&CRYPTO_MAC_HMAC_MD5, "md5", kRfc2202Md5, "9294727a3638bb1c13f48ef8158bfc9d",
            "750c783e6ab0b503eaa86e310a5db738", "56be34521d144c88dbb8c733f0e8b3f6",
            "697eaf0aca3a3aea3a75164746ffaa79", "56461ef2342edc00f9bab995",
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "6f630fad67cda0ee1fb1f562db3aa53e"));
  Add(Cases(&CRYPTO_MAC_HMAC_SHA1, "sha1", kRfc2202Sha1, "b617318655057264e28bc0b6fb378c8ef146be00",
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
            "4c9007f4026250c6bc8414f9bf50c86c2d7235da", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04",
            "aa4ae5e15272d00e95705637ce8a3b55ed402112",
            "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"));
  // RFC 4231; case 5 is the 128-bit truncation.
  Add(Cases(&CRYPTO_MAC_HMAC_SHA224, "sha224", kRfc4231,
            "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
            "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
            "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
            "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
            "0e2aea68a90c8d37c988bcdb9fca6fa8",
            "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
            "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"));
  Add(Cases(&CRYPTO_MAC_HMAC_SHA256, "sha256", kRfc4231,
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
            "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
            "a3b6167473100ee06e0c796c2955552b",
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"));
  Add(Cases(&CRYPTO_MAC_HMAC_SHA384, "sha384", kRfc4231,
            "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f"
            "4af152e8b2fa9cb6",
            "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c7"
            "8b3239ecfab21649",
            "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b9"
            "4e3ab6e101a34f27",
            "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679"
            "ccf8a386c674cffb",
            "3abf34c3503b2a23a46efc619baef897",
            "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe82"
            "96248df163f44952",
            "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d"
            "3860e6110c46523e"));
  Add(Cases(&CRYPTO_MAC_HMAC_SHA512, "sha512", kRfc4231,
            "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702"
            "038b274eaea3f4e4be9d914eeb61f1702e696c203a126854",
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a"
            "6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737",
            "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c8"
            "06b485a47e67c807b946a337bee8942674278859e13292fb",
            "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4"
            "d679275cc5788063a5f19741120c4f2de2adebeb10a298dd",
            "415fad6271580a531d4179bc891d87a6",
            "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598"
            "bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598",
            "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b1"
            "0d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"));
  return All;
}

// Each vector asks for as many bytes as its expected hex holds. For the truncated case 5, 32 hex
// characters give Len 16, so only the first 16 bytes of the MAC are produced and compared.
TEST(CryptoHmac, RfcVectorsReproduce) {
  for (const MacVector& v : Vectors()) {
    unsigned Len = (unsigned)strlen(v.pMac) / 2;
    // The table name and the key are printed because the same message appears under several keys
    // and tables.
    EXPECT_EQ(Mac(v.pAPI, v.Key.data(), v.Key.size(), v.Data, Len), v.pMac)
        << v.pName << " key " << ToHex(v.Key);
  }
}

// Requests 16 bytes of the HMAC-SHA-256 MAC and compares them with the first 32 hex characters of
// the full 32-byte MAC. A request of 100 bytes exceeds MacSize, and the result must equal the full
// MAC, not a longer string.
TEST(CryptoHmac, ShortMacIsThePrefixOfTheFullMac) {
  std::vector<uint8_t> Key = Bytes("Jefe");
  std::vector<uint8_t> Data = Bytes("what do ya want for nothing?");
  std::string Full = Mac(&CRYPTO_MAC_HMAC_SHA256, Key.data(), Key.size(), Data, 32);
  EXPECT_EQ(Mac(&CRYPTO_MAC_HMAC_SHA256, Key.data(), Key.size(), Data, 16), Full.substr(0, 32));
  EXPECT_EQ(Mac(&CRYPTO_MAC_HMAC_SHA256, Key.data(), Key.size(), Data, 100), Full);
}

TEST(CryptoHmac, NullKeyEqualsEmptyKey) {
  // Covers an MD5 table, a SHA-2 table, a SHA-3 table and an SM3 table.
  const CRYPTO_MAC_API* apAPI[] = {&CRYPTO_MAC_HMAC_MD5, &CRYPTO_MAC_HMAC_SHA256,
                                   &CRYPTO_MAC_HMAC_SHA3_512, &CRYPTO_MAC_HMAC_SM3};
  std::vector<uint8_t> Data = Bytes("message");
  // Gives the second call a non-null pointer with length 0. Its value is never part of the key.
  uint8_t Empty = 0;
  for (const CRYPTO_MAC_API* pAPI : apAPI) {
    EXPECT_EQ(Mac(pAPI, nullptr, 0, Data, pAPI->MacSize),
              Mac(pAPI, &Empty, 0, Data, pAPI->MacSize));
    // A NULL key with a length stands for no key, never a read through NULL.
    EXPECT_EQ(Mac(pAPI, nullptr, 17, Data, pAPI->MacSize),
              Mac(pAPI, &Empty, 0, Data, pAPI->MacSize));
  }
}

TEST(CryptoHmac, KeyOfBlockSizeIsUsedDirectlyOneMoreIsHashed) {
  // HMAC-SHA-256, block 64: a 65-byte key equals the key that is its digest.
  std::vector<uint8_t> Data = Bytes("data");
  std::vector<uint8_t> Key65(65, 0x42);
  uint8_t aDigest[32];
  // Argument order is output, output length, input, input length. The 65-byte key exceeds the
  // 64-byte block by one.
  CRYPTO_SHA256_Calc(aDigest, 32, Key65.data(), 65);
  EXPECT_EQ(Mac(&CRYPTO_MAC_HMAC_SHA256, Key65.data(), 65, Data, 32),
            Mac(&CRYPTO_MAC_HMAC_SHA256, aDigest, 32, Data, 32));
  // A key of exactly 64 bytes is used as it is, so its MAC must differ from the MAC keyed by its
  // digest. aDigest is reused for that digest.
  std::vector<uint8_t> Key64(64, 0x42);
  CRYPTO_SHA256_Calc(aDigest, 32, Key64.data(), 64);
  EXPECT_NE(Mac(&CRYPTO_MAC_HMAC_SHA256, Key64.data(), 64, Data, 32),
            Mac(&CRYPTO_MAC_HMAC_SHA256, aDigest, 32, Data, 32));
}

// Both ways of ending an HMAC-SHA-512 context, Final and pfKill, must leave every byte of the
// context zero. memcmp checks the whole structure, not just the fields in use.
TEST(CryptoHmac, FinalAndKillLeaveOnlyZeros) {
  std::vector<uint8_t> Zero(sizeof(CRYPTO_HMAC_SHA512_CONTEXT), 0);
  CRYPTO_HMAC_SHA512_CONTEXT Ctx;
  CRYPTO_HMAC_SHA512_Init(&Ctx, (const uint8_t*)"key", 3);
  // Data goes in through the generic CRYPTO_HASH_Add on the HMAC context, the same entry the
  // tables expose.
  CRYPTO_HASH_Add(&Ctx, (const uint8_t*)"data", 4);
  uint8_t aMac[64];
  CRYPTO_HMAC_SHA512_Final(&Ctx, aMac, sizeof(aMac));
  EXPECT_EQ(memcmp(&Ctx, Zero.data(), sizeof(Ctx)), 0);

  // The context is re-keyed and fed again, then discarded with pfKill without calling Final.
  CRYPTO_HMAC_SHA512_Init(&Ctx, (const uint8_t*)"key", 3);
  CRYPTO_HASH_Add(&Ctx, (const uint8_t*)"data", 4);
  CRYPTO_MAC_HMAC_SHA512.pfKill(&Ctx);
  EXPECT_EQ(memcmp(&Ctx, Zero.data(), sizeof(Ctx)), 0);
}

// The sizes sit around multiples of 16: 0 is empty, 15/16/17 straddle one chunk, and 33 is two
// whole chunks plus one byte.
TEST(CryptoHmac, XorBytesCoversWholeAndPartialChunks) {
  for (unsigned n : {0u, 1u, 15u, 16u, 17u, 33u}) {
    std::vector<uint8_t> Dest(n), Src(n), Want(n);
    for (unsigned i = 0; i < n; i++) {
      Dest[i] = (uint8_t)(i * 7);
      Src[i] = (uint8_t)(0xa5 ^ i);
      // The expected result is computed byte by byte, independent of any chunked path in
      // CRYPTO_XorBytes.
      Want[i] = Dest[i] ^ Src[i];
    }
    CRYPTO_XorBytes(Dest.data(), Src.data(), n);
    EXPECT_EQ(Dest, Want) << n;
  }
}

} // namespace
