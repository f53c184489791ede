// rdi_host --report: what a host of this program's name is told about the
// agent, and how break-, watch- and APC points behave for it.
#pragma once

#include <vector>

#include "agent.h"
#include "elf_image.h"

struct RDIHOST_SESSION {
  const AGENT_PROC_VECTOR* pAgent; // the agent's vector
  const AGENT_PROC_VECTOR* pArm;   // the ARM module's (the agent's when it has none)
  RDI_ModuleHandle hAgent;
  RDI_ModuleHandle hArm;
  U32 aCaps[2];                     // WinRDI_Info(0x1001)
  int ConfigResult;                 // WinRDI_Config
  std::vector<MODULE_DESC> aModule; // RDIInfo_Modules
  std::vector<MODULE_DESC> aSub;    // RDIInfo_SubModules of the ARM module
  const sim::ElfImage* pImage;
};

// Prints the report on stdout, one fact a line; 0, or 4 when a call that
// must work failed (the call and its result on stderr).
int RDIHOST_Report(const RDIHOST_SESSION& s);
