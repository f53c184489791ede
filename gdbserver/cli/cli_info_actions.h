// The informational options of pravel-gdbserver: instead of serving, the
// server prints the connected probes (--debuggers), the GDB memory map of a
// device (--memory-map), the external loaders the programming tool offers
// (--ext-memory-loaders) or the licence notices of what it is built on
// (--licenses), and ends.
//
// Each prints its document on standard output; a failure is reported on
// standard error ("ERROR: " and the reason), so that what a script reads
// from standard output is the document and nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "cli_settings.h"

class LoaderFile;

// The four hooks, ready for cliInitConfigParams. Results: GDBSRV_INFO_DONE
// when the action printed what was asked; GDBSRV_E_FAIL when the probes
// could not be enumerated; GDBSRV_E_CONFIG for a memory map that cannot be
// made (device id past 32 bits, unreadable loader file) or a programming
// tool without an "ExternalLoader" directory.
CliActions cliDefaultActions();

// --debuggers: one line "Pravel:" + serial number per connected probe, in
// the driver's order; nothing when there is none (GDBSRV_INFO_DONE).
// Enumeration through the probe gate in USB or, with `shared`, in shared
// mode; the gate is left as it was found. A failed enumeration (no driver
// library, no permission, a driver error, a description record that cannot
// be read) is GDBSRV_E_FAIL: "no probe" must not be what a broken driver
// looks like.
int32_t cliListDebuggers(bool shared);

// The device id of the --memory-map text, read as hexadecimal: leading
// blanks and a "0x"/"0X" are skipped and reading stops at the first
// character that is not a hexadecimal digit; text without a digit gives 0.
// False when the digits do not fit in 32 bits.
bool cliParseDeviceId(const std::string& text, uint32_t& deviceId);

// --memory-map: the GDB memory-map XML of the device whose id the text
// holds, from the programming tool's loader files and the configured
// external loaders. A device id past 32 bits, and a loader file that is
// there but cannot be read (the device's flash loader, a configured external
// loader), are GDBSRV_E_CONFIG, reported without a map.
int32_t cliShowMemoryMap(const CliSettings& settings, const std::string& deviceIdText);

// --ext-memory-loaders: an <ext-memory-loaders> document with one element
// per file of the tool's "ExternalLoader" directory that reads as a loader.
// False (after the empty document) when that directory does not exist.
bool cliListExtMemoryLoaders(const std::string& programmerDir);
// One element of that list, its texts escaped; always true, so that the
// walk goes on.
bool cliPrintExtMemoryLoader(const LoaderFile& loader);

// --licenses: the header line, an empty line, then each licence text and a
// line end.
void cliShowLicenses();
// The licence texts and a line end after each, after one empty line.
void cliPrintLicenseTexts();

// Header line of the licence output.
extern const char kCliLicenseHeader[];
// Name line and notice of each component the server is built on (its own
// command-line parser, elfutils libelf), ended by a null entry. The
// notices' lines are indented by eight blanks.
extern const char* const cliLicenseTexts[];
