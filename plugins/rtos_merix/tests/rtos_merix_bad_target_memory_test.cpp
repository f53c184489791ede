// Target memory the plug-in cannot trust: a kernel caught mid-update, a
// crashed one, or a wrong ELF file. Every case must end in a reported error
// (or a sound answer), never in a crash, a hang or host memory kept.
#include "fixture.h"

#include <functional>

namespace merix_test {
namespace {

// Three tasks, the first one running.
void BuildKernel(MerixImage& Img) {
  // Main is made the running task and keeps no saved frame, Worker takes the fixture's defaults,
  // and Blinky has an FPU frame and 300 used stack bytes, so the cases can aim at either frame
  // kind by task index.
  Img.SetCurrent(Img.Add({.Name = "Main", .Saved = Frame::None}));
  Img.Add({.Name = "Worker"});
  Img.Add({.Name = "Blinky", .StackUsed = 300, .Saved = Frame::Fpu});
}

// One way of spoiling a well-built image, with the return code and error fragment the walk must
// then give; Result is -1, -2 or kHostReadError below.
struct WalkCase {
  const char* sName;
  // Runs after BuildKernel and before UpdateThreads, so it can unmap or overwrite anything the
  // image wrote, or change the host's allocator or the plug-in's symbols.
  std::function<void(MerixImage&, TargetMemory&, TestHost&, const Plugin&)> Break;
  int Result;         // What RTOS_UpdateThreads returns
  const char* sError; // Part of the error text the host gets
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.sName;
}

class BadTargetMemoryWalk : public MerixTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(BadTargetMemoryWalk, FailsWithAnErrorAndNoThreads) {
  const WalkCase& c = GetParam();
  BuildKernel(Img);
  c.Break(Img, Host.Mem, Host, P);

  EXPECT_EQ(P.UpdateThreads(), c.Result);
  EXPECT_THAT(Host.AllErrors(), ::testing::HasSubstr(c.sError));
  // After any failed walk nothing from it survives: count, first id, display text and register
  // reads all act as if no walk had run.
  EXPECT_EQ(P.GetNumThreads(), 0u);
  EXPECT_EQ(P.GetThreadId(0), 0u);
  EXPECT_EQ(P.Display(Img.Tasks[0].Tcb), "");
  EXPECT_EQ(P.Reg(4, Img.Tasks[1].Tcb), "-1");
  // Bounded work: no endless walk, no stack-sized host allocation.
  EXPECT_LT(Host.Mem.NumReads, 20000u);
  // The 64 KiB cap catches an allocation sized from a corrupt stack size such as the 0xFFFFFFF0 in
  // stack_size_absurd.
  for (unsigned NumBytes : Host.AllocSizes) {
    EXPECT_LT(NumBytes, 64u * 1024u);
  }
  // Host memory handed out during the failed walk is given back at once.
  EXPECT_EQ(Host.LiveAllocs(), 0u);

