// The APC module's watchpoint unit across connections: the probe keeps its
// watchpoints and their handles while the agent reconnects, so unit 0 set
// through the shadow registers in one connection is still the one its
// enable bit clears in the next, and the host's own watchpoint stays.
#include "agent_fixture.h"

namespace rdiagent_test {
namespace {

int WriteShadow(U32 Num, U32 Value) {
  APC_CODE_SEQUENCE r;
  memset(&r, 0, sizeof(r));
  r.Kind = 4;
  r.WriteFlag = 1;
  r.pWriteValue = &Value;
  r.pRegNum = &Num;
  const AGENT_PROC_VECTOR* v = APC_GetVector();
  return v->pfInfo(AGENT_HANDLE_APC, RDIInfo_CodeSequence_FirstInfo + 1, (U32*)(void*)&r, nullptr);
}

class ApcTest : public AgentTest {};

TEST_F(ApcTest, UnitSetInOneConnectionIsClearedInTheNext) {
  open();
  const U32 aUnit[6] = {0x00200000, 0, 0, 0xFFFFFFFFu, 0x10D, 0xF0};
  for (U32 i = 0; i < 6; i++)
    ASSERT_EQ(WriteShadow(8 + i, aUnit[i]), 0);
  ASSERT_EQ(probe::TROVIKARM_GetNumWPs(), 1);
  TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);

  ASSERT_EQ(openAgent(), 0);
  ASSERT_EQ(openArm(), 0);
  RDI_PointHandle h = 0;
  ASSERT_EQ(TROVIK_SetWatchProc(AGENT_HANDLE_ARM, 0x00200004, RDIPoint_EQ, 32, 0, nullptr, &h), 0);
  ASSERT_EQ(probe::TROVIKARM_GetNumWPs(), 2);
  ASSERT_EQ(WriteShadow(12, 0x0D), 0);
  ASSERT_EQ(probe::TROVIKARM_GetNumWPs(), 1);
  U32 aInfo[7] = {};
  ASSERT_EQ(probe::TROVIKARM_GetWPInfoEx(0, aInfo), 0);
  EXPECT_EQ(aInfo[0], (U32)h);
  EXPECT_EQ(aInfo[1], 0x00200004u);
  EXPECT_EQ(TROVIK_ClearWatchProc(AGENT_HANDLE_ARM, h), 0);
}

} // namespace
} // namespace rdiagent_test
