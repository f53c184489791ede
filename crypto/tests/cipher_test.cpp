// AES (FIPS 197 appendix C) and DES/TDES (SP 800-67 and the classic DES
// known answers) through the generic cipher tables.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/crypto.h"
#include "test_util.h"

namespace {

// One known-answer case in hex; the key length picks the key size (AES) or the number of keys
// (TDES).
struct CipherVector {
  const char* pKey;
  const char* pPlain;
  const char* pCipher;
};

// One block through a fresh context of pAPI, in place.
std::string Crypt(const CRYPTO_CIPHER_API* pAPI, const std::vector<uint8_t>& Key,
                  std::vector<uint8_t> Block, bool Decrypt) {
  // Large enough for either context, so one buffer serves whichever table pAPI is.
  union {
    CRYPTO_AES_CONTEXT AES;
    CRYPTO_TDES_CONTEXT TDES;
  } Ctx;
  // Init goes through the table and the block operation through the generic call, reading and
  // writing the same buffer; Block is a by-value copy, so the caller's vector is never changed.
  if (Decrypt) {
    pAPI->pfInitDecrypt(&Ctx, Key.data(), (unsigned)Key.size());
    CRYPTO_CIPHER_Decrypt(&Ctx, Block.data(), Block.data());
  } else {
    pAPI->pfInitEncrypt(&Ctx, Key.data(), (unsigned)Key.size());
    CRYPTO_CIPHER_Encrypt(&Ctx, Block.data(), Block.data());
  }
  return ToHex(Block);
}

std::string Encrypt(const CRYPTO_CIPHER_API* pAPI, const std::vector<uint8_t>& Key,
                    const std::vector<uint8_t>& Block) {
  return Crypt(pAPI, Key, Block, false);
}

std::string Decrypt(const CRYPTO_CIPHER_API* pAPI, const std::vector<uint8_t>& Key,
                    const std::vector<uint8_t>& Block) {
  return Crypt(pAPI, Key, Block, true);
}

// The first three cases use one plaintext with 16-, 24- and 32-byte keys; each is encrypted and
// decrypted through the default table, and encrypted again through the software table.
TEST(CryptoCipher, AesFips197ExamplesEncryptAndDecryptInPlace) {
  const CipherVector aCase[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // Appendix B.
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const CipherVector& v : aCase) {
    EXPECT_EQ(Encrypt(&CRYPTO_CIPHER_AES, Hex(v.pKey), Hex(v.pPlain)), v.pCipher) << v.pKey;
    EXPECT_EQ(Decrypt(&CRYPTO_CIPHER_AES, Hex(v.pKey), Hex(v.pCipher)), v.pPlain) << v.pKey;
    EXPECT_EQ(Encrypt(&CRYPTO_CIPHER_AES_SW, Hex(v.pKey), Hex(v.pPlain)), v.pCipher) << v.pKey;
  }
}

// The 8-byte keys run single DES through the TDES table; the three-key cases encrypt three
// consecutive blocks under the same 24-byte key.
TEST(CryptoCipher, DesKnownAnswers) {
  const CipherVector aCase[] = {
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
      // SP 800-67 example: three keys, "The qufck brown fox jump".
      {"0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663", "a826fd8ce53b855f"},
      {"0123456789abcdef23456789abcdef01456789abcdef0123", "6b2062726f776e20", "cce21c8112256fe6"},
      {"0123456789abcdef23456789abcdef01456789abcdef0123", "666f78206a756d70", "68d5c05dd9b6b900"},
  };
  for (const CipherVector& v : aCase) {
    EXPECT_EQ(Encrypt(&CRYPTO_CIPHER_TDES, Hex(v.pKey), Hex(v.pPlain)), v.pCipher) << v.pKey;
    EXPECT_EQ(Decrypt(&CRYPTO_CIPHER_TDES, Hex(v.pKey), Hex(v.pCipher)), v.pPlain) << v.pKey;
  }
}

// A 16-byte key K1||K2 must act like the 24-byte key K1||K2||K1, and three copies of K1 must give
// the same block as the 8-byte key K1 alone.
TEST(CryptoCipher, TdesKeyFormsAgree) {
  std::vector<uint8_t> K1 = Hex("0123456789abcdef"), K2 = Hex("fedcba9876543210");
  std::vector<uint8_t> Block = Hex("4e6f772069732074");
  std::vector<uint8_t> TwoKey = K1, ThreeKey;
  TwoKey.insert(TwoKey.end(), K2.begin(), K2.end());
  ThreeKey = TwoKey;
  ThreeKey.insert(ThreeKey.end(), K1.begin(), K1.end());
  EXPECT_EQ(Encrypt(&CRYPTO_CIPHER_TDES, TwoKey, Block),
            Encrypt(&CRYPTO_CIPHER_TDES, ThreeKey, Block));
  std::vector<uint8_t> Same = K1;
  Same.insert(Same.end(), K1.begin(), K1.end());
  Same.insert(Same.end(), K1.begin(), K1.end());
  EXPECT_EQ(Encrypt(&CRYPTO_CIPHER_TDES, Same, Block), Encrypt(&CRYPTO_CIPHER_TDES, K1, Block));
}

TEST(CryptoCipher, DesParityBitsAreIgnored) {
  std::vector<uint8_t> Key = Hex("133457799bbcdff1");
  std::vector<uint8_t> Flipped = Key;
  // Flipping the low bit of every byte changes only the DES parity bits, so the first known answer
  // must still come out.
  for (uint8_t& b : Flipped) {
    b ^= 1;
  }
  EXPECT_EQ(Encrypt(&CRYPTO_CIPHER_TDES, Flipped, Hex("0123456789abcdef")), "85e813540f0ab405");
}

// pfGetAPI hands back its own table for every length tried, including the invalid 5; the last
// check requires one init function to serve both directions of TDES.
TEST(CryptoCipher, SoftwareTablesServeEveryKeyLength) {
  for (unsigned KeyLen : {8u, 16u, 24u, 32u, 5u}) {
    EXPECT_EQ(CRYPTO_CIPHER_AES_SW.pfGetAPI(KeyLen), &CRYPTO_CIPHER_AES_SW);
    EXPECT_EQ(CRYPTO_CIPHER_TDES_SW.pfGetAPI(KeyLen), &CRYPTO_CIPHER_TDES_SW);
  }
  EXPECT_EQ(CRYPTO_CIPHER_TDES_SW.pfInitEncrypt, CRYPTO_CIPHER_TDES_SW.pfInitDecrypt);
}

// A 12-byte TDES key, a 20-byte AES key and an empty AES key must each end the process with code
// 100 and the panic text.
TEST(CryptoCipherDeathTest, BadKeyLengthsPanic) {
  uint8_t aKey[32] = {0};
  CRYPTO_TDES_CONTEXT Tdes;
  EXPECT_EXIT(CRYPTO_CIPHER_TDES.pfInitEncrypt(&Tdes, aKey, 12), ::testing::ExitedWithCode(100),
              "CRYPTO: panic, system halted\\.");
  CRYPTO_AES_CONTEXT Aes;
  EXPECT_EXIT(CRYPTO_CIPHER_AES.pfInitEncrypt(&Aes, aKey, 20), ::testing::ExitedWithCode(100),
              "CRYPTO: panic, system halted\\.");
  EXPECT_EXIT(CRYPTO_AES_InitDecrypt(&Aes, aKey, 0), ::testing::ExitedWithCode(100),
              "CRYPTO: panic, system halted\\.");
}

// After Kill every byte of the context must be zero, not only the key schedule.
TEST(CryptoCipher, KillWipesTheKeySchedule) {
  CRYPTO_AES_CONTEXT Ctx;
  std::vector<uint8_t> Key(16, 0x5a);
  CRYPTO_AES_InitEncrypt(&Ctx, Key.data(), 16);
  CRYPTO_AES_Kill(&Ctx);
  std::vector<uint8_t> Zero(sizeof(Ctx), 0);
  EXPECT_EQ(memcmp(&Ctx, Zero.data(), sizeof(Ctx)), 0);
}

} // namespace