  // The next halt with sound memory works again.
  Img.Tasks.clear();
  // -1 turns the injected allocation failure off, and OS_Global gets its address back because
  // os_global_not_in_elf set it to 0.
  Host.FailAllocNumber = -1;
  P.SetSymbol("OS_Global", MerixImage::kOSGlobal);
  // Remaps the 16 kernel-global bytes filled with zero, since some cases unmapped or overwrote
  // them; Add and SetCurrent then write one fresh task into them.
  Host.Mem.Map(MerixImage::kOSGlobal, 16, 0);
  uint32_t Tcb = Img.Add({.Name = "Again", .Saved = Frame::None});
  Img.SetCurrent(Tcb);
  // Success shows the failed walk left nothing behind that blocks the next one.
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  EXPECT_EQ(P.GetNumThreads(), 1u);
}

const WalkCase kWalkCases[] = {
    {"os_global_unreadable",
     [](MerixImage&, TargetMemory& m, TestHost&, const Plugin&) {
       // The very first read fails, before any task is visited.
       m.Unmap(MerixImage::kOSGlobal, 16);
     },
     -1, "RTOS_UpdateThreads(): Failed to read memory to determine active task\n"},
    {"os_global_not_in_elf",
     [](MerixImage&, TargetMemory& m, TestHost&, const Plugin& p) {
       // Address 0 stands for a symbol the ELF file lacks; memory is mapped at 0 so only the
       // address check, not a failed read, can stop the walk.
       p.SetSymbol("OS_Global", 0);
       m.Map(0, 64, 0x20); // A vector table at 0 must not pass for the kernel
     },
     -1, "OS_Global not found"},
    {"task_list_head_unreadable",
     [](MerixImage&, TargetMemory& m, TestHost&, const Plugin&) {
       // Only the last 4 of the 16 mapped bytes go, so the active-task read still succeeds and the
       // error names the task list.
       m.Unmap(MerixImage::kOSGlobal + 12, 4);
     },
     kHostReadError, "task list"},
    {"name_unreadable",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.Unmap(i.Tasks[1].NameAddr, 8);
     },
     -1, "RTOS_UpdateThreads(): Failed to read task name."},
    {"name_unreadable_after_first_chunk",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       // 40 readable non-NUL bytes span more than one chunk of at most 32 bytes, so a later chunk
       // fails and the part already read must be given back.
       m.Write(i.Tasks[1].NameAddr, std::string(40, 'x').data(), 40);
       m.Unmap(i.Tasks[1].NameAddr + 40, 300);
     },
     -1, "RTOS_UpdateThreads(): Failed to read task name."},
    {"name_without_nul_in_256_bytes",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       // 300 bytes without a NUL: the search must stop at its 256-byte limit and fail rather than
       // read on.
       m.Write(i.Tasks[2].NameAddr, std::string(300, 'x').data(), 300);
     },
     -1, "RTOS_UpdateThreads(): Failed to read task name."},
    {"name_at_end_of_address_space",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.Map(0xFFFFFFF0u, 16, 'e');
       m.Map(0, 16, 0); // Wrapping round would find a NUL here
       // Worker's name now starts 16 bytes below the top of the 32-bit space with no NUL before
       // the end; a read wrapping to address 0 would wrongly end the name there.
       m.WriteU32(i.Tasks[1].Tcb + MerixImage::kTcbName, 0xFFFFFFF0u);
     },
     -1, "RTOS_UpdateThreads(): Failed to read task name."},
    {"state_unreadable",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.Unmap(i.Tasks[1].Tcb + MerixImage::kTcbState, 1);
     },
     kHostReadError, "RTOS_UpdateThreads(): Failed to read task state"},
    {"priority_unreadable",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.Unmap(i.Tasks[0].Tcb + MerixImage::kTcbPrio, 1);
     },
     kHostReadError, "RTOS_UpdateThreads(): Error reading thread priority."},
    {"stack_size_unreadable",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.Unmap(i.Tasks[2].Tcb + MerixImage::kTcbStackSize, 4);
     },
     kHostReadError, "RTOS_UpdateThreads(): Failed to read task stack size"},
    {"stack_base_unreadable",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.Unmap(i.Tasks[2].Tcb + MerixImage::kTcbStackBase, 4);
     },
     kHostReadError, "RTOS_UpdateThreads(): Error reading thread stack bottom pointer."},
    {"stack_unreadable",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.Unmap(i.Tasks[1].StackBase, 16);
     },
     -1, "RTOS_UpdateThreads(): Error reading task stack."},
    {"stack_short_read_is_no_success",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       // Fill pattern readable for 300 bytes, then a hole.
       m.Unmap(i.Tasks[1].StackBase + 300, 100);
     },
     -1, "RTOS_UpdateThreads(): Error reading task stack."},
    {"stack_size_absurd",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       // Must be refused before anything of that size is read or allocated.
       m.WriteU32(i.Tasks[1].Tcb + MerixImage::kTcbStackSize, 0xFFFFFFF0u);
     },
     -1, "Invalid task stack"},
    {"stack_runs_past_address_space",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.Map(0xFFFFFF00u, 256, 0xCD);
       m.Map(0, 256, 0xCD);
       m.WriteU32(i.Tasks[1].Tcb + MerixImage::kTcbStackBase, 0xFFFFFF00u);
       // The stack would run from 0xFFFFFF00 for 0x200 bytes, wrapping to 0x100; both ends are
       // mapped, so only a range check, not a failed read, can stop it.
       m.WriteU32(i.Tasks[1].Tcb + MerixImage::kTcbStackSize, 0x200);
     },
     -1, "Invalid task stack"},
    {"next_unreadable",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       // The message names Worker's TCB, 0x20000140 as task_points_to_itself confirms, not the
       // address of the next field.
       m.Unmap(i.Tasks[1].Tcb + MerixImage::kTcbNext, 4);
     },
     kHostReadError, "RTOS_UpdateThreads(): Could not read 0x20000140"},
    {"next_points_to_nothing",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       // The walk follows the pointer into unmapped memory, and its first read there, the name,
       // fails.
       m.WriteU32(i.Tasks[2].Tcb + MerixImage::kTcbNext, 0x30000000u);
     },
     kHostReadError, "RTOS_UpdateThreads(): Failed to read task name."},
    {"list_loops_back_to_its_head",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.WriteU32(i.Tasks[2].Tcb + MerixImage::kTcbNext, i.Tasks[0].Tcb);
     },
     -1, "Task list loops back to 0x20000100"},
    {"task_points_to_itself",
     [](MerixImage& i, TargetMemory& m, TestHost&, const Plugin&) {
       m.WriteU32(i.Tasks[1].Tcb + MerixImage::kTcbNext, i.Tasks[1].Tcb);
     },
     -1, "Task list loops back to 0x20000140"},
    {"list_without_end",
     [](MerixImage& i, TargetMemory&, TestHost&, const Plugin&) {
       // 1100 more tasks make 1103, past the 1024-task cap; having no names or stacks keeps the
       // walk within the read bound checked above.
       for (int n = 0; n < 1100; n++) {
         i.Add({.Name = "", .StackSize = 0, .StackUsed = 0, .Saved = Frame::None, .NoName = true});
       }
     },
     -1, "Task list longer than 1024 tasks"},
    {"thread_list_allocation_fails",
     [](MerixImage&, TargetMemory&, TestHost& h, const Plugin&) { h.FailAllocNumber = 0; }, -2,
     "RTOS_UpdateThreads(): Failed to allocate"},
    {"name_allocation_fails",
     [](MerixImage&, TargetMemory&, TestHost& h, const Plugin&) { h.FailAllocNumber = 2; }, -2,
     "for task name"},
    {"list_growth_allocation_fails",
     [](MerixImage& i, TargetMemory&, TestHost& h, const Plugin&) {
       // Eight more make eleven tasks, one past the first list's ten entries, so the walk must
       // grow the list.
       for (int n = 0; n < 8; n++) {
         i.Add({.Name = "More", .Saved = Frame::None});
       }
       h.FailAllocNumber = 11; // List, ten names, then the bigger list
     },
     -2, "RTOS_UpdateThreads(): Failed to allocate"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadTargetMemoryWalk, ::testing::ValuesIn(kWalkCases),
                         [](const auto& Info) { return std::string(Info.param.sName); });

