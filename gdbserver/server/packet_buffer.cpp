/*
 * Builds GDB remote-protocol replies in a fixed PacketBuffer and decodes the hex and
 * escaped-binary fields of incoming packets. Every writer appends at fill and moves fill and
 * length together; the summing writers also add each byte they write to a one-byte running
 * checksum. packetFinish writes that checksum as two hex digits and clears it. A reply is built as
 * packetReset, a '$' or '%' through packetAppend, the payload through summing appends, '#', then
 * packetFinish. Once an append does not fit, overflow stays set and every later append is dropped
 * until packetReset.
 */
#include "server/packet_buffer.h"

#include <cstdio>
#include <cstring>

namespace {

const char kHexDigits[] = "0123456789abcdef";

// A refusal sets the sticky overflow flag, and a negative fill also refuses. Example: with
// capacity 100 and fill 98, count 2 fits and count 3 sets overflow.
bool _hasRoom(PacketBuffer& buf, size_t count) {
  if (buf.overflow || buf.fill < 0 || count > static_cast<size_t>(buf.capacity - buf.fill)) {
    buf.overflow = true;
    return false;
  }
  return true;
}

void _advance(PacketBuffer& buf, size_t count) {
  buf.fill += static_cast<int>(count);
  buf.length += static_cast<int>(count);
}

} // namespace

// Capacity and checksum are restored so a reused buffer starts over, and data[0] is zeroed so an
// empty buffer reads as an empty string.
void packetReset(PacketBuffer& buf) {
  buf.fill = 0;
  buf.capacity = kPacketBufferSize;
  buf.length = 0;
  buf.checksum = 0;
  buf.overflow = false;
  buf.data[0] = '\0';
}

void packetAppend(PacketBuffer& buf, const void* bytes, size_t count) {
  if (!_hasRoom(buf, count)) {
    return;
  }
  std::memcpy(buf.data + buf.fill, bytes, count);
  _advance(buf, count);
}

// The checksum is the byte sum modulo 256, wrapped by the uint8_t cast. For example 'O' (0x4f)
// plus 'K' (0x4b) gives 0x9a, the checksum inside packetOk's constant.
void packetAppendSum(PacketBuffer& buf, const void* bytes, size_t count) {
  if (!_hasRoom(buf, count)) {
    return;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    buf.checksum = static_cast<uint8_t>(buf.checksum + p[i]);
  }
  std::memcpy(buf.data + buf.fill, bytes, count);
  _advance(buf, count);
}

// The value always becomes eight lower-case digits with leading zeros, so 0x1A goes out as
// 0000001a.
void packetAppendHex8(PacketBuffer& buf, uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  packetAppendSum(buf, text, 8);
}

void packetAppendHexBytes(PacketBuffer& buf, const void* bytes, size_t count) {
  // count is bounded first so that count * 2 cannot wrap around, and the room check then covers
  // two characters per byte.
  if (count > static_cast<size_t>(kPacketBufferSize) || !_hasRoom(buf, count * 2)) {
    buf.overflow = true;
    return;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  char* out = buf.data + buf.fill;
  uint8_t sum = buf.checksum;
  for (size_t i = 0; i < count; ++i) {
    const char hi = kHexDigits[p[i] >> 4];
    const char lo = kHexDigits[p[i] & 0xF];
    out[2 * i] = hi;
    out[2 * i + 1] = lo;
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(hi) + static_cast<uint8_t>(lo));
  }
  buf.checksum = sum;
  _advance(buf, count * 2);
}

