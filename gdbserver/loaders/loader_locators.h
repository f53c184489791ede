// Where the programming tool and its loader files are: the tool's directory
// holds its executable, one internal flash loader per device id in
// "FlashLoader", and the external loaders in "ExternalLoader".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class LoaderFile;

// File name of the programming tool's executable on this platform.
extern const char kProgrammerExecutableName[];

// The default tool directory, relative to the working directory.
std::string getDefaultProgrammerDir();

// Stores `candidate` in `programmerDir` and answers true when it is a
// directory; otherwise leaves the setting alone and answers false.
bool checkProgrammerDir(std::string& programmerDir, const std::string& candidate);

// The tool's executable in `directory`.
std::string getProgrammerExecutable(const std::string& directory);

// "0x" + the id in lower-case hexadecimal without leading zeros + ".kovlo".
std::string flashLoaderFileName(uint32_t deviceId);

// Loads the internal flash loader of a device id from the tool's
// "FlashLoader" directory.
bool loadFlashLoader(const std::string& directory, uint32_t deviceId, LoaderFile& loader);

// The first regular file of: `name` in the tool's "ExternalLoader"
// directory, `name` itself; "" when neither is one. A bare file name thus
// finds the tool's own loaders, and a path is taken as it is.
std::string findExternalLoader(const std::string& directory, const std::string& name);

// Why findExternalLoader finds no file for `name`, for a message: "no such
// file", "a directory", "a FIFO" or "not a regular file".
std::string whyNoExternalLoader(const std::string& directory, const std::string& name);

// Loads what findExternalLoader finds.
bool loadExternalLoader(const std::string& directory, const std::string& name, LoaderFile& loader);

// Offers every regular file of the tool's "ExternalLoader" directory that
// loads as a LoaderFile to `visit`, which answers false to stop. Every other
// entry goes to `leftOut`, when given, with the reason. False when that
// directory does not exist or `visit` stopped the walk.
bool forEachExternalLoader(
    const std::string& directory, const std::function<bool(LoaderFile&)>& visit,
    const std::function<void(const std::string& path, const std::string& reason)>& leftOut = {});
