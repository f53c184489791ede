/*
 * Checks the PRINTF formatter through PRINTF_snprintf, PRINTF_VPrintStream and a format hook. It
 * covers conversions and flags, how text is cut and counted in small buffers, and how a stream
 * hands its text to the flush callback piece by piece. Fmt and Recorder are the two harnesses: Fmt
 * formats into a fixed buffer, and Recorder collects every flushed piece of a stream.
 */
#include "printf/printf.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

// Several cases feed the formatter what printf would reject on purpose.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

// The buffer is filled with 'Z' first, so strlen matches the returned count only when a NUL
// follows exactly the characters written.
template <typename... Args> std::string Fmt(const char* format, Args... args) {
  char buf[256];
  memset(buf, 'Z', sizeof(buf));
  int n = PRINTF_snprintf(buf, sizeof(buf), format, args...);
  EXPECT_EQ(n, (int)strlen(buf)) << format;
  return buf;
}

struct Case {
  std::string Got;
  const char* Want;
};

TEST(PrintfFormat, ConversionsFlagsWidthsAndPrecisions) {
  // The expected texts follow this formatter, not printf: %x gives upper-case digits, # adds no
  // prefix, and an unknown letter or a format that ends inside a conversion prints nothing.
  const Case Cases[] = {
      {Fmt("%5d", -42), "  -42"},
      {Fmt("%-5d|", 42), "42   |"},
      {Fmt("%05d", 42), "00042"},
      {Fmt("%05d", -42), "-0042"},
      {Fmt("%.3u", 7), "007"},
      {Fmt("%x", 255), "FF"},
      {Fmt("%X", 0xabcdefu), "ABCDEF"},
      {Fmt("%+d", 5), "+5"},
      {Fmt("% d", 5), " 5"},
      {Fmt("%+5d", 5), "   +5"},
      {Fmt("%#x", 16), "10"},
      {Fmt("%d", INT_MIN), "-2147483648"},
      {Fmt("%u", 4000000000u), "4000000000"},
      {Fmt("%u", 0u), "0"},
      {Fmt("%.0u", 0u), "0"},
      {Fmt("%hd", 3), "3"},
      {Fmt("%c%c", 'o', 'k'), "ok"},
      {Fmt("100%%"), "100%"},
      {Fmt("[%s]", "text"), "[text]"},
      {Fmt("[%s]", (const char*)NULL), "[]"},
      {Fmt("[%10.2s]", "abc"), "[abc]"}, // width and precision do not apply to texts
      {Fmt("%q|%d", 3), "|3"},           // unknown letter: nothing, no argument taken
      {Fmt("%_q|%d", 3), "|3"},
      {Fmt("abc%"), "abc"},
      {Fmt("abc%5.2l"), "abc"},
      {Fmt("%lu", 4294967295ul), "4294967295"},
      {Fmt("%lld", LLONG_MIN), "-9223372036854775808"},
      {Fmt("%llX", 0xFEDCBA9876543210ull), "FEDCBA9876543210"},
  };
  for (const Case& c : Cases) {
    EXPECT_EQ(c.Got, c.Want);
  }
}

TEST(PrintfFormat, PointerAndLongTakeTheirFullWidth) {
  // %p prints 2*sizeof(void*) hex digits with leading zeros; with 8-byte pointers 0x1234 becomes
  // twelve zeros and 1234.
  EXPECT_EQ(Fmt("%p", (void*)0x1234), std::string(2 * sizeof(void*) - 4, '0') + "1234");
  EXPECT_EQ(Fmt("%20p|", (void*)0x1), std::string(2 * sizeof(void*) - 1, '0') + "1|");
  // A long is as wide as the platform makes it; the argument after it must
  // still be read from the right place.
  long Big = (long)(sizeof(long) == 8 ? 0x123456789L : 0x12345678L);
  // If %lX took the wrong number of bytes for the long, %d would read something other than 7.
  EXPECT_EQ(Fmt("%lX %d", Big, 7), sizeof(long) == 8 ? "123456789 7" : "12345678 7");
  EXPECT_EQ(Fmt("%ld", -1L), "-1");
}

TEST(PrintfFormat, HugeFieldsAreCapped) {
  char buf[8];
  // The width does not fit in an int; the count comes back as PRINTF_MAX_FIELD, and the 8-byte
  // buffer keeps 7 padding spaces and the NUL.
  int n = PRINTF_snprintf(buf, sizeof(buf), "%99999999999d", 1);
  EXPECT_EQ(n, PRINTF_MAX_FIELD);
  EXPECT_EQ(std::string(buf), std::string(7, ' '));
}

TEST(PrintfBuffer, CutTextIsTerminatedAndCounted) {
  char buf[8];
  EXPECT_EQ(PRINTF_snprintf(buf, sizeof(buf), "%s", "abcdefghijklmnopqrst"), 20);
  EXPECT_EQ(std::string(buf), "abcdefg");
}

