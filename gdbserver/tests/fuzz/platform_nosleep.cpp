// The server's platform layer for the fuzz targets, without its pauses: they
// give a real probe time to settle, the scripted device needs none, and they
// would make every run-control packet cost milliseconds.
#define sleepMs sleepMsOfThePlatform
#include "server/platform.cpp"
#undef sleepMs

namespace platform {

void sleepMs(int) {}

} // namespace platform