// The first allocation is the ten-entry thread list, and its error gives that byte count.
TEST_F(MerixTest, ThreadListAllocationFailureNamesItsSize) {
  BuildKernel(Img);
  Host.FailAllocNumber = 0;
  EXPECT_EQ(P.UpdateThreads(), -2);
  ASSERT_FALSE(Host.Errors.empty());
  EXPECT_EQ(Host.Errors[0], "RTOS_UpdateThreads(): Failed to allocate " +
                                std::to_string(10 * kThreadEntrySize) + " bytes for thread list\n");
}

// Frames that cannot be read: the walk succeeds, the register read sends the
// host to the live registers and reports why.
struct FrameCase {
  const char* sName;
  std::function<void(const Task&, TargetMemory&)> Break;
  const char* sError;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.sName;
}

// Walk cases spoil the image before the walk; these spoil it after a good walk, so only register
// reads can fail.
class BadTaskFrame : public MerixTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BadTaskFrame, GivesLiveRegistersAndNoStaleFrame) {
  const FrameCase& c = GetParam();
  BuildKernel(Img);
  const Task& Good = Img.Tasks[2];
  const Task& Bad = Img.Tasks[1];
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  std::string GoodR4 = P.Reg(4, Good.Tcb); // Fills the frame buffer first
  ASSERT_NE(GoodR4, "-1");
  // Breaking comes after the walk and after Good's frame is cached, so the walk itself stays
  // valid.
  c.Break(Bad, Host.Mem);

