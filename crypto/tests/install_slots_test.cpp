// The generic tables bind to installed implementations: the software tables are
// there from the start, a preferred table takes over, and one that declines
// hands over to the fallback.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/crypto.h"
#include "test_util.h"

namespace {

// Counts calls to WrapperInit, so a test can prove the preferred table, not the software one,
// started the context.
int gWrapperInits;

// Delegates to the SHA-256 software Init. The rest of the context's work then runs through the
// software Add, Get and Kill pointers copied into kWrapper.
void WrapperInit(void* pContext) {
  gWrapperInits++;
  CRYPTO_HASH_SHA256_SW.pfInit(pContext);
}

// The size is 32. The second field, the table-offering function, is null, so CRYPTO_SelectAPI
// takes kWrapper as it stands.
const CRYPTO_HASH_API kWrapper = {32,
                                  nullptr,
                                  nullptr,
                                  WrapperInit,
                                  CRYPTO_HASH_SHA256_SW.pfAdd,
                                  CRYPTO_HASH_SHA256_SW.pfGet,
                                  CRYPTO_HASH_SHA256_SW.pfKill};

const CRYPTO_HASH_API* Decline() {
  return nullptr;
}

// Only the offering function is set, and it returns null, so selection falls through to the
// fallback.
const CRYPTO_HASH_API kDeclining = {32, Decline, nullptr, nullptr, nullptr, nullptr, nullptr};

const CRYPTO_HASH_API* OfferWrapper() {
  return &kWrapper;
}

// Offers kWrapper. CRYPTO_SelectAPI then returns kWrapper, not kOffering itself.
const CRYPTO_HASH_API kOffering = {32, OfferWrapper, nullptr, nullptr, nullptr, nullptr, nullptr};

// One-shot SHA-256 of "abc", compared with kAbc256 under each slot setting to show the digest
// stays the same whichever table is installed.
std::string Sha256Abc() {
  uint8_t aOut[32];
  CRYPTO_SHA256_Calc(aOut, 32, (const uint8_t*)"abc", 3);
  return ToHex(aOut, 32);
}

const char kAbc256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class CryptoInstallSlots : public ::testing::Test {
protected:
  // Empty slots restore the software tables (shown by the test at 318), so each fixture test
  // starts from the defaults.
  void TearDown() override {
    CRYPTO_SHA256_Install(nullptr, nullptr);
    CRYPTO_AES_Install(nullptr, nullptr);
  }
};

TEST(CryptoSelectApi, SelectionRule) {
  EXPECT_EQ(CRYPTO_SelectAPI(nullptr, &CRYPTO_HASH_MD5_SW), &CRYPTO_HASH_MD5_SW);
  EXPECT_EQ(CRYPTO_SelectAPI(&kWrapper, &CRYPTO_HASH_MD5_SW), &kWrapper);
  EXPECT_EQ(CRYPTO_SelectAPI(&kDeclining, &CRYPTO_HASH_MD5_SW), &CRYPTO_HASH_MD5_SW);
  EXPECT_EQ(CRYPTO_SelectAPI(&kOffering, &CRYPTO_HASH_MD5_SW), &kWrapper);
  // With neither table given, the result is null.
  EXPECT_EQ(CRYPTO_SelectAPI(nullptr, nullptr), nullptr);
}

TEST_F(CryptoInstallSlots, EveryGenericTableWorksWithoutSetUp) {
  // Each generic table, used without any install call, binds the context to
  // its software implementation.
  struct {
    const CRYPTO_HASH_API* pGeneric;
    const CRYPTO_HASH_API* pSoftware;
  } const aCase[] = {
      {&CRYPTO_HASH_MD5, &CRYPTO_HASH_MD5_SW},
      {&CRYPTO_HASH_RIPEMD160, &CRYPTO_HASH_RIPEMD160_SW},
      {&CRYPTO_HASH_SHA1, &CRYPTO_HASH_SHA1_SW},
      {&CRYPTO_HASH_SHA224, &CRYPTO_HASH_SHA224_SW},
      {&CRYPTO_HASH_SHA256, &CRYPTO_HASH_SHA256_SW},
      {&CRYPTO_HASH_SHA384, &CRYPTO_HASH_SHA512_SW},
      {&CRYPTO_HASH_SHA512, &CRYPTO_HASH_SHA512_SW},
      {&CRYPTO_HASH_SHA512_224, &CRYPTO_HASH_SHA512_SW},
      {&CRYPTO_HASH_SHA512_256, &CRYPTO_HASH_SHA512_SW},
      {&CRYPTO_HASH_SHA3_224, &CRYPTO_HASH_SHA3_224_SW},
      {&CRYPTO_HASH_SHA3_256, &CRYPTO_HASH_SHA3_256_SW},
      {&CRYPTO_HASH_SHA3_384, &CRYPTO_HASH_SHA3_384_SW},
      {&CRYPTO_HASH_SHA3_512, &CRYPTO_HASH_SHA3_512_SW},
      {&CRYPTO_HASH_SM3, &CRYPTO_HASH_SM3_SW},
  };
  // SHA-384, SHA-512/224 and SHA-512/256 bind to the SHA-512 software table, as the case list
  // pairs them.
  for (const auto& c : aCase) {
    CRYPTO_HASH_CONTEXT Ctx;
    c.pGeneric->pfInit(&Ctx);
    EXPECT_EQ(Ctx.pAPI, c.pSoftware);
    CRYPTO_HASH_Kill(&Ctx);
  }
  uint8_t aKey[16] = {0}, aBlock[16] = {0};
  CRYPTO_AES_CONTEXT Aes;
  CRYPTO_CIPHER_AES.pfInitEncrypt(&Aes, aKey, 16);
  EXPECT_EQ(Aes.pAPI, &CRYPTO_CIPHER_AES_SW);
  // Encrypts the all-zero block in place under the all-zero 16-byte key, then compares it with a
  // fixed expected ciphertext.
  CRYPTO_CIPHER_Encrypt(&Aes, aBlock, aBlock);
  EXPECT_EQ(ToHex(aBlock, 16), "66e94bd4ef8a2c3b884cfa59ca342b2e");
}

TEST_F(CryptoInstallSlots, PreferredTableServesAndStaysBound) {
  // The counter is reset after the install, so the expected count of 1 covers only
  // CRYPTO_SHA256_Init.
  CRYPTO_SHA256_Install(&kWrapper, nullptr);
  gWrapperInits = 0;
  CRYPTO_SHA256_CONTEXT Ctx;
  CRYPTO_SHA256_Init(&Ctx);
  EXPECT_EQ(gWrapperInits, 1);
  EXPECT_EQ(Ctx.pAPI, &kWrapper);
  EXPECT_EQ(Sha256Abc(), kAbc256);
  CRYPTO_HASH_Kill(&Ctx);
}

TEST_F(CryptoInstallSlots, DecliningPreferredFallsBackAndEmptySlotsRestoreSoftware) {
  // kDeclining returns no table, so hashing must still produce the software digest.
  CRYPTO_SHA256_Install(&kDeclining, nullptr);
  EXPECT_EQ(Sha256Abc(), kAbc256);
  CRYPTO_SHA256_Install(nullptr, nullptr);
  CRYPTO_SHA256_CONTEXT Ctx;
  CRYPTO_SHA256_Init(&Ctx);
  EXPECT_EQ(Ctx.pAPI, &CRYPTO_HASH_SHA256_SW);
  CRYPTO_HASH_Kill(&Ctx);
  EXPECT_EQ(Sha256Abc(), kAbc256);
}

// Gives a table only for 16-byte keys. Any other length, such as 24, returns null and sends
// selection to the fallback.
const CRYPTO_CIPHER_API* AesOnlyFor16(unsigned KeyLen) {
  return KeyLen == 16 ? &CRYPTO_CIPHER_AES_SW : nullptr;
}

int gAesInits;
// Counts the call, then does the real AES encrypt-key setup.
void CountingAesInit(void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  gAesInits++;
  CRYPTO_AES_InitEncrypt(pContext, pKey, KeyLen);
}
const CRYPTO_CIPHER_API* NoTable(unsigned KeyLen) {
  return nullptr;
}

// With a 16-byte key, the preferred table offers CRYPTO_CIPHER_AES_SW and Counting is never
// touched. With 24 bytes it declines, Counting serves, and the count becomes 1.
TEST_F(CryptoInstallSlots, CipherSelectionAsksByKeyLength) {
  // A preferred table that serves only 16-byte keys; the fallback counts.
  const CRYPTO_CIPHER_API Preferred = {16,      AesOnlyFor16, nullptr, nullptr,
                                       nullptr, nullptr,      nullptr};
  static CRYPTO_CIPHER_API Counting;
  Counting = CRYPTO_CIPHER_AES_SW;
  // The pointer copied from CRYPTO_CIPHER_AES_SW is cleared, so Counting is used directly instead
  // of being asked for a table.
  Counting.pfGetAPI = nullptr;
  Counting.pfInitEncrypt = CountingAesInit;
  CRYPTO_AES_Install(&Preferred, &Counting);
  gAesInits = 0;
  uint8_t aKey[24] = {0};
  CRYPTO_AES_CONTEXT Ctx;
  CRYPTO_CIPHER_AES.pfInitEncrypt(&Ctx, aKey, 16);
  EXPECT_EQ(gAesInits, 0);
  EXPECT_EQ(Ctx.pAPI, &CRYPTO_CIPHER_AES_SW);
  CRYPTO_CIPHER_AES.pfInitEncrypt(&Ctx, aKey, 24);
  EXPECT_EQ(gAesInits, 1);
  EXPECT_EQ(Ctx.pAPI, &Counting);
}

// Both slots decline a 16-byte key. EXPECT_EXIT runs the block in a child process, so this install
// never reaches the other tests, and the child must exit with code 100 and print the panic line.
TEST(CryptoInstallSlotsDeathTest, NoTableForTheKeyPanicsInsteadOfCallingThroughNull) {
  static const CRYPTO_CIPHER_API Nothing = {16,      NoTable, nullptr, nullptr,
                                            nullptr, nullptr, nullptr};
  EXPECT_EXIT(
      {
        CRYPTO_AES_Install(&Nothing, &Nothing);
        uint8_t aKey[16] = {0};
        CRYPTO_AES_CONTEXT Ctx;
        CRYPTO_CIPHER_AES.pfInitEncrypt(&Ctx, aKey, 16);
      },
      ::testing::ExitedWithCode(100), "CRYPTO: panic, system halted\\.");
}

} // namespace
