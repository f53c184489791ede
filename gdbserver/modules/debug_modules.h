// The debug modules a target device creates on every connection, in one
// include:
//   RegisterModule::create(device, apId, coreId, probeCapable, trustZone)
//   HwWatchPtModule::create(apId, coreId), then reset_hw_wtchpt_module()
//   new QuorraBreakpointModule(apId)
//   new QuorraMonitorModule(device, apId, vendorCheck), vendorCheck being
//     [device](uint32_t& id) { return device->getVendorId(id); }
// Each is owned by the device and deleted through its virtual destructor
// when the next connection replaces it.
#pragma once

#include "modules/breakpoint_module.h"
#include "modules/cortex_m_register_modules.h"
#include "modules/hw_watchpt_module.h"
#include "modules/monitor_module.h"
#include "modules/register_module.h"