  // Two rounds: a failed frame read must not be kept, so the second round reads and fails again
  // instead of serving a stale frame.
  for (int Round = 0; Round < 2; Round++) {
    // R0, R4, SP, PC, xPSR, an S register and a D register: none may come from a failed frame.
    for (uint32_t Index : {0u, 4u, 13u, 15u, 16u, 40u, 56u}) {
      EXPECT_EQ(P.Reg(Index, Bad.Tcb), "-1") << Index;
    }
  }
  EXPECT_THAT(Host.AllErrors(), ::testing::HasSubstr(c.sError));
  EXPECT_EQ(P.Reg(4, Good.Tcb), GoodR4);
}

const FrameCase kFrameCases[] = {
    {"saved_sp_zero",
     [](const Task& t, TargetMemory& m) { m.WriteU32(t.Tcb + MerixImage::kTcbSP, 0); },
     "_ReadTaskStack(): Task-SP == NULL"},
    {"saved_sp_field_unreadable",
     [](const Task& t, TargetMemory& m) { m.Unmap(t.Tcb + MerixImage::kTcbSP, 4); },
     "_ReadTaskStack(): Failed to read stack frame"},
    {"frame_unreadable",
     [](const Task& t, TargetMemory& m) { m.WriteU32(t.Tcb + MerixImage::kTcbSP, 0x30000000u); },
     "_ReadTaskStack(): Failed to read task stack frame"},
    {"frame_partly_readable", [](const Task& t, TargetMemory& m) { m.Unmap(t.SavedSP + 48, 24); },
     "_ReadTaskStack(): Failed to read task stack frame"},
    {"fpu_frame_partly_readable",
     [](const Task& t, TargetMemory& m) {
       m.WriteU32(t.SavedSP + 36, 0xFFFFFFEDu); // Claims FPU context
       // 0xFFFFFFED claims an FPU frame, so the context reaches past the 72-byte basic frame; only
       // the part beyond offset 72 is unreadable.
       m.Unmap(t.SavedSP + 72, 512);
     },
     "_ReadTaskStack(): Failed to read task stack frame"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadTaskFrame, ::testing::ValuesIn(kFrameCases),
                         [](const auto& Info) { return std::string(Info.param.sName); });

TEST_F(MerixTest, CurrentTaskOffTheListLeavesNoTaskRunning) {
  // The kernel may be caught while the running task is off the list; the
  // other tasks are still shown and none is "Running".
  BuildKernel(Img);
  // 0x20007000 is no task's TCB: the walk still lists all three tasks and reports this id as
  // current, with no pseudo-thread.
  Img.SetCurrent(0x20007000);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  EXPECT_EQ(P.GetNumThreads(), 3u);
  EXPECT_EQ(P.GetCurrentThreadId(), 0x20007000u);
  // Main's state byte gives Suspended because Main is not current here.
  EXPECT_EQ(P.Display(Img.Tasks[0].Tcb),
            "Main: State: Suspended, Prio: 100, Stack usage: 256/1024");
}

} // namespace
} // namespace merix_test
