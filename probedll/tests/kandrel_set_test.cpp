// A tool links the thunks of its own exports only.
#include "probedll.h"

#include <gtest/gtest.h>

TEST(ProbeDllToolSet, KandrelBindsItsFiveExports) {
  EXPECT_EQ(PROBEDLL_NUM_KANDREL, 5);
  EXPECT_EQ(PROBEDLL_NUM_ONDARA + PROBEDLL_NUM_RDI + PROBEDLL_NUM_XVC + PROBEDLL_NUM_KANDREL +
                PROBEDLL_NUM_WEBSERVER,
            132); // exports used by several tools count once per tool
  void* thunks[] = {(void*)&TROVIK_Close, (void*)&TROVIK_GetpFunc, (void*)&TROVIK_OpenEx,
                    (void*)&TROVIK_SetSpeed, (void*)&TROVIK_TIF_Select};
  for (void* p : thunks) {
    EXPECT_NE(p, nullptr);
  }
#ifdef PROBEDLL_HAS_TRYLOAD
  ADD_FAILURE() << "PROBEDLL_TryLoad belongs to Ondara only";
#endif
}
