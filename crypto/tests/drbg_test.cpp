// Hash_DRBG over SHA-256 against OpenSSL's own HASH-DRBG, fed the same entropy
// through a TEST-RAND parent; and the global generator around it.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <string.h>

#include <random>

#include "crypto/crypto.h"
#include "test_util.h"

namespace {

// OpenSSL's Hash_DRBG. Its instantiate pulls all entropy the parent holds
// and the nonce separately; Hash_df only sees their concatenation, so any
// split of our entropy || nonce works as long as OpenSSL's minimum lengths
// (32 bytes of entropy, 16 of nonce) are met.
class OpenSslDrbg {
public:
  // Builds a TEST-RAND parent at strength 256, loads it with Entropy and Nonce, then instantiates
  // a SHA-256 HASH-DRBG child that pulls them from it along with the personalisation string.
  OpenSslDrbg(const std::vector<uint8_t>& Entropy, const std::vector<uint8_t>& Nonce,
              const std::vector<uint8_t>& Personal) {
    unsigned Strength = 256;
    EVP_RAND* pTest = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
    m_pParent = EVP_RAND_CTX_new(pTest, nullptr);
    EVP_RAND_free(pTest);
    OSSL_PARAM aStrength[] = {OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &Strength),
                              OSSL_PARAM_END};
    // The parent is instantiated before its test bytes are set; the child later draws those bytes
    // during its own instantiate.
    Check(EVP_RAND_instantiate(m_pParent, Strength, 0, nullptr, 0, aStrength), "parent");
    OSSL_PARAM aSeed[] = {OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                            (void*)Entropy.data(), Entropy.size()),
                          OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE,
                                                            (void*)Nonce.data(), Nonce.size()),
                          OSSL_PARAM_END};
    Check(EVP_RAND_CTX_set_params(m_pParent, aSeed), "seed");
    EVP_RAND* pHash = EVP_RAND_fetch(nullptr, "HASH-DRBG", nullptr);
    m_pDrbg = EVP_RAND_CTX_new(pHash, m_pParent);
    EVP_RAND_free(pHash);
    char aDigest[] = "SHA256";
    OSSL_PARAM aParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, aDigest, 0),
                            OSSL_PARAM_END};
    // A NULL personalisation string would make OpenSSL use one of its own.
    static const uint8_t Empty = 0;
    // A non-null pointer with length 0 keeps an empty personalisation string explicit.
    Check(EVP_RAND_instantiate(m_pDrbg, Strength, 0, Personal.empty() ? &Empty : Personal.data(),
                               Personal.size(), aParams),
          "instantiate");
  }
  // The child refers to the parent, so it is freed first.
  ~OpenSslDrbg() {
    EVP_RAND_CTX_free(m_pDrbg);
    EVP_RAND_CTX_free(m_pParent);
  }
  // Requests strength 256 without prediction resistance; empty additional input is passed as a
  // null pointer, matching PtrOrNull on our side.
  std::vector<uint8_t> Generate(size_t n, const std::vector<uint8_t>& Additional) {
    std::vector<uint8_t> Out(n);
    Check(EVP_RAND_generate(m_pDrbg, Out.data(), n, 256, 0,
                            Additional.empty() ? nullptr : Additional.data(), Additional.size()),
          "generate");
    return Out;
  }
  // Entropy handed to EVP_RAND_reseed directly would be followed by a second
  // reseed from the parent, so the parent supplies it.
  void Reseed(const std::vector<uint8_t>& Entropy, const std::vector<uint8_t>& Additional) {
    OSSL_PARAM aSeed[] = {OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                            (void*)Entropy.data(), Entropy.size()),
                          OSSL_PARAM_END};
    Check(EVP_RAND_CTX_set_params(m_pParent, aSeed), "seed");
    // No entropy buffer is passed, so the DRBG draws its reseed material from the parent loaded
    // just above.
    Check(EVP_RAND_reseed(m_pDrbg, 0, nullptr, 0, Additional.empty() ? nullptr : Additional.data(),
                          Additional.size()),
          "reseed");
  }

