// What the agent writes into the configuration tree of a flagged host, as
// the recording library (toolconf_rec.cpp) lists the calls, in order.
#pragma once

// WinRDI_Config: the target processor below the node "root".
inline const char* const kTargetProcessorEntries =
    "AddChild root TARGET_PROCESSORS\n"
    "Child root TARGET_PROCESSORS\n"
    "AddChild root/TARGET_PROCESSORS ARM79_0\n"
    "Child root/TARGET_PROCESSORS ARM79_0\n"
    "AddTagged root/TARGET_PROCESSORS/ARM79_0 MULTI-ICE_CONNECTION_NAME []\n"
    "Add root/TARGET_PROCESSORS/ARM79_0 MULTI-ICE_SERVER_LOCATION=localhost\n"
    "Add root/TARGET_PROCESSORS/ARM79_0 MULTI-ICE_DLL_SETTINGS=0\n"
    "AddTagged root/TARGET_PROCESSORS/ARM79_0 TRACEDLL_TRACECONTROLLISTITEM0 []\n"
    "Add root/TARGET_PROCESSORS/ARM79_0 MULTI-ICE_DRIVER0_NAME=ARM7\n"
    "Add root/TARGET_PROCESSORS/ARM79_0 MULTI-ICE_TAP0_POSITION=0\n";

// openagent: the two controller options on "root".
inline const char* const kControllerUpdates = "Update root RDIMSVR_CONTROLLER_USES_APC=TRUE\n"
                                              "Update root RDIMSVR_CONTROLLER_USES_SDM=TRUE\n";
