// The CRYPTO module: every table and function of the library.
#ifndef CRYPTO_H
#define CRYPTO_H

#include "crypto/crypto_hash.h"
#include "crypto/crypto_mac.h"
#include "crypto/crypto_rng.h"
#include "crypto/crypto_cipher.h"
#include "crypto/crypto_mpi.h"

#endif
