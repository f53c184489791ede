/*
 * The status thread: the windows' side of STATUS_Start, STATUS_Stop and
 * WinRDI_Config. The thread owns the QApplication when the host has none;
 * with no display the agent runs without windows.
 */
#ifndef RDIAGENT_GUI_RUNTIME_H
#define RDIAGENT_GUI_RUNTIME_H

/* 1 when the environment names a display, or a Qt platform that shows
 * something to a person. */
int GUI_HasDisplay(void);
/* Starts the status thread once; nothing without a display. */
void GUI_StatusStart(void);
/* Asks the window to end and joins the thread; nothing runs afterwards.
 * An unload waits as long as the thread runs: past GUI_StopWarnMs it says
 * so on standard error and counts it in GUI_StopsPastBound (both for
 * tests in C++). */
void GUI_StatusStop(void);
/* From the host's calls into the library: waits while the status thread
 * still holds the library, so that the host's own reference is the last. */
void GUI_SettleLoad(void);
/* Waits while the status thread is coming up; 1 when the window is up,
 * 0 when the agent runs without windows. Not from a library constructor. */
int GUI_WaitForWindow(void);
/* 1 while the status window exists. */
int GUI_IsRunning(void);
/* The sheet on the windows' thread while the caller waits; without
 * windows it returns as after Cancel. Returns 1. */
int GUI_Config(int OpenProbe);
/* On the status thread of the agent's own application, after Qt may have
 * made data of its own (a sheet, a box): stops the thread at the process's
 * exit before that data goes. Nothing elsewhere. */
void GUI_ArmExitStop(void);

#ifdef __cplusplus
#include <atomic>
extern int GUI_StopWarnMs;
extern std::atomic<int> GUI_StopsPastBound;
#endif

#endif