void packetAppendHexBytesRle(PacketBuffer& buf, const void* bytes, size_t count) {
  // Repeats one run may stand for: the count character stays printable.
  constexpr size_t kMaxRepeats = 126 - 29;
  // A run costs three characters (digit, '*', count), so fewer than three repeats would not make
  // the text shorter.
  constexpr size_t kMinRepeats = 3;
  if (count > static_cast<size_t>(kPacketBufferSize) || !_hasRoom(buf, count * 2)) {
    buf.overflow = true;
    return;
  }
  // The plain digits first, then squeezed in place: an encoded run is never
  // longer than the characters it stands for, so writing stays behind
  // reading.
  const auto* p = static_cast<const uint8_t*>(bytes);
  char* out = buf.data + buf.fill;
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[p[i] >> 4];
    out[2 * i + 1] = kHexDigits[p[i] & 0xF];
  }
  const size_t digits = count * 2;
  size_t read = 0;
  size_t written = 0;
  uint8_t sum = buf.checksum;
  auto put = [&](char c) {
    out[written++] = c;
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  // Example: for seven '0' digits, c is '0' and six repeats follow, but 6 + 29 is '#', so repeats
  // drops to 5 and the output is "0*" plus '"' (34), then the last '0' alone.
  while (read < digits) {
    const char c = out[read];
    size_t repeats = 0;
    while (read + 1 + repeats < digits && out[read + 1 + repeats] == c &&
           repeats < kMaxRepeats) {
      ++repeats;
    }
    // 6 and 7 would make the count character "#" or "$".
    while (repeats + 29 == '#' || repeats + 29 == '$') {
      --repeats;
    }
    put(c);
    if (repeats >= kMinRepeats) {
      put('*');
      put(static_cast<char>(repeats + 29));
      // The run consumes its first digit plus all the repeats it stands for.
      read += repeats + 1;
    } else {
      read += 1;
    }
  }
  buf.checksum = sum;
  // Only the squeezed count is added, so fill and length reflect the encoded size, not count * 2.
  _advance(buf, written);
}

// '$', '#', '}' and '*' go out as '}' followed by the byte XOR 0x20. The first pass sizes the
// escaped result so the room check covers it. Example: '#' (0x23) becomes '}' then 0x03, and both
// characters enter the checksum.
void packetAppendBinarySum(PacketBuffer& buf, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t escaped = 0;
  for (size_t i = 0; i < count; ++i) {
    escaped += (p[i] == '$' || p[i] == '#' || p[i] == '}' || p[i] == '*') ? 2 : 1;
  }
  if (!_hasRoom(buf, escaped)) {
    return;
  }
  char* out = buf.data + buf.fill;
  uint8_t sum = buf.checksum;
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = p[i];
    if (byte == '$' || byte == '#' || byte == '}' || byte == '*') {
      *out++ = '}';
      sum = static_cast<uint8_t>(sum + '}');
      byte = static_cast<uint8_t>(byte ^ 0x20);
    }
    *out++ = static_cast<char>(byte);
    sum = static_cast<uint8_t>(sum + byte);
  }
  buf.checksum = sum;
  _advance(buf, escaped);
}

// The digits are appended without summing. The checksum is then cleared so the next packet in the
// same buffer starts from zero; callers put '#' before this.
void packetFinish(PacketBuffer& buf) {
  const char digits[2] = {kHexDigits[buf.checksum >> 4], kHexDigits[buf.checksum & 0xF]};
  packetAppend(buf, digits, 2);
  buf.checksum = 0;
}

// These are ready-made packets with fixed checksums; an empty payload sums to 00.
void packetEmpty(PacketBuffer& buf) {
  packetAppend(buf, "$#00", 4);
}

void packetOk(PacketBuffer& buf) {
  packetAppend(buf, "$OK#9a", 6);
}

void packetText(PacketBuffer& buf, const char* text) {
  packetAppend(buf, "$", 1);
  packetAppendSum(buf, text, std::strlen(text));
  packetAppend(buf, "#", 1);
  packetFinish(buf);
}

// Only the low byte is used, so the text is always 'E' plus two hex digits: 0x105 gives "E05".
void packetError(PacketBuffer& buf, unsigned errorNumber) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "E%02x", errorNumber & 0xFF);
  packetAppend(buf, "$", 1);
  packetAppendSum(buf, text, static_cast<size_t>(n));
  packetAppend(buf, "#", 1);
  packetFinish(buf);
}

