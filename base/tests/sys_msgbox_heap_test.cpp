/*
 * Tests the message-box and heap wrappers. BoxRecorder installs a hook that records each box and
 * returns a scripted answer, so allocation failures and debug-heap reports can be checked as text.
 * In debug mode each block has a SYS_MEM_BLOCK header just before the returned pointer and guard
 * bytes just after the data, and the tests inspect both directly. SysMemDebug turns debug mode on
 * for one test and off afterwards.
 */
#include "sys/sys.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

// The out-of-memory test asks for more than any heap has; under a sanitizer
// that must come back as NULL rather than end the process.
extern "C" const char* __asan_default_options() {
  // A sanitizer runtime calls these functions at start-up to read its default options.
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

// The texts are copied into strings, so the record does not depend on the caller's buffers after
// the hook returns.
struct Box {
  std::string text, caption;
  U32 style;
};

// Records every box and answers with a scripted value.
struct BoxRecorder {
  std::vector<Box> boxes;
  int answer = SYS_IDOK;
  SYS_MSGBOX_HOOK previous;
  // The constructor saves the previous hook, and the destructor reinstalls it, so nested or
  // sequential recorders do not leak into later tests.
  BoxRecorder() { previous = SYS_MessageBoxSetHook(&BoxRecorder::Hook, this); }
  ~BoxRecorder() { SYS_MessageBoxSetHook(previous, NULL); }
  static int Hook(void* ctx, const char* text, const char* caption, U32 style) {
    BoxRecorder* self = static_cast<BoxRecorder*>(ctx);
    self->boxes.push_back({text, caption, style});
    return self->answer;
  }
};

// With no hook set, a box prints "caption: text" and a newline to stderr and answers IDOK.
TEST(SysMessageBox, WithoutHookWritesCaptionAndTextToStderr) {
  ::testing::internal::CaptureStderr();
  int answer = SYS_MessageBox(NULL, "DLL function X(...) not found !", "Trovik Error",
                              SYS_MB_TOPMOST | SYS_MB_ICONWARNING);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Trovik Error: DLL function X(...) not found !\n");
  EXPECT_EQ(answer, SYS_IDOK);
}

// The answer follows the chosen default button. DEFBUTTON2 on OK/Cancel gives Cancel, and on
// Abort/Retry/Ignore gives Retry. Without a DEFBUTTON flag the first button wins.
TEST(SysMessageBox, DefaultAnswerIsTheDefaultButton) {
  struct Case {
    U32 style;
    int answer;
  };
  const Case cases[] = {
      {SYS_MB_OK, SYS_IDOK},
      {SYS_MB_OKCANCEL | SYS_MB_DEFBUTTON2, SYS_IDCANCEL},
      {SYS_MB_YESNO | SYS_MB_ICONQUESTION, SYS_IDYES},
      {SYS_MB_YESNO | SYS_MB_DEFBUTTON2, SYS_IDNO},
      {SYS_MB_YESNOCANCEL | SYS_MB_DEFBUTTON3, SYS_IDCANCEL},
      {SYS_MB_ABORTRETRYIGNORE | SYS_MB_DEFBUTTON2, SYS_IDRETRY},
      {SYS_MB_RETRYCANCEL, SYS_IDRETRY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SYS_MessageBoxGetDefaultAnswer(c.style), c.answer) << std::hex << c.style;
  }
}

TEST(SysMessageBox, HookCapturesTextsAndScriptsAnswers) {
  BoxRecorder rec;
  rec.answer = SYS_IDNO;
  EXPECT_EQ(SYS_MessageBox(NULL, "Save?", "Ondara", SYS_MB_YESNO), SYS_IDNO);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].text, "Save?");
  EXPECT_EQ(rec.boxes[0].caption, "Ondara");
  EXPECT_EQ(rec.boxes[0].style, SYS_MB_YESNO);
}

TEST(SysMem, FreeOfNullDoesNothingAndPlainBlocksWork) {
  SYS_MEM_Free(NULL);
  char* p = (char*)SYS_MEM_AllocEx(16, "Test block");
  ASSERT_NE(p, nullptr);
  memset(p, 1, 16);
  // Growing from 16 to 4096 bytes must keep the first 16 bytes. p[15] checks the last of them.
  p = (char*)SYS_MEM_Realloc(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[15], 1);
  SYS_MEM_Free(p);
}

// A zeroed block reads as zeros in both heap modes, also where a block of
// the same size freed just before held other bytes; the debug heap keeps
// its guard behind it.
TEST(SysMem, ZeroedBlocksReadAsZeros) {
  for (int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    SYS_MEM_SetDebugMode(debug);
    for (size_t n : {(size_t)1, (size_t)100, (size_t)1 << 20}) {
      U8* dirty = (U8*)SYS_MEM_AllocEx(n, "Dirty");
      ASSERT_NE(dirty, nullptr);
      // Freeing a block of the same size full of 0x5A just before makes a reused block show stale
      // bytes unless the zeroed allocation clears it.
      memset(dirty, 0x5A, n);
      SYS_MEM_Free(dirty);
      U8* p = (U8*)SYS_MEM_AllocZeroedEx(n, "Zeroed");
      ASSERT_NE(p, nullptr);
      size_t nonzero = 0;
      for (size_t i = 0; i < n; i++) nonzero += p[i] != 0;
      EXPECT_EQ(nonzero, 0u) << n;
      if (debug) {
        // The first guard byte sits at p[n], right after the n requested bytes.
        EXPECT_EQ(((U8*)p)[n], SYS_MEM_GUARD_BYTE);
        EXPECT_STREQ(((SYS_MEM_BLOCK*)p - 1)->sDescription, "Zeroed");
      }
      SYS_MEM_Free(p);
    }
    // Debug mode is reset so the next pass and later tests start on the plain heap.
    SYS_MEM_SetDebugMode(0);
  }
}

