// Throughput of SHA-256, SHA3-256 and AES-128 (single blocks over a buffer) on
// 16 KiB buffers, beside "openssl speed -evp" on the same buffer size, plain
// and with OpenSSL's SHA and AES instructions masked, so the portable code is
// compared with portable code.
//
// Usage: crypto_bench [seconds-per-figure]   (default 1)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"

namespace {

const unsigned kBufferSize = 16384;

// CPUID leaf 1 ECX bit 25 (AES-NI) and bit 1 (PCLMULQDQ) sit in the upper half
// of the first word; leaf 7 EBX bit 29 (SHA) in the second.
const char kMaskedCaps[] = "~0x200000200000000:~0x20000000";

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Runs pfRound over the buffer until Seconds have passed; bytes per second.
template <typename F> double Measure(double Seconds, F&& pfRound) {
  pfRound(); // warm caches and tables
  double Start = Now(), Elapsed = 0;
  unsigned long long Bytes = 0;
  do {
    for (int i = 0; i < 16; i++) {
      pfRound();
    }
    Bytes += 16ull * kBufferSize;
    Elapsed = Now() - Start;
  } while (Elapsed < Seconds);
  return Bytes / Elapsed;
}

double OurHash(const CRYPTO_HASH_API* pAPI, const std::vector<uint8_t>& Buffer, double Seconds) {
  uint8_t aDigest[CRYPTO_HASH_MAX_DIGEST_SIZE];
  volatile uint8_t Sink = 0;
  double Rate = Measure(Seconds, [&] {
    CRYPTO_HASH_CONTEXT Ctx;
    pAPI->pfInit(&Ctx);
    CRYPTO_HASH_Add(&Ctx, Buffer.data(), kBufferSize);
    CRYPTO_HASH_Final(&Ctx, aDigest, pAPI->DigestSize);
    Sink = Sink ^ aDigest[0];
  });
  return Rate;
}

double OurAes128(std::vector<uint8_t>& Buffer, double Seconds) {
  static const uint8_t aKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  CRYPTO_AES_CONTEXT Ctx;
  CRYPTO_CIPHER_AES.pfInitEncrypt(&Ctx, aKey, sizeof(aKey));
  return Measure(Seconds, [&] {
    for (unsigned i = 0; i < kBufferSize; i += CRYPTO_AES_BLOCK_SIZE) {
      CRYPTO_CIPHER_Encrypt(&Ctx, &Buffer[i], &Buffer[i]);
    }
  });
}

// Bytes per second that "openssl speed" reports, or a negative value.
double OpenSsl(const char* pAlgorithm, const char* pCaps, double Seconds) {
  char aCommand[256];
  snprintf(aCommand, sizeof(aCommand),
           "%s%s%sopenssl speed -evp %s -bytes %u -seconds %d -mr 2>/dev/null",
           pCaps ? "OPENSSL_ia32cap='" : "", pCaps ? pCaps : "", pCaps ? "' " : "", pAlgorithm,
           kBufferSize, Seconds < 1 ? 1 : (int)Seconds);
  FILE* pPipe = popen(aCommand, "r");
  if (pPipe == NULL) {
    return -1;
  }
  char aLine[512];
  double Rate = -1;
  while (fgets(aLine, sizeof(aLine), pPipe) != NULL) {
    // "+F:<index>:<name>:<bytes per second>"
    if (strncmp(aLine, "+F:", 3) == 0) {
      const char* pValue = strrchr(aLine, ':');
      Rate = atof(pValue + 1);
    }
  }
  pclose(pPipe);
  return Rate;
}

void Row(const char* pName, double Ours, double Plain, double Masked) {
  auto Mb = [](double v) { return v / 1e6; };
  printf("%-10s %10.1f %12.1f %14.1f", pName, Mb(Ours), Mb(Plain), Mb(Masked));
  if (Masked > 0) {
    printf(" %12.2fx\n", Masked / Ours);
  } else {
    printf(" %13s\n", "n/a");
  }
}

} // namespace

int main(int argc, char** argv) {
  double Seconds = argc > 1 ? atof(argv[1]) : 1.0;
  if (Seconds <= 0) {
    fprintf(stderr, "usage: %s [seconds-per-figure]\n", argv[0]);
    return 1;
  }
  std::vector<uint8_t> Buffer(kBufferSize);
  for (unsigned i = 0; i < kBufferSize; i++) {
    Buffer[i] = (uint8_t)(i * 131 + 7);
  }
  printf("Throughput on %u-byte buffers, MB/s (10^6 bytes per second)\n", kBufferSize);
  printf("masked: OPENSSL_ia32cap=%s (no AES-NI, PCLMULQDQ, SHA)\n\n", kMaskedCaps);
  printf("%-10s %10s %12s %14s %13s\n", "algorithm", "ours", "openssl", "openssl-masked",
         "masked/ours");
  struct {
    const char* pName;
    const char* pOpenSsl;
    const CRYPTO_HASH_API* pHash;
  } const aRow[] = {
      {"SHA-256", "sha256", &CRYPTO_HASH_SHA256},
      {"SHA3-256", "sha3-256", &CRYPTO_HASH_SHA3_256},
      {"AES-128", "aes-128-ecb", NULL},
  };
  for (const auto& r : aRow) {
    double Ours = r.pHash ? OurHash(r.pHash, Buffer, Seconds) : OurAes128(Buffer, Seconds);
    double Plain = OpenSsl(r.pOpenSsl, NULL, Seconds);
    double Masked = OpenSsl(r.pOpenSsl, kMaskedCaps, Seconds);
    Row(r.pName, Ours, Plain, Masked);
    fflush(stdout);
  }
  printf("\nAES-128 runs single blocks through the generic cipher table over the buffer\n"
         "(ECB), against openssl's aes-128-ecb.\n");
  return 0;
}
