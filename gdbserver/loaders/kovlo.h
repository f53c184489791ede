// External-loader files kept in memory so that their code can be placed in
// target RAM and run there, and the descriptor of one configured external
// loader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LoaderElf;

// One loadable (PT_LOAD) segment of a Kovlo.
class KovloSegment {
public:
  KovloSegment(uint64_t address, uint64_t memorySize, uint64_t fileSize,
               std::vector<uint8_t> bytes);
  KovloSegment(const KovloSegment&) = default;
  KovloSegment& operator=(const KovloSegment&) = default;
  virtual ~KovloSegment() = default;

  uint64_t getAddress() const { return address; }
  uint64_t getMemorySize() const { return memorySize; }
  uint64_t getFileSize() const { return fileSize; }
  // The segment's file bytes (fileSize of them); the rest of memorySize is
  // not in the file.
  std::vector<uint8_t> getBytes() const { return bytes; }

private:
  uint64_t address;    // p_paddr; address + memorySize <= 2^32
  uint64_t memorySize; // p_memsz
  uint64_t fileSize;   // p_filesz <= p_memsz
  std::vector<uint8_t> bytes;
};

// A loader file read whole and checked once, then only read; one object is
// shared by the settings and the device.
class Kovlo {
public:
  Kovlo();
  Kovlo(const Kovlo&) = delete;
  Kovlo& operator=(const Kovlo&) = delete;
  virtual ~Kovlo();

  // True when the file reads as a sound ELF file: every header, section and
  // segment inside the file, every loadable segment with its file size no
  // larger than its memory size and inside the 32-bit address space. The
  // configuration checks report a false answer as "Couldn't parse external
  // memory loader".
  bool load(const std::string& path);
  // Why the last load failed; "" after a good one.
  const std::string& getLoadError() const { return loadError_; }

  // The value of the first symbol with this name (symbol tables in section
  // order, symbols in index order); kKovloNoSymbol when there is none.
  uint64_t getSymbolAddress(const std::string& name) const;
  // One element per PT_LOAD program header, in program-header order.
  std::vector<KovloSegment> getSegments() const { return segments_; }

private:
  // The file as read: the symbols are looked up in it by name.
  std::unique_ptr<const LoaderElf> elf_;
  std::vector<KovloSegment> segments_;
  std::string loadError_;
};

// getSymbolAddress of a missing symbol (a symbol with this very value cannot
// be told from a missing one).
constexpr uint64_t kKovloNoSymbol = 0xFFFFFFFFFFFFFFFFull;

// One configured external loader: copies share the loaded file.
class ExternalLoaderInfo {
public:
  ExternalLoaderInfo(const std::string& path, bool runInit) : path(path), runInit(runInit) {}
  ExternalLoaderInfo(const ExternalLoaderInfo&) = default;
  ExternalLoaderInfo& operator=(const ExternalLoaderInfo&) = default;
  virtual ~ExternalLoaderInfo() = default;

  std::string getPath() const { return path; }
  void setPath(const std::string& p) { path = p; }
  bool isInit() const { return runInit; }
  void setInit(bool init) { runInit = init; }
  std::shared_ptr<Kovlo> getLoader() const { return loader; }
  void setLoader(std::shared_ptr<Kovlo> kovlo) { loader = std::move(kovlo); }

private:
  std::string path;              // as configured; the checks replace it with the file found
  bool runInit;                  // run the loader's Init after connecting and after resets
  std::shared_ptr<Kovlo> loader; // loaded only when runInit was set at the checks
};
