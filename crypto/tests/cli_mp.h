// Cipher and multi-precision commands of the test CLI.
#ifndef CRYPTO_CLI_MP_H
#define CRYPTO_CLI_MP_H

#include <sstream>
#include <string>

std::string CLI_CipherCommand(std::istringstream& In);
std::string CLI_MpCommand(std::istringstream& In);

#endif
