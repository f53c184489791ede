/*
 * Checks the packet codec functions from packet_buffer.h against byte strings and checksums that
 * each test works out on its own. Builder tests start from a fresh buffer, append through the
 * packetAppend/packetText family and compare the raw bytes. Run-length encoded output is also
 * replayed through a local decoder that expands runs as GDB does. Parser tests feed terminated
 * text to the hex, escape and token readers, then check the counts they return and what they
 * wrote, including that failing inputs leave the destination as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/packet_buffer.h"

namespace {

// Hands out a buffer already passed through packetReset, so its fill, length and running checksum
// start empty; each test case builds its own.
std::unique_ptr<PacketBuffer> newBuffer() {
  auto buf = std::make_unique<PacketBuffer>();
  packetReset(*buf);
  return buf;
}

// Takes the bytes by length rather than up to a NUL, so an embedded zero byte still takes part in
// the comparison.
std::string bytesOf(const PacketBuffer& buf) {
  return std::string(buf.data, buf.length);
}

} // namespace

TEST(PacketBuilders, TextRepliesCarryTheirChecksum) {
  const struct {
    const char* text;
    const char* wire;
  } cases[] = {{"S05", "$S05#b8"}, {"l", "$l#6c"}, {"QC1", "$QC1#c5"}, {"OK", "$OK#9a"}};
  // Each checksum is the byte sum of the text alone, modulo 256: for "OK", 0x4f + 0x4b = 0x9a, so
  // the wire form is "$OK#9a".
  for (const auto& c : cases) {
    auto buf = newBuffer();
    packetText(*buf, c.text);
    EXPECT_EQ(bytesOf(*buf), c.wire) << c.text;
    EXPECT_EQ(buf->checksum, 0) << "finish resets the running sum";
  }
}

TEST(PacketBuilders, FixedRepliesAndErrors) {
  auto buf = newBuffer();
  packetOk(*buf);
  packetEmpty(*buf);
  packetError(*buf, 0x31);
  packetError(*buf, 5);
  // Replies follow one another in one buffer. The empty reply sums to nothing, giving "#00", and
  // an error code prints as two hex digits, 5 giving "E05".
  EXPECT_EQ(bytesOf(*buf), "$OK#9a$#00$E31#a9$E05#aa");
}

TEST(PacketBuilders, StopNotificationChecksumCoversStopPrefix) {
  auto buf = newBuffer();
  packetStopText(*buf, 1, "T05thread:1;core:0;");
  // Sum of "Stop:T05thread:1;core:0;" modulo 256.
  unsigned sum = 0;
  for (char c : std::string("Stop:T05thread:1;core:0;")) {
    sum += static_cast<unsigned char>(c);
  }
  char expected[64];
  // Notifications open with '%' instead of '$', yet "Stop:" still counts toward the checksum, so
  // the sum runs over the whole text between '%' and '#'.
  std::snprintf(expected, sizeof expected, "%%Stop:T05thread:1;core:0;#%02x", sum & 0xFF);
  EXPECT_EQ(bytesOf(*buf), expected);
}

TEST(PacketBuilders, HexBytesAndHex8AreLowerCaseAndSummed) {
  auto buf = newBuffer();
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  // The expected sum covers only the hex digits, so the '$' and '#' appended here by hand are not
  // counted; 0xAB must come out lower case as "ab".
  packetAppend(*buf, "$", 1);
  packetAppendHexBytes(*buf, bytes, 3);
  packetAppendHex8(*buf, 0xDEADBEEF);
  packetAppend(*buf, "#", 1);
  packetFinish(*buf);
  unsigned sum = 0;
  for (char c : std::string("00abffdeadbeef")) {
    sum += static_cast<unsigned char>(c);
  }
  char expected[64];
  std::snprintf(expected, sizeof expected, "$00abffdeadbeef#%02x", sum & 0xFF);
  EXPECT_EQ(bytesOf(*buf), expected);
}

// GDB's reading of a run-length encoded reply, written here as the oracle.
std::string rleDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '*' is read as a run marker only when there is a character before it to repeat and one
    // after it to serve as the count; otherwise it is copied as text.
    if (text[i] == '*' && i + 1 < text.size() && !out.empty()) {
      // The count character minus 29 is how many extra copies of the last character follow: ' '
      // (32) adds 3, '"' (34) adds 5, '~' (126) adds 97.
      out.append(static_cast<size_t>(text[i + 1] - 29), out.back());
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Encodes into a fresh buffer with no framing, so the result holds only the encoded digits.
std::string rleEncoded(const std::vector<uint8_t>& bytes) {
  auto buf = newBuffer();
  packetAppendHexBytesRle(*buf, bytes.data(), bytes.size());
  return bytesOf(*buf);
}

TEST(PacketBuilders, RunLengthEncodedHexBytes) {
  const struct {
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0x12, 0x34}, "1234"},
      {{0x11, 0x1f}, "111f"},                  // three alike: as they are
      {{0x00, 0x00}, "0* "},                   // four: "0" and 3 more
      {{0x00, 0x00, 0x00}, "0*\""},            // six: 5 more (not 6, "#")
      {{0x00, 0x00, 0x00, 0x00}, "0*\"00"},    // eight: 7 would be "$"
      {{0xff, 0xff, 0xff, 0xff, 0xff}, "f*&"}, // ten: 9 more
      {std::vector<uint8_t>(49, 0xff), "f*~"}, // 98: the longest run
      {std::vector<uint8_t>(50, 0xff), "f*~ff"},
      {{0x10, 0x00, 0x00, 0x01}, "10*\"1"},   // runs cross byte boundaries
  };
  // Per the table, a run of up to three digits stays literal, and no count may encode as '#' (6
  // more) or '$' (7 more). Eight zero digits therefore become a run of six plus "00", and 98
  // digits is the longest run one '*' can carry, so a fiftieth 0xff byte adds a literal "ff".
  for (const auto& c : cases) {
    EXPECT_EQ(rleEncoded(c.bytes), c.text) << c.text;
  }
  // Whatever the bytes, GDB reads back the plain digits, the count never
  // frames the packet, and the checksum covers what is sent.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // Lengths from 0 to 299 bytes, with about two thirds of them zero, so zero runs of many
    // lengths come up; the fixed seed keeps every round reproducible.
    std::vector<uint8_t> bytes(random() % 300);
    for (auto& b : bytes) {
      b = random() % 3 == 0 ? static_cast<uint8_t>(random()) : 0;
    }
    auto plain = newBuffer();
    packetAppendHexBytes(*plain, bytes.data(), bytes.size());
    auto buf = newBuffer();
    packetAppendHexBytesRle(*buf, bytes.data(), bytes.size());
    const std::string text = bytesOf(*buf);
    // The plain hex encoding is the reference: expanding the runs must give back exactly those
    // digits.
    ASSERT_EQ(rleDecoded(text), bytesOf(*plain)) << round;
    EXPECT_EQ(text.find_first_of("#$"), std::string::npos) << text;
    uint8_t sum = 0;
    for (char c : text) {
      sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    // The running checksum must equal the byte sum of the encoded text, '*' and count characters
    // included.
    EXPECT_EQ(buf->checksum, sum);
  }
}

TEST(PacketBuilders, BinaryDataEscapesFramingBytes) {
  auto buf = newBuffer();
  packetAppend(*buf, "$", 1);
  // '$', '#', '}' and '*' each travel as '}' followed by the byte XOR 0x20, so '$' (0x24) becomes
  // "}\x04" and '*' (0x2a) becomes "}\x0a"; the checksum covers the escaped form.
  packetAppendBinarySum(*buf, "a$b#c}d*e", 9);
  packetAppend(*buf, "#", 1);
  packetFinish(*buf);
  const std::string body = "a}\x04"
                           "b}\x03"
                           "c}]d}\x0a"
                           "e";
  unsigned sum = 0;
  for (char c : body) {
    sum += static_cast<unsigned char>(c);
  }
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", sum & 0xFF);
  EXPECT_EQ(bytesOf(*buf), "$" + body + "#" + digits);
  // What the session's own decoder makes of it again.
  uint8_t back[16];
  size_t n = 0;
  // Decoding the 13 escaped bytes must restore the nine originals, and n counts the decoded bytes.
  ASSERT_EQ(unescapeBinary(body.c_str(), back, sizeof back, body.size(), n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), "a$b#c}d*e");
}

TEST(PacketBuilders, RefusesToPassCapacityAndFlagsOverflow) {
  auto buf = newBuffer();
  // The filler ends two bytes short of capacity, but a framed "S05" needs seven bytes, so
  // packetText must set overflow while fill stays within kPacketBufferSize.
  std::string big(kPacketBufferSize - 2, 'a');
  packetAppend(*buf, big.data(), big.size());
  EXPECT_FALSE(buf->overflow);
  packetText(*buf, "S05");
  EXPECT_TRUE(buf->overflow);
  EXPECT_LE(buf->fill, kPacketBufferSize);
}

TEST(StopReplyText, ReasonInBothModesThreadAndCoreOnlyDetailed) {
  const TargetThread t(1, 0);
  const struct {
    uint32_t reason;
    bool detailed;
    const char* text;
  } cases[] = {
      {2, false, "T05watch:20000010;"},
      {1, false, "T05rwatch:20000010;"},
      {3, false, "T05awatch:20000010;"},
      {4, false, "T05hwbreak:;"},
      {6, false, "T05swbreak:;"},
      {0, false, "T05"},
      {5, false, "T05"},
      {7, false, "T05"},
      {2, true, "T05watch:20000010;thread:1;core:0;"},
      {1, true, "T05rwatch:20000010;thread:1;core:0;"},
      {3, true, "T05awatch:20000010;thread:1;core:0;"},
      {4, true, "T05hwbreak:;thread:1;core:0;"},
      {6, true, "T05swbreak:;thread:1;core:0;"},
      {5, true, "T05thread:1;core:0;"},
      {ThreadEvent::kReasonNotAsked, true, "T05thread:1;core:0;"},
  };
  // Per the table, the watch kinds add the address in hex, the break kinds add an empty value and
  // other reasons add nothing. Thread and core follow only in detailed mode, and the signal, 5
  // here, prints as two hex digits after 'T'.
  for (const auto& c : cases) {
    EXPECT_EQ(stopReplyText(c.detailed, ThreadEvent(t, 5, c.reason, 0x20000010)), c.text)
        << c.reason;
  }
  // Thread and core print in hex, 26 as "1a" and 10 as "a", and signal 2 prints as "02".
  EXPECT_EQ(stopReplyText(true, ThreadEvent(TargetThread(26, 10), 2, 0, 0)),
            "T02thread:1a;core:a;");
}

TEST(HexParsers, Hex32StopsAtTheStopCharacterOrAtTheFirstNonHexCharacter) {
  const struct {
    const char* text;
    char stop;
    int count;
    uint32_t value;
  } cases[] = {
      {"1f,", ',', 2, 0x1f},
      {"123456789#", '#', 8, 0x12345678}, // ninth digit left for the caller
      {"DeadBeef#", '#', 8, 0xdeadbeef},
      {"#", '#', 0, 0},
      {"1g,", ',', 1, 1}, // "g" is not a digit: the caller sees it, not ","
      {"zz,", ',', 0, 0},
  };
  // v starts at 99, so a case that expects 0 also shows that the value is written even when no
  // digit is read; the count stops at eight digits.
  for (const auto& c : cases) {
    uint32_t v = 99;
    EXPECT_EQ(parseHex32(c.text, c.stop, v), c.count) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(HexParsers, Hex32OptIsEmptyUnlessTheStopFollows) {
  uint32_t v = 0;
  Optional<int> n = parseHex32Opt("2000:", ':', v);
  ASSERT_TRUE(n.hasValue());
  EXPECT_EQ(n.value(), 4);
  EXPECT_EQ(v, 0x2000u);
  // The digits must run right up to the stop character. A non-hex character or a different
  // terminator leaves the result empty.
  EXPECT_FALSE(parseHex32Opt("20x0:", ':', v).hasValue());
  EXPECT_FALSE(parseHex32Opt("2000#", ':', v).hasValue());
}

TEST(HexParsers, Hex64LeftAlignsItsDigits) {
  uint64_t v = 0;
  // Fewer than 16 digits land in the high end: eight digits are shifted left by 32 bits.
  EXPECT_EQ(parseHex64("12345678#", '#', v), 8);
  EXPECT_EQ(v, 0x1234567800000000ull);
  EXPECT_EQ(parseHex64("0123456789abcdef#", '#', v), 16);
  EXPECT_EQ(v, 0x0123456789abcdefull);
  EXPECT_EQ(parseHex64("12x4#", '#', v), 2);
}

TEST(HexParsers, HexToBinRejectsShortOrNonHexDataAndWritesNothing) {
  uint8_t dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Four bytes need eight hex digits before the terminator. "0102#" has four and the next input
  // has a 'g' among them, so both fail and dest keeps its 0xEE filler.
  EXPECT_EQ(hexToBin("0102#", dest, 4), -1);
  EXPECT_EQ(hexToBin("01020g04#", dest, 4), -1);
  EXPECT_EQ(dest[0], 0xEE);
  EXPECT_EQ(hexToBin("01020A04#", dest, 4), 0);
  EXPECT_EQ(dest[0], 1);
  EXPECT_EQ(dest[2], 0x0A);
  // With a length of zero, a bare terminator is accepted.
  EXPECT_EQ(hexToBin("#", dest, 0), 0);
}

TEST(BinaryEscapes, CountedFormDecodesEscapesAndRejectsADanglingOne) {
  uint8_t dest[8] = {};
  size_t n = 0;
  // "}]" decodes to 0x7D (']' XOR 0x20), so three input bytes yield two output bytes.
  EXPECT_EQ(unescapeBinary("}]a", dest, sizeof dest, 3, n), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(dest[0], 0x7D);
  EXPECT_EQ(dest[1], 'a');
  // A '}' at the very end, with no byte after it, fails.
  EXPECT_EQ(unescapeBinary("ab}", dest, sizeof dest, 3, n), -1);
  EXPECT_EQ(unescapeBinary("abcdefghij", dest, 4, 10, n), -1) << "never past the destination";
}

TEST(BinaryEscapes, ExactFormNeedsEnoughEscapedBytes) {
  // "}", "#", "$", "*" as they travel escaped.
  const char escaped[] = "}]}\x03}\x04}\x0a";
  uint8_t dest[4] = {};
  // Eight escaped bytes make exactly four pairs. A length of seven splits the last pair, and
  // asking for five bytes from the same eight runs out of input, so both calls fail.
  EXPECT_EQ(unescapeBinaryExact(escaped, dest, 4, 8), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 4), "}#$*");
  EXPECT_EQ(unescapeBinaryExact(escaped, dest, 4, 7), -1) << "escape cut at the end";
  EXPECT_EQ(unescapeBinaryExact(escaped, dest, 5, 8), -1);
}

TEST(TextHelpers, HexTextRoundTrips) {
  // The digits end at '#', so "#00" is not decoded; per the expectation, a newline follows the
  // decoded text.
  EXPECT_EQ(hexToText("68656c70#00", 11), "help\n");
  // Each byte becomes two lower-case digits, whatever its value, so 0xE9 gives "e9".
  EXPECT_EQ(textToHex(std::string("\x41\xE9", 2)), "41e9");
}

TEST(TextHelpers, FieldsTokensAndTrimming) {
  std::string out;
  // The return value is the length of the copied field, 10 for "memory-map"; a field with no
  // separator ends at '#'.
  EXPECT_EQ(copyUntil("memory-map:read:", ':', out), 10);
  EXPECT_EQ(out, "memory-map");
  EXPECT_EQ(copyUntil("abc#00", ':', out), 3) << "never past the packet end";
  EXPECT_EQ(packetToken("vFlashWrite:0;x#00"), "vFlashWrite:0");
  // The token ends at ';' or '#' and is capped at 100 characters.
  EXPECT_EQ(packetToken(std::string(150, 'a').c_str()).size(), 100u);
  EXPECT_TRUE(packetStartsWith("qSupported:x", "qSupported"));
  // A text shorter than the prefix never matches.
  EXPECT_FALSE(packetStartsWith("qSup", "qSupported"));
  const std::string ws = " \t\n\r";
  EXPECT_EQ(trimString("  a b \r\n", ws), "a b");
  EXPECT_EQ(trimString("   ", ws), "");
}