TEST(PrintfBuffer, SmallBuffersHoldWhatFitsAndNothingMore) {
  const char* Want[] = {"", "", "a", "ab"};
  // The output abc12 is 5 characters; a buffer of size n keeps n-1 of them and a NUL, size 0
  // writes nothing, and no byte at or past Size changes.
  for (int Size = 0; Size <= 3; Size++) {
    char buf[8];
    memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(PRINTF_snprintf(buf, Size, "abc%d", 12), 5) << Size;
    if (Size == 0) {
      EXPECT_EQ(buf[0], 'Z'); // nothing written, not even a NUL
    } else {
      EXPECT_STREQ(buf, Want[Size]) << Size;
    }
    for (int i = Size; i < (int)sizeof(buf); i++) {
      EXPECT_EQ(buf[i], 'Z') << "byte " << i << " of a " << Size << "-byte buffer";
    }
  }
  EXPECT_EQ(PRINTF_snprintf(NULL, 0, "%s", "counted"), 7);
}

// The flush callback finds this object through pContext, saves the Cnt buffered characters in
// Flushes and sets Cnt back to 0.
struct Recorder {
  PRINTF_STREAM Stream;
  std::vector<std::string> Flushes;
  std::vector<char> Storage;

  // Storage keeps at least one byte so data() is usable; sizes of 0 or less give the stream a NULL
  // buffer.
  explicit Recorder(int Size) : Storage(Size > 0 ? Size : 1, 'Z') {
    Stream.pContext = this;
    Stream.Buffer = {Size > 0 ? Storage.data() : nullptr, Size, 0};
    Stream.pfFlush = [](PRINTF_STREAM* s) {
      Recorder* r = (Recorder*)s->pContext;
      r->Flushes.emplace_back(s->Buffer.pBuffer, s->Buffer.Cnt);
      s->Buffer.Cnt = 0;
    };
  }
  int Print(const char* format, ...) {
    va_list Args;
    va_start(Args, format);
    int n = PRINTF_VPrintStream(&Stream, format, Args);
    va_end(Args);
    return n;
  }
};

TEST(PrintfStream, FourByteBufferFlushesEveryThreeCharacters) {
  Recorder r(4);
  EXPECT_EQ(r.Print("%s", "abcdefg"), 7);
  // Size 4 holds three characters and a NUL, so seven characters leave as 3, 3 and a final flush
  // of 1.
  EXPECT_EQ(r.Flushes, (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(r.Stream.Buffer.Cnt, 0);
}

TEST(PrintfStream, SmallBuffers) {
  struct {
    int Size;
    std::vector<std::string> Want;
  } Cases[] = {
      // Without room beyond the NUL a stream cannot pass characters on; they
      // are counted and nothing is written.
      {0, {}},
      {1, {}},
      {2, {"a", "b", "c", "1"}},
      {3, {"ab", "c1"}},
  };
  for (auto& c : Cases) {
    Recorder r(c.Size);
    EXPECT_EQ(r.Print("abc%d", 1), 4) << c.Size;
    EXPECT_EQ(r.Flushes, c.Want) << c.Size;
  }
}

TEST(PrintfStream, AFullBufferIsFlushedBeforeTheFirstCharacter) {
  Recorder r(4);
  memcpy(r.Storage.data(), "xyz", 3);
  // Cnt is Size minus one, so no room is left and the old text is flushed before the first new
  // character.
  r.Stream.Buffer.Cnt = 3; // left full by an earlier writer
  EXPECT_EQ(r.Print("a"), 1);
  EXPECT_EQ(r.Flushes, (std::vector<std::string>{"xyz", "a"}));
}

TEST(PrintfStream, ACallbackThatKeepsTheTextLeavesItInTheBuffer) {
  Recorder r(16);
  // This callback leaves Cnt unchanged, so the second print appends to the first and Storage stays
  // NUL-terminated.
  r.Stream.pfFlush = [](PRINTF_STREAM*) {};
  EXPECT_EQ(r.Print("%d", 12), 2);
  EXPECT_EQ(r.Print("%s", "ab"), 2);
  EXPECT_EQ(r.Stream.Buffer.Cnt, 4);
  EXPECT_STREQ(r.Storage.data(), "12ab");
}

TEST(PrintfHooks, AHookServesItsLetter) {
  static PRINTF_FORMAT_HOOK Hook;
  PRINTF_AddFormatHook(
      &Hook,
      [](PRINTF_BUFFER* b, PRINTF_STREAM* s, const PRINTF_API* api, va_list* args, unsigned flags,
         int width, int precision) {
        api->pfPrintUnsigned(b, s, (unsigned)va_arg(*args, int) * 2u, 10, flags, width, precision);
      },
      'Q');
  // 21 doubles to 42, and %4Q pads 2 to four places; %d then reads 9, so each hook call took
  // exactly one argument.
  EXPECT_EQ(Fmt("%_Q %4Q|%d", 21, 1, 9), "42    2|9");
}

} // namespace