TEST(SysMem, OutOfMemoryShowsTheSizeAndGivesNull) {
  BoxRecorder rec;
  // 1 << 50 bytes prints as 0x4000000000000. Both the plain and the zeroed allocation must report
  // it and return NULL.
  const size_t huge = (size_t)1 << 50;
  EXPECT_EQ(SYS_MEM_AllocEx(huge, "Huge"), nullptr);
  EXPECT_EQ(SYS_MEM_AllocZeroedEx(huge, "Huge"), nullptr);
  ASSERT_EQ(rec.boxes.size(), 2u);
  EXPECT_EQ(rec.boxes[1].text, "Failed to allocate 0x4000000000000 bytes of memory!");
  EXPECT_EQ(rec.boxes[0].text, "Failed to allocate 0x4000000000000 bytes of memory!");
  EXPECT_EQ(rec.boxes[0].caption, "Error");
  EXPECT_EQ(rec.boxes[0].style, SYS_MB_TOPMOST | SYS_MB_TASKMODAL | SYS_MB_ICONERROR);
}

class SysMemDebug : public ::testing::Test {
protected:
  void SetUp() override { SYS_MEM_SetDebugMode(1); }
  void TearDown() override { SYS_MEM_SetDebugMode(0); }
};

// The guard starts at p[10]. Damaging it alone reports 1 byte. After p[10] is restored, damaging
// p[14] reports 5, counting bytes 10 through 14 up to the farthest damaged one. A free that finds
// damage reports it and keeps the block, so the repaired block can be freed again without a new
// box.
TEST_F(SysMemDebug, OneByteOverrunIsReportedAndTheBlockKept) {
  BoxRecorder rec;
  U8* p = (U8*)SYS_MEM_AllocEx(10, "Overrun");
  ASSERT_NE(p, nullptr);
  SYS_MEM_BLOCK* header = (SYS_MEM_BLOCK*)p - 1;
  EXPECT_EQ(header->NumBytes, 10u);
  EXPECT_EQ(header->Signature, SYS_MEM_SIGNATURE);
  EXPECT_STREQ(header->sDescription, "Overrun");
  p[10] = 0; // one byte past the end
  SYS_MEM_Free(p);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].text, "Buffer overflow in memory block. 1 bytes overflowed.");
  EXPECT_EQ(rec.boxes[0].caption, " Debug Error");
  EXPECT_EQ(rec.boxes[0].style, SYS_MB_TOPMOST | SYS_MB_TASKMODAL | SYS_MB_ICONWARNING);
  // The block is still allocated and intact apart from the guard.
  EXPECT_EQ(header->Signature, SYS_MEM_SIGNATURE);
  p[10] = SYS_MEM_GUARD_BYTE;
  EXPECT_EQ(_SYS_MEM_CheckBlock(header), 0);
  p[14] = 0;
  EXPECT_EQ(_SYS_MEM_CheckBlock(header), -1);
  EXPECT_EQ(rec.boxes.back().text, "Buffer overflow in memory block. 5 bytes overflowed.");
  p[14] = SYS_MEM_GUARD_BYTE;
  SYS_MEM_Free(p);
  EXPECT_EQ(rec.boxes.size(), 2u);
  // Checking a NULL block passes with 0.
  EXPECT_EQ(_SYS_MEM_CheckBlock(NULL), 0);
}

// A zeroed signature makes the free report and keep the block. Restoring it lets the second free
// succeed silently.
TEST_F(SysMemDebug, DamagedHeaderIsReportedBySignature) {
  BoxRecorder rec;
  U8* p = (U8*)SYS_MEM_Alloc(8);
  SYS_MEM_BLOCK* header = (SYS_MEM_BLOCK*)p - 1;
  header->Signature = 0;
  SYS_MEM_Free(p);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].text, "Wrong alloc signature in memory block !");
  header->Signature = SYS_MEM_SIGNATURE;
  SYS_MEM_Free(p);
  EXPECT_EQ(rec.boxes.size(), 1u);
}

TEST_F(SysMemDebug, ReallocKeepsContentAndDescription) {
  BoxRecorder rec;
  char* p = (char*)SYS_MEM_AllocEx(4, "Growing");
  memcpy(p, "abcd", 4);
  p = (char*)SYS_MEM_Realloc(p, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "abcd", 4), 0);
  EXPECT_STREQ(((SYS_MEM_BLOCK*)p - 1)->sDescription, "Growing");
  // A failed grow to 1 << 40 bytes (0x10000000000) returns NULL and reports it, leaving the old
  // block valid.
  EXPECT_EQ(SYS_MEM_Realloc(p, (size_t)1 << 40), nullptr);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].text, "Failed to reallocate 0x10000000000 bytes of memory!");
  SYS_MEM_Free(p); // the old block is still the caller's
  EXPECT_EQ(rec.boxes.size(), 1u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(SysMemDebug, FreedBytesReadAsFillPattern) {
  // Reads a freed block on purpose, which builds with a sanitizer forbid.
  U8* p = (U8*)SYS_MEM_Alloc(64);
  memset(p, 0x11, 64);
  SYS_MEM_Free(p);
  volatile U8* v = p;
  int same = 0;
  // The first 16 bytes are skipped, and more than 32 of the remaining 48 must hold the guard fill.
  for (int i = 16; i < 64; i++) {
    same += v[i] == SYS_MEM_GUARD_BYTE;
  }
  EXPECT_GT(same, 32); // the allocator may reuse a few bytes for its own links
}
#endif

} // namespace
