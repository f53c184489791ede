/*
 * The window program's process, as the channel thread starts, ends and
 * reaps it. No Qt, no state of the client's.
 */
#ifndef RDIAGENT_CHILD_PROCESS_H
#define RDIAGENT_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>

/* Finds the C library's clone; on the host's thread, before the channel
 * thread may start a child (that thread may not take the loader's lock). */
void CHILD_FindClone(void);
/* Starts Program with ChildEnd as its descriptor 3: its pid, with its
 * pidfd (-1 where the kernel gives none) and its start time; 0 and the
 * error where it could not be started (a child that ended before its exec
 * is reaped). */
pid_t CHILD_Spawn(const std::string& Program, int ChildEnd, int* pPidFd,
                  unsigned long long* pStartTime, int* pError);
/* Ends the child through its pidfd and reaps it within a bound (by its
 * pid where the kernel or a filter refuses waits on a pidfd); closes the
 * pidfd. */
void CHILD_End(int PidFd, pid_t Pid, unsigned long long StartTime);
/* Reaps a child without a pidfd while its pid still has its start time. */
void CHILD_ReapWithoutPidFd(pid_t Pid, unsigned long long StartTime);

#endif