private:
  // Records a non-fatal failure and dumps OpenSSL's error queue, so the test goes on and the
  // mismatch shows up in the compared output.
  static void Check(int Ok, const char* pWhat) {
    if (!Ok) {
      ERR_print_errors_fp(stderr);
      ADD_FAILURE() << "OpenSSL " << pWhat << " failed";
    }
  }
  EVP_RAND_CTX* m_pParent = nullptr;
  EVP_RAND_CTX* m_pDrbg = nullptr;
};

// Takes the low byte of each generator output; with a fixed seed every run draws the same bytes.
std::vector<uint8_t> RandomBytes(std::mt19937& Rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) {
    b = (uint8_t)Rng();
  }
  return v;
}

// Empty vectors become null pointers so absent input reaches our calls as null, not as a pointer
// into an empty buffer.
const uint8_t* PtrOrNull(const std::vector<uint8_t>& v) {
  return v.empty() ? nullptr : v.data();
}

// Entropy lengths run from 32 to 71 bytes and nonces from 16 to 31, both above OpenSSL's minimums;
// every third round has no personalisation string.
TEST(CryptoDrbg, MatchesOpenSslHashDrbgOverSha256) {
  std::mt19937 Rng(4711);
  for (int Round = 0; Round < 24; Round++) {
    std::vector<uint8_t> Entropy = RandomBytes(Rng, 32 + Rng() % 40);
    std::vector<uint8_t> Nonce = RandomBytes(Rng, 16 + Rng() % 16);
    std::vector<uint8_t> Personal = RandomBytes(Rng, Round % 3 == 0 ? 0 : Rng() % 48);
    CRYPTO_DRBG_HASH_SHA256_CONTEXT Ours;
    CRYPTO_DRBG_HASH_SHA256_Instantiate(&Ours, Entropy.data(), (unsigned)Entropy.size(),
                                        Nonce.data(), (unsigned)Nonce.size(), PtrOrNull(Personal),
                                        (unsigned)Personal.size());
    // Instantiate leaves the reseed counter at 1.
    EXPECT_EQ(Ours.ReseedCounter, 1u);
    OpenSslDrbg Theirs(Entropy, Nonce, Personal);
    for (int Step = 0; Step < 6; Step++) {
      // Odd rounds reseed both generators before step 3, and reseeding puts the counter back to 1.
      if (Step == 3 && Round % 2 == 1) {
        std::vector<uint8_t> Fresh = RandomBytes(Rng, 32 + Rng() % 32);
        std::vector<uint8_t> Additional = RandomBytes(Rng, Rng() % 3 == 0 ? 0 : 1 + Rng() % 40);
        CRYPTO_DRBG_HASH_SHA256_Reseed(&Ours, Fresh.data(), (unsigned)Fresh.size(),
                                       PtrOrNull(Additional), (unsigned)Additional.size());
        Theirs.Reseed(Fresh, Additional);
        EXPECT_EQ(Ours.ReseedCounter, 1u);
      }
      // 31, 32 and 33 sit around the 32-byte SHA-256 output, so the last output block is partial,
      // whole or just past one; 1000 spans many blocks.
      static const size_t aSize[] = {1, 31, 32, 33, 64, 1000};
      size_t n = aSize[Rng() % 6];
      std::vector<uint8_t> Additional = RandomBytes(Rng, Rng() % 2 ? 0 : 1 + Rng() % 64);
      // Each Generate must raise the counter by exactly one.
      uint32_t Counter = Ours.ReseedCounter;
      std::vector<uint8_t> Out(n);
      CRYPTO_DRBG_HASH_SHA256_Generate(&Ours, Out.data(), (unsigned)n, PtrOrNull(Additional),
                                       (unsigned)Additional.size());
      EXPECT_EQ(Ours.ReseedCounter, Counter + 1);
      // ASSERT ends the test at the first mismatch, since every later output would differ too.
      ASSERT_EQ(ToHex(Out), ToHex(Theirs.Generate(n, Additional)))
          << "round " << Round << " step " << Step << " size " << n;
    }
  }
}

