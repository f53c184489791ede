// The script functions handed out by TROVIK_GetpFunc (61-65, 71). Each is
// registered with a GetpFuncProvider at namespace scope, for instance
//   sim::trovik::GetpFuncProvider kCompile(61, reinterpret_cast<void*>(&_Compile));
// Until then TROVIK_GetpFunc answers NULL for them, like a library without
// scripting.
#include "trovik_sim.h"
