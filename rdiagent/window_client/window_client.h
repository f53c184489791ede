/*
 * The agent's side of its windows: the window process (TrovikRDIWindow,
 * beside the library) started at the load where a person can see it,
 * the channel to it, and the work its controls ask for. No Qt.
 */
#ifndef RDIAGENT_WINDOW_CLIENT_H
#define RDIAGENT_WINDOW_CLIENT_H

/* A host call waits at most this long (from the load) for the window
 * process to say its window is up; past it the agent goes on without
 * windows and ends the process. */
#define GUI_UP_BOUND_S 15
/* The window's calls the agent takes before it has answered them: past
 * this it reads nothing more from the window until an answer is sent. */
#define GUI_MAX_CALLS_IN_FLIGHT 16

/* 1 when the environment names a display, or a Qt platform that shows
 * something to a person. */
int GUI_HasDisplay(void);
/* Starts the window process once; nothing without a display. Returns at
 * once: the process comes up on its own. */
void GUI_StatusStart(void);
/* Ends the window process and the agent's threads for it; returns at
 * once, the process reaped. */
void GUI_StatusStop(void);
/* Waits while the window process is coming up; 1 when its window is up,
 * 0 when the agent runs without windows. */
int GUI_WaitForWindow(void);
/* 1 while the status window is up. */
int GUI_IsRunning(void);
/* The sheet in the window process while the caller waits; without a
 * window it returns as after Cancel. Returns 1. */
int GUI_Config(int OpenProbe);

#ifdef __cplusplus
#include <sys/types.h>

#include <string>
/* For tests: the window program to start instead of the one beside the
 * library (empty: that one). */
extern std::string GUI_WindowProgram;
/* For tests: start the window process as a kernel without pidfds would. */
extern bool GUI_SpawnWithoutPidFd;
/* The window process's id while it runs, else 0. */
pid_t GUI_WindowPid(void);
/* What the agent holds of the window's messages not yet done (calls and
 * actions), and of its own not yet sent that wait in order (boxes, sheets,
 * answers). */
size_t GUI_HeldFromWindow(void);
size_t GUI_HeldForWindow(void);
#endif

#endif