// A request for no bytes still changes V and raises the counter from 1 to 2, while C stays as it
// was.
TEST(CryptoDrbg, ZeroLengthGenerateStillAdvancesTheState) {
  std::vector<uint8_t> Entropy(55, 0x11);
  CRYPTO_DRBG_HASH_SHA256_CONTEXT a, b;
  CRYPTO_DRBG_HASH_SHA256_Instantiate(&a, Entropy.data(), 55, nullptr, 0, nullptr, 0);
  b = a;
  CRYPTO_DRBG_HASH_SHA256_Generate(&a, nullptr, 0, nullptr, 0);
  EXPECT_EQ(a.ReseedCounter, 2u);
  EXPECT_NE(memcmp(a.V, b.V, sizeof(a.V)), 0);
  EXPECT_EQ(memcmp(a.C, b.C, sizeof(a.C)), 0);
}

// Length 0 with a non-null pointer must give the same 33 bytes as a null pointer.
TEST(CryptoDrbg, EmptyAdditionalInputIsAbsent) {
  std::vector<uint8_t> Entropy(40, 0x22);
  CRYPTO_DRBG_HASH_SHA256_CONTEXT a, b;
  CRYPTO_DRBG_HASH_SHA256_Instantiate(&a, Entropy.data(), 40, Entropy.data(), 16, nullptr, 0);
  b = a;
  uint8_t aOut[33], bOut[33];
  const uint8_t Dummy = 0x99;
  CRYPTO_DRBG_HASH_SHA256_Generate(&a, aOut, 33, &Dummy, 0);
  CRYPTO_DRBG_HASH_SHA256_Generate(&b, bOut, 33, nullptr, 0);
  EXPECT_EQ(ToHex(aOut, 33), ToHex(bOut, 33));
}

