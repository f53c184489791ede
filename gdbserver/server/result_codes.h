// The server's own 32-bit result codes (top bit set). On Linux a process
// exit status keeps only the low 8 bits: 0x8004FFFD ends the process with 253.
#pragma once

#include <cstdint>

constexpr int32_t GDBSRV_INFO_DONE =
    static_cast<int32_t>(0x80000000u); // informational option handled
constexpr int32_t GDBSRV_E_CONFIG =
    static_cast<int32_t>(0x8004FFFDu); // command line or configuration
constexpr int32_t GDBSRV_E_FAIL =
    static_cast<int32_t>(0x8004FFFFu); // general failure, short packet
constexpr int32_t GDBSRV_E_CHECKSUM = static_cast<int32_t>(0x8002FFFFu); // packet checksum mismatch
constexpr int32_t GDBSRV_E_SOCKET = static_cast<int32_t>(0x80010000u); // OR the socket error number

inline int32_t gdbsrvSocketError(int error) {
  return static_cast<int32_t>(0x80010000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}
