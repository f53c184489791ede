/*
 * The agent's side of what the status window and the sheet ask for, without
 * Qt: the agent library runs it for its window process.
 */
#ifndef RDIAGENT_AGENT_FOR_WINDOWS_H
#define RDIAGENT_AGENT_FOR_WINDOWS_H

#include <string>
#include <vector>

#include "status_model.h"

/* A tick of the shown window: tries the probe lock, polls the probe's
 * voltage and speed every tenth tick and reads its points; false when
 * another thread held the probe. */
bool LINK_PollProbe(unsigned* pTickCount, std::vector<STATUS_BP_INFO>* paBP,
                    std::vector<STATUS_WP_INFO>* paWP);
/* The vector catch's controls; true when the probe took the catch as
 * asked, false when the state now tells what the probe holds. */
bool LINK_SetOverride(bool On);
bool LINK_SetVectorBoxes(U32 Mask);
/* The probe library's own configuration dialog. */
void LINK_ProbeShowConfig(void);
/* Around a sheet: the probe is opened for the probe library's own dialog
 * (OpenProbe) only when no session holds it; true when this opened it, to
 * be closed after the sheet unless a session began meanwhile. */
bool LINK_OpenProbeForSheet(int OpenProbe);
void LINK_CloseProbeAfterSheet(bool Opened);
/* The status log whole. */
std::string LINK_GetLog(void);
/* The sheet's store of the agent's own settings. */
class ConfigStore;
ConfigStore* LINK_AgentStore(void);

#endif