// CRYPTO_AddBE adds a value into a big-endian byte array and returns what overflows the top:
// 0x00ffff + 1 is 0x010000 with 0 back, 0xffff + 1 wraps to 0 with 1 back.
TEST(CryptoDrbg, AddBECarriesAndReportsOverflow) {
  uint8_t a[3] = {0x00, 0xff, 0xff};
  EXPECT_EQ(CRYPTO_AddBE(a, 3, 1), 0u);
  EXPECT_EQ(ToHex(a, 3), "010000");
  uint8_t b[2] = {0xff, 0xff};
  EXPECT_EQ(CRYPTO_AddBE(b, 2, 1), 1u);
  EXPECT_EQ(ToHex(b, 2), "0000");
  // What does not fit is handed back whole.
  uint8_t d[2] = {0xff, 0xff};
  // 0xffff + 0x10001 is 0x20000; the low two bytes become 0 and the 2 above them is returned
  // whole.
  EXPECT_EQ(CRYPTO_AddBE(d, 2, 0x10001), 2u);
  EXPECT_EQ(ToHex(d, 2), "0000");
  // 1 + 0xfffffffe fills all four bytes with 0xff and overflows nothing.
  uint8_t c[4] = {0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(CRYPTO_AddBE(c, 4, 0xfffffffe), 0u);
  EXPECT_EQ(ToHex(c, 4), "ffffffff");
}

// A fixed entropy source, so the global generator can be compared with a
// context instantiated from the same bytes.
uint8_t gNextEntropy;
// Hands out consecutive byte values from gNextEntropy, wrapping from 255 to 0, so the bytes a
// caller drew can be rebuilt with Counted.
void CountingEntropy(uint8_t* pOut, unsigned NumBytes) {
  for (unsigned i = 0; i < NumBytes; i++) {
    pOut[i] = gNextEntropy++;
  }
}
const CRYPTO_ENTROPY_API kCountingEntropy = {nullptr, CountingEntropy};

// NumBytes bytes as the counting source hands them out from First on.
std::vector<uint8_t> Counted(uint8_t First, unsigned NumBytes) {
  std::vector<uint8_t> v(NumBytes);
  for (unsigned i = 0; i < NumBytes; i++) {
    v[i] = (uint8_t)(First + i);
  }
  return v;
}

// Restores the system source after each test, so later tests do not run on the counting source.
class CryptoRng : public ::testing::Test {
protected:
  void TearDown() override { CRYPTO_RNG_InstallEntropy(&CRYPTO_ENTROPY_SYSTEM); }
};

// Init must take bytes 0 to 54 as its only seed input, with no nonce or personalisation string,
// since the reference context built that way gives the same 40 bytes.
TEST_F(CryptoRng, GlobalGeneratorRunsOnTheInstalledSource) {
  CRYPTO_RNG_InstallEntropy(&kCountingEntropy);
  gNextEntropy = 0;
  CRYPTO_RNG_DRBG_HASH_SHA256.pfInit();
  uint8_t aGot[40];
  CRYPTO_RNG_DRBG_HASH_SHA256.pfGet(aGot, sizeof(aGot));

  CRYPTO_DRBG_HASH_SHA256_CONTEXT Ctx;
  CRYPTO_DRBG_HASH_SHA256_Instantiate(&Ctx, Counted(0, 55).data(), 55, nullptr, 0, nullptr, 0);
  uint8_t aWant[40];
  CRYPTO_DRBG_HASH_SHA256_Generate(&Ctx, aWant, 40, nullptr, 0);
  EXPECT_EQ(ToHex(aGot, 40), ToHex(aWant, 40));

  // Reseed takes 55 fresh bytes (55 .. 109).
  CRYPTO_RNG_DRBG_HASH_SHA256.pfReseed();
  CRYPTO_DRBG_HASH_SHA256_Reseed(&Ctx, Counted(55, 55).data(), 55, nullptr, 0);
  CRYPTO_RNG_Get(aGot, 40);
  CRYPTO_DRBG_HASH_SHA256_Generate(&Ctx, aWant, 40, nullptr, 0);
  EXPECT_EQ(ToHex(aGot, 40), ToHex(aWant, 40));
  // The reserved entry must return 0.
  EXPECT_EQ(CRYPTO_RNG_DRBG_HASH_SHA256.pfReserved(), 0);
}

// About 100000 / 256, roughly 390, zero bytes are expected in random data, so the bound of 1000
// leaves room; the final call checks that a null buffer with length 0 is accepted.
TEST_F(CryptoRng, SystemEntropyFillsEveryByte) {
  // Two large reads agreeing anywhere in a 64-byte window would mean bytes that
  // did not come from the source.
  std::vector<uint8_t> a(100000, 0), b(100000, 0);
  CRYPTO_GetEntropy(a.data(), (unsigned)a.size());
  CRYPTO_GetEntropy(b.data(), (unsigned)b.size());
  size_t Zeros = 0;
  for (uint8_t x : a) {
    Zeros += x == 0;
  }
  EXPECT_LT(Zeros, 1000u); // about 390 expected
  EXPECT_NE(memcmp(a.data() + a.size() - 64, b.data() + b.size() - 64, 64), 0);
  CRYPTO_GetEntropy(nullptr, 0);
}

// With no source installed, Init must panic and exit with code 100.
TEST(CryptoRngDeathTest, MissingEntropySourcePanics) {
  EXPECT_EXIT(
      {
        CRYPTO_RNG_InstallEntropy(nullptr);
        CRYPTO_RNG_Init();
      },
      ::testing::ExitedWithCode(100), "CRYPTO: panic, system halted\\.");
}

// The death test runs in a fresh child process; exit code 7 means the first Get matched a context
// seeded from bytes 0 to 54.
TEST(CryptoRngDeathTest, GetBeforeInitSeedsFromTheSourceFirst) {
  // In a fresh process the generator has never been instantiated; a Get must
  // not hand out the output of an all-zero state.
  EXPECT_EXIT(
      {
        CRYPTO_RNG_InstallEntropy(&kCountingEntropy);
        gNextEntropy = 0;
        uint8_t aGot[16];
        CRYPTO_RNG_Get(aGot, 16);
        CRYPTO_DRBG_HASH_SHA256_CONTEXT Ctx;
        CRYPTO_DRBG_HASH_SHA256_Instantiate(&Ctx, Counted(0, 55).data(), 55, nullptr, 0, nullptr,
                                            0);
        uint8_t aWant[16];
        CRYPTO_DRBG_HASH_SHA256_Generate(&Ctx, aWant, 16, nullptr, 0);
        exit(memcmp(aGot, aWant, 16) == 0 ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

} // namespace
