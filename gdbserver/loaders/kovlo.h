// External-loader files kept in memory so that their code can be placed in
// target RAM and run there, and the descriptor of one configured external
// loader.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class LoaderElf;

// One loadable (PT_LOAD) segment of a Kovlo. Its file bytes are a view into
// the file it was read from, which it keeps alive: copies of a segment, and
// of the list of them, share those bytes instead of copying them.
class KovloSegment {
public:
  KovloSegment(uint64_t address, uint64_t memorySize, uint64_t fileSize,
               std::vector<uint8_t> bytes);
  // Over `fileSize` bytes at `data`, which `data`'s owner keeps.
  KovloSegment(uint64_t address, uint64_t memorySize, uint64_t fileSize,
               std::shared_ptr<const uint8_t> data);
  KovloSegment(const KovloSegment&) = default;
  KovloSegment& operator=(const KovloSegment&) = default;
  virtual ~KovloSegment() = default;

  uint64_t getAddress() const { return address; }
  uint64_t getMemorySize() const { return memorySize; }
  uint64_t getFileSize() const { return fileSize; }
  // The segment's file bytes (fileSize of them); the rest of memorySize is
  // not in the file.
  std::vector<uint8_t> getBytes() const;
  // The same bytes without a copy, valid while this segment lives.
  std::span<const uint8_t> viewBytes() const { return {data.get(), static_cast<size_t>(fileSize)}; }

private:
  uint64_t address;                    // p_paddr; address + memorySize <= 2^32
  uint64_t memorySize;                 // p_memsz
  uint64_t fileSize;                   // p_filesz <= p_memsz
  std::shared_ptr<const uint8_t> data; // fileSize bytes; null when there are none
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
  // memory loader". The file data of the loadable segments cannot add up to
  // more than the file, nor their memory sizes to more than
  // kMaxLoaderMemoryBytes; running out of memory is one more false answer.
  bool load(const std::string& path);
  // Why the last load failed; "" after a good one.
  const std::string& getLoadError() const { return loadError_; }

  // Why the loaded file's Init routine cannot be run: "" when it can. An
  // external loader describes its memory with a "StorageInfo" symbol, and
  // one whose Init runs needs an "Init" symbol that lies in the file bytes
  // of a loadable segment (the code placed in target RAM). A file without
  // them loads, but its Init would fail only at the first reset.
  std::string whyInitCannotRun() const;

  // The value of the first symbol with this name (symbol tables in section
  // order, symbols in index order); kKovloNoSymbol when there is none.
  uint64_t getSymbolAddress(const std::string& name) const;
  // One element per PT_LOAD program header, in program-header order.
  std::vector<KovloSegment> getSegments() const { return segments_; }
  // The same list, without a copy.
  const std::vector<KovloSegment>& segments() const { return segments_; }

private:
  // The file as read: the symbols are looked up in it by name, and the
  // segments' bytes are views into it.
  std::shared_ptr<const LoaderElf> elf_;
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
