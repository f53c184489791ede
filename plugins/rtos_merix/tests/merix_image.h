// Builds synthetic Merix kernels in a TargetMemory: OS_Global, task control
// blocks, names, stacks with the fill pattern and saved contexts. The layout
// here is written from the kernel's side (the structures the kernel would
// define), independently of the plug-in's tables.
#pragma once

#include "test_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace merix_test {

enum class Frame { None, Basic, Fpu };

struct TaskSpec {
  std::string Name = "Task";
  uint8_t State = 0x01; // Suspended
  uint8_t Prio = 100;
  uint32_t StackSize = 1024;
  uint32_t StackUsed = 256; // Top bytes not holding the fill pattern
  Frame Saved = Frame::Basic;
  bool StackAligned = false; // xPSR bit 9 in the saved frame
  uint32_t PC = 0x08001000;
  bool NoName = false; // Name pointer 0
  uint32_t NameAt = 0; // Where the name lies; 0: a place of the image's choosing
};

struct Task {
  uint32_t Tcb;
  uint32_t NameAddr;
  uint32_t StackBase;
  uint32_t SavedSP;
  TaskSpec Spec;
};

class MerixImage {
public:
  static constexpr uint32_t kOSGlobal = 0x20000000;
  static constexpr uint32_t kOSSwitch = 0x08000400;
  static constexpr uint32_t kOSSwitchEnd = 0x08000440;
  static constexpr uint32_t kLR = 0x08000B37;

  // Control-block offsets as the kernel defines them.
  static constexpr uint32_t kTcbNext = 0, kTcbSP = 4, kTcbState = 16, kTcbPrio = 20, kTcbName = 40,
                            kTcbStackSize = 44, kTcbStackBase = 48, kTcbSize = 52;

  explicit MerixImage(TargetMemory& m) : _m(m) { _m.Map(kOSGlobal, 16, 0); }

  // Adds a task at the end of the list and returns its control block address.
  uint32_t Add(const TaskSpec& s) {
    uint32_t i = uint32_t(Tasks.size());
    Task t;
    t.Spec = s;
    t.Tcb = 0x20000100 + i * 0x40;
    t.NameAddr = s.NoName ? 0 : s.NameAt != 0 ? s.NameAt : 0x20040000 + i * 0x200;
    t.StackBase = 0x20200000 + i * 0x1000;
    t.SavedSP = t.StackBase + s.StackSize - s.StackUsed;
    _m.Map(t.Tcb, kTcbSize, 0x77);
    _m.WriteU32(t.Tcb + kTcbSP, t.SavedSP);
    _m.WriteU8(t.Tcb + kTcbState, s.State);
    _m.WriteU8(t.Tcb + kTcbPrio, s.Prio);
    _m.WriteU32(t.Tcb + kTcbName, t.NameAddr);
    _m.WriteU32(t.Tcb + kTcbStackSize, s.StackSize);
    _m.WriteU32(t.Tcb + kTcbStackBase, t.StackBase);
    if (!s.NoName) {
      _m.Map(t.NameAddr, uint32_t(s.Name.size()) + 64, 0x2E); // Other data follows a name
      _m.WriteString(t.NameAddr, s.Name);
    }
    _m.Map(t.StackBase, s.StackSize, 0xCD);
    _m.Map(t.SavedSP, s.StackUsed, 0x11);
    if (s.Saved != Frame::None) {
      WriteFrame(t, i);
    }
    _m.WriteU32(t.Tcb + kTcbNext, 0);
    if (Tasks.empty()) {
      _m.WriteU32(kOSGlobal + 12, t.Tcb);
    } else {
      _m.WriteU32(Tasks.back().Tcb + kTcbNext, t.Tcb);
    }
    Tasks.push_back(t);
    return t.Tcb;
  }

  void SetCurrent(uint32_t Tcb) { _m.WriteU32(kOSGlobal + 8, Tcb); }

  // Saved context words that need no special value: unique per task and offset.
  static uint32_t FillerWord(uint32_t TaskIndex, uint32_t Off) {
    return 0xA0000000u | (TaskIndex << 16) | Off;
  }

  std::vector<Task> Tasks;

private:
  // Context as the kernel saves it: R4-R11 and EXC_RETURN pushed by the
  // switch handler below the frame the core stacked (S16-S31 between them
  // when the task used the FPU).
  void WriteFrame(const Task& t, uint32_t i) {
    bool Fpu = t.Spec.Saved == Frame::Fpu;
    uint32_t Size = Fpu ? 208 : 72;
    for (uint32_t Off = 0; Off < Size; Off += 4) {
      _m.WriteU32(t.SavedSP + Off, FillerWord(i, Off));
    }
    _m.WriteU32(t.SavedSP + 36, Fpu ? 0xFFFFFFEDu : 0xFFFFFFFDu);
    uint32_t HwFrame = Fpu ? 104 : 40; // R0 R1 R2 R3 R12 LR PC xPSR
    _m.WriteU32(t.SavedSP + HwFrame + 20, kLR);
    _m.WriteU32(t.SavedSP + HwFrame + 24, t.Spec.PC);
    _m.WriteU32(t.SavedSP + HwFrame + 28, 0x01000000u | (t.Spec.StackAligned ? 0x200u : 0u));
  }

  TargetMemory& _m;
};

} // namespace merix_test
