// PacketBuffer and the protocol helpers that work on it.
//
// A session owns two buffers: the input one holds received bytes (always
// followed by a NUL byte) with the framed packet at its head; the output one
// collects the reply. The builders keep the running GDB remote-protocol
// checksum: the sum modulo 256 of the bytes between the start character and
// "#", written as two lower-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/value_types.h"

// 16 KiB is the largest packet GDB sends (PacketSize=4000 hex) plus room for
// what follows it in the same read; replies must fit the same size.
constexpr int kPacketBufferSize = 20480;

struct PacketBuffer {
  char data[kPacketBufferSize + 1]; // +1: the NUL behind a full input buffer
  int fill;                         // input: bytes held; output: where the next byte goes
  int capacity;                     // kPacketBufferSize
  int length;       // input: framed packet length (1 = Ctrl-C); output: reply length
  uint8_t checksum; // running sum of the framed packet or of the summed bytes
  bool overflow;    // output: a builder was refused room; the reply is incomplete
};

// Resets a buffer to empty with the full capacity.
void packetReset(PacketBuffer& buf);

// Builders: append at `fill`, advance `fill` and `length`. A builder that
// would pass `capacity` appends nothing and sets `overflow`.
void packetAppend(PacketBuffer& buf, const void* bytes, size_t count);
void packetAppendSum(PacketBuffer& buf, const void* bytes, size_t count);
void packetAppendHex8(PacketBuffer& buf, uint32_t value);
void packetAppendHexBytes(PacketBuffer& buf, const void* bytes, size_t count);
// The same, summed, with GDB's run-length encoding: a character repeated n
// more times (3 to 97) goes as the character, "*" and the character n + 29
// (never "#" or "$"). Erased flash, zeroed RAM: a dump then moves a fraction
// of the bytes GDB would otherwise have to decode.
void packetAppendHexBytesRle(PacketBuffer& buf, const void* bytes, size_t count);
// Appends bytes as binary reply data, summed: "$", "#", "}" and "*" go as
// "}" followed by the byte XOR 0x20, so no byte can end or frame the packet.
void packetAppendBinarySum(PacketBuffer& buf, const void* bytes, size_t count);
void packetFinish(PacketBuffer& buf); // two checksum digits; checksum = 0
void packetEmpty(PacketBuffer& buf);  // "$#00": request not supported
void packetOk(PacketBuffer& buf);     // "$OK#9a"
void packetText(PacketBuffer& buf, const char* text);
void packetError(PacketBuffer& buf, unsigned errorNumber); // "$E%02x#.."
// kind 0: "$" text; kind 1: "%Stop:" text (a non-stop notification).
void packetStopText(PacketBuffer& buf, int kind, const char* text);

// "T" + signal + the watch/break kind ("watch:<addr>;", "swbreak:;" ...);
// with `detailed` (non-stop mode) also "thread:..;core:..;".
std::string stopReplyText(bool detailed, const ThreadEvent& event);

// Parsers. Text arguments point into a framed packet (ending at "#").
// Digit value of a hex character, or -1 for any other character.
int hexDigitValue(char c);
// Reads up to 8 hex digits, stopping at `stop` or at the first character that
// is not a hex digit; returns the number of digits consumed. The caller checks
// that the character behind them is its separator, so a stray non-hex
// character fails the packet instead of being read as 0.
int parseHex32(const char* text, char stop, uint32_t& out);
// The count, present only when `stop` follows the digits.
Optional<int> parseHex32Opt(const char* text, char stop, uint32_t& out);
// Up to 16 digits, left-aligned in the 16 nibbles (register values in target
// byte order: see EndianAwareType::fromBigEndian).
int parseHex64(const char* text, char stop, uint64_t& out);
// n bytes from 2n hex digits; -1 (nothing written) when "#" or the end comes
// first or a character is not a hex digit.
int hexToBin(const char* text, uint8_t* dest, size_t n);
// Escaped binary ("}" then byte XOR 0x20). Counted form: decodes `escapedLen`
// bytes; -1 on a dangling "}". `destSize` bounds the output.
int unescapeBinary(const char* text, uint8_t* dest, size_t destSize, size_t escapedLen,
                   size_t& decodedCount);
// Exact form: exactly `wanted` bytes from at most `available` escaped bytes.
int unescapeBinaryExact(const char* text, uint8_t* dest, size_t wanted, size_t available);
// n/2 - 1 digit pairs as characters, then "\n" (n counts "#" and the two
// checksum positions). Pairs that are not hex end the text.
std::string hexToText(const char* text, size_t n);
std::string textToHex(const std::string& text);
// Copies up to `delimiter` (never past "#" or the end); returns the count.
int copyUntil(const char* text, char delimiter, std::string& out);
// At most 100 characters before ";", "?" or "#": names a packet in logs.
std::string packetToken(const char* text);
bool packetStartsWith(const char* text, const char* prefix);
std::string trimString(const std::string& text, const std::string& set);
