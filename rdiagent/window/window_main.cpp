/*
 * TrovikRDIWindow: started by the agent library, never by hand.
 */
#include "window_process.h"

int main(int argc, char** argv) { return WINDOW_Main(argc, argv, nullptr); }
