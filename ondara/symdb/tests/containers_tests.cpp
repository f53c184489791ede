#include <gtest/gtest.h>
#include "symdb/containers.h"
TEST(ElfHash, Placeholder) {}
