// The operating system's random source and the panic routine: the only
// platform-specific code of the module.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include "crypto/crypto_rng.h"

namespace {

// getrandom() blocks until the kernel pool is seeded and never returns weak
// bytes; /dev/urandom stands in only on kernels without the system call.
int _ReadURandom(uint8_t* pOut, unsigned NumBytes) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  while (NumBytes != 0) {
    ssize_t n = read(fd, pOut, NumBytes);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      close(fd);
      return -1;
    }
    pOut += n;
    NumBytes -= (unsigned)n;
  }
  close(fd);
  return 0;
}

} // namespace

void CRYPTO_GetEntropy(uint8_t* pOut, unsigned NumBytes) {
  while (NumBytes != 0) {
    ssize_t n = getrandom(pOut, NumBytes, 0);
    if (n > 0) {
      pOut += n;
      NumBytes -= (unsigned)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == ENOSYS) {
      if (_ReadURandom(pOut, NumBytes) != 0) {
        CRYPTO_Panic();
      }
      return;
    } else {
      CRYPTO_Panic(); // never hand out bytes the source did not deliver
    }
  }
}

void CRYPTO_Panic(void) {
  fputs("CRYPTO: panic, system halted.\n", stderr);
  fflush(stderr);
  _Exit(100);
}

const CRYPTO_ENTROPY_API CRYPTO_ENTROPY_SYSTEM = {NULL, CRYPTO_GetEntropy};