// kind 1 builds a '%Stop:' notification; any other kind builds a plain '$' packet.
void packetStopText(PacketBuffer& buf, int kind, const char* text) {
  if (kind == 1) {
    // The checksum covers "Stop:" too: everything between "%" and "#".
    packetAppend(buf, "%", 1);
    packetAppendSum(buf, "Stop:", 5);
  } else {
    packetAppend(buf, "$", 1);
  }
  packetAppendSum(buf, text, std::strlen(text));
  packetAppend(buf, "#", 1);
  packetFinish(buf);
}

// Example: signal 5, stop reason 2 and address 0x20000010 give "T05watch:20000010;". When detailed
// is set, the thread and core ids follow in hex.
std::string stopReplyText(bool detailed, const ThreadEvent& event) {
  char text[96];
  int n =
      std::snprintf(text, sizeof text, "T%02x", static_cast<unsigned>(event.getSignal()) & 0xFF);
  std::string out(text, static_cast<size_t>(n));
  // The reason goes out in all-stop mode too: without it GDB takes a
  // watchpoint hit for a plain SIGTRAP and shows neither the address nor the
  // old and new values.
  switch (event.getStopReason()) {
  case 1:
    n = std::snprintf(text, sizeof text, "rwatch:%08x;", event.getWatchAddress());
    out.append(text, static_cast<size_t>(n));
    break;
  case 2:
    n = std::snprintf(text, sizeof text, "watch:%08x;", event.getWatchAddress());
    out.append(text, static_cast<size_t>(n));
    break;
  case 3:
    n = std::snprintf(text, sizeof text, "awatch:%08x;", event.getWatchAddress());
    out.append(text, static_cast<size_t>(n));
    break;
  case 4:
    out += "hwbreak:;";
    break;
  case 6:
    out += "swbreak:;";
    break;
  default:
    break;
  }
  if (!detailed) {
    return out;
  }
  n = std::snprintf(text, sizeof text, "thread:%x;core:%x;",
                    static_cast<unsigned>(event.getThread().getId()),
                    static_cast<unsigned>(event.getThread().getCore()));
  out.append(text, static_cast<size_t>(n));
  return out;
}

// Any non-hex character yields -1, which the parsers below treat as the end of a number or as an
// error.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads at most eight digits and returns how many it read, stopping at stop, at a non-hex
// character or after eight. Example: "1aF," with stop ',' gives out 0x1af and count 3.
int parseHex32(const char* text, char stop, uint32_t& out) {
  out = 0;
  if (text == nullptr) {
    return 0;
  }
  int count = 0;
  while (count < 8 && text[count] != stop) {
    const int digit = hexDigitValue(text[count]);
    if (digit < 0) {
      break;
    }
    out = (out << 4) | static_cast<uint32_t>(digit);
    ++count;
  }
  return count;
}

// The Optional is empty unless parsing ended exactly on stop, so "12g," fails, and so does a ninth
// digit.
Optional<int> parseHex32Opt(const char* text, char stop, uint32_t& out) {
  const int count = parseHex32(text, stop, out);
  if (text == nullptr || text[count] != stop) {
    return Optional<int>();
  }
  return Optional<int>(count);
}

// Always runs sixteen rounds and shifts in zeros once the text has ended, so a short number ends
// up shifted left. Example: "ab" gives 0xab << 56 and returns 2.
int parseHex64(const char* text, char stop, uint64_t& out) {
  out = 0;
  if (text == nullptr) {
    return 0;
  }
  int count = 0;
  bool ended = false;
  for (int round = 0; round < 16; ++round) {
    out <<= 4;
    if (ended || text[count] == stop) {
      ended = true;
      continue;
    }
    const int digit = hexDigitValue(text[count]);
    if (digit < 0) {
      ended = true;
      continue;
    }
    out |= static_cast<uint64_t>(digit);
    ++count;
  }
  return count;
}

