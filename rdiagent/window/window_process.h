/*
 * The window process's program (TrovikRDIWindow): its main, for the
 * program and for tests that run it as their own child.
 */
#ifndef RDIAGENT_WINDOW_PROCESS_H
#define RDIAGENT_WINDOW_PROCESS_H

/* argv: --channel=FD --parent=PID. pfUp (may be NULL) runs once the status
 * window is made, before the agent is told it is up. Returns the exit code. */
int WINDOW_Main(int argc, char** argv, void (*pfUp)(void));

#endif