// n bytes need 2n digits; when n is zero, text is never read.
int hexToBin(const char* text, uint8_t* dest, size_t n) {
  if (n == 0) {
    return 0;
  }
  if (text == nullptr) {
    return -1;
  }
  // Check every digit first so that a short or bad text writes nothing.
  for (size_t i = 0; i < 2 * n; ++i) {
    if (hexDigitValue(text[i]) < 0) {
      return -1;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    dest[i] =
        static_cast<uint8_t>(hexDigitValue(text[2 * i]) * 16 + hexDigitValue(text[2 * i + 1]));
  }
  return 0;
}

// A '}' escapes the next character (XOR 0x20). A '}' as the last character, or output beyond
// destSize, gives -1 with decodedCount 0, though the bytes already written stay in dest.
int unescapeBinary(const char* text, uint8_t* dest, size_t destSize, size_t escapedLen,
                   size_t& decodedCount) {
  decodedCount = 0;
  size_t out = 0;
  for (size_t i = 0; i < escapedLen; ++i) {
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (byte == '}') {
      if (i + 1 >= escapedLen) {
        return -1;
      }
      byte = static_cast<uint8_t>(static_cast<uint8_t>(text[++i]) ^ 0x20);
    }
    if (out >= destSize) {
      return -1;
    }
    dest[out++] = byte;
  }
  decodedCount = out;
  return 0;
}

// Decodes exactly wanted bytes from at most available characters, and gives -1 when the text runs
// short, including on a trailing '}'.
int unescapeBinaryExact(const char* text, uint8_t* dest, size_t wanted, size_t available) {
  size_t in = 0;
  for (size_t out = 0; out < wanted; ++out) {
    if (in >= available) {
      return -1;
    }
    uint8_t byte = static_cast<uint8_t>(text[in++]);
    if (byte == '}') {
      if (in >= available) {
        return -1;
      }
      byte = static_cast<uint8_t>(static_cast<uint8_t>(text[in++]) ^ 0x20);
    }
    dest[out] = byte;
  }
  return 0;
}

// n counts hex characters. Only n / 2 - 1 pairs are decoded, so n = 6 yields two bytes, and a
// newline is always appended, even for null or short text.
std::string hexToText(const char* text, size_t n) {
  std::string out;
  if (text != nullptr && n >= 2) {
    const size_t pairs = n / 2 - 1;
    for (size_t i = 0; i < pairs; ++i) {
      const int hi = hexDigitValue(text[2 * i]);
      const int lo = hexDigitValue(text[2 * i + 1]);
      if (hi < 0 || lo < 0) {
        break;
      }
      out += static_cast<char>(hi * 16 + lo);
    }
  }
  out += '\n';
  return out;
}

// Produces lower-case digits, two per byte: "OK" gives "4f4b".
std::string textToHex(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
  }
  return out;
}

// Also stops at '#', the checksum marker, so a field never runs into the checksum; the return
// value is the length copied.
int copyUntil(const char* text, char delimiter, std::string& out) {
  out.clear();
  if (text == nullptr) {
    return 0;
  }
  int count = 0;
  while (text[count] != '\0' && text[count] != delimiter && text[count] != '#') {
    ++count;
  }
  out.assign(text, static_cast<size_t>(count));
  return count;
}

// Takes at most 100 characters, ending at '\0', ';', '?' or '#'.
std::string packetToken(const char* text) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  for (int i = 0; i < 100; ++i) {
    const char c = text[i];
    if (c == '\0' || c == ';' || c == '?' || c == '#') {
      break;
    }
    out += c;
  }
  return out;
}

bool packetStartsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The result is empty when text is empty or holds only characters from set.
std::string trimString(const std::string& text, const std::string& set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) {
    return std::string();
  }
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}
