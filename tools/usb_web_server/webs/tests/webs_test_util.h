// An in-memory connection, file system and application for driving the
// HTTP engine, and a reader that splits the bytes it sent into responses.
#pragma once

#include "webs.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace webs_test {

struct MemConnection {
  std::deque<std::string> Input; // each receive hands out (part of) the front piece
  std::string Output;
  int NumSends = 0;
  int FailSendAfter = -1; // sends that succeed before every later one fails
  int MaxSendBytes = 0;   // > 0: a send takes at most this many bytes
  int NumReceives = 0;
};

inline int MemSend(const void* p, int n, void* pConnInfo) {
  MemConnection* c = (MemConnection*)pConnInfo;
  if (c->FailSendAfter >= 0 && c->NumSends >= c->FailSendAfter) {
    c->NumSends++;
    return -1;
  }
  c->NumSends++;
  if (c->MaxSendBytes > 0 && n > c->MaxSendBytes) {
    n = c->MaxSendBytes;
  }
  c->Output.append((const char*)p, (size_t)n);
  return n;
}

inline int MemReceive(void* p, int Size, void* pConnInfo) {
  MemConnection* c = (MemConnection*)pConnInfo;
  c->NumReceives++;
  if (c->Input.empty()) {
    return 0;
  }
  std::string& Front = c->Input.front();
  int n = (int)Front.size() < Size ? (int)Front.size() : Size;
  memcpy(p, Front.data(), (size_t)n);
  Front.erase(0, (size_t)n);
  if (Front.empty()) {
    c->Input.pop_front();
  }
  return n;
}

inline const WEBS_IP_API kMemIP = {MemSend, MemReceive};

struct Heap {
  static inline std::vector<uint32_t> Sizes;
  static inline int NumLive = 0;
  static void* Alloc(uint32_t n) {
    Sizes.push_back(n);
    NumLive++;
    return malloc(n);
  }
  static void Free(void* p) {
    NumLive--;
    free(p);
  }
};
inline const WEBS_SYS_API kHeap = {Heap::Alloc, Heap::Free};

// Files by name; a file's content is read through the engine's callbacks.
struct MemFS {
  static inline std::map<std::string, std::string> Files;
  static inline std::vector<std::string> Opened;
  static void* Open(const char* s) {
    Opened.push_back(s);
    auto it = Files.find(s);
    return it == Files.end() ? nullptr : (void*)&*it;
  }
  static int Close(void*) { return 0; }
  static int ReadAt(void* h, void* p, uint32_t Off, uint32_t n) {
    const std::string& s = ((std::pair<const std::string, std::string>*)h)->second;
    EXPECT_LE((size_t)Off + n, s.size());
    memcpy(p, s.data() + Off, n);
    return 0;
  }
  static uint32_t GetLen(void* h) {
    return (uint32_t)((std::pair<const std::string, std::string>*)h)->second.size();
  }
};
inline const WEBS_FS_API kMemFS = {MemFS::Open, MemFS::Close, MemFS::ReadAt, MemFS::GetLen,
                                   nullptr, nullptr};

struct Response {
  std::string StatusLine;
  std::string Head; // status line and header lines, with their CR LF
  std::map<std::string, std::string> Fields;
  std::string Body;
  bool Chunked = false;
  std::vector<size_t> ChunkSizes;
  bool Has(const std::string& Name) const { return Fields.count(Name) != 0; }
};

// Splits a byte stream into responses: chunked bodies are joined, a
// Content-Length is honoured, otherwise the body runs to the end. HEAD
// answers have no body (IsHead lists which responses answer a HEAD).
inline std::vector<Response> ParseResponses(std::string s, std::vector<bool> IsHead = {}) {
  std::vector<Response> v;
  while (!s.empty()) {
    Response r;
    size_t End = s.find("\r\n\r\n");
    if (End == std::string::npos) {
      ADD_FAILURE() << "header without its empty line: " << s;
      break;
    }
    r.Head = s.substr(0, End + 2);
    s.erase(0, End + 4);
    size_t Pos = r.Head.find("\r\n");
    r.StatusLine = r.Head.substr(0, Pos);
    for (size_t Start = Pos + 2; Start < r.Head.size();) {
      size_t e = r.Head.find("\r\n", Start);
      std::string Line = r.Head.substr(Start, e - Start);
      size_t Colon = Line.find(": ");
      r.Fields[Line.substr(0, Colon)] = Line.substr(Colon + 2);
      Start = e + 2;
    }
    bool Head = v.size() < IsHead.size() && IsHead[v.size()];
    if (Head) {
    } else if (r.Has("Transfer-Encoding")) {
      r.Chunked = true;
      for (;;) {
        size_t e = s.find("\r\n");
        if (e == std::string::npos) {
          ADD_FAILURE() << "chunk size line missing";
          return v;
        }
        size_t n = strtoul(s.substr(0, e).c_str(), nullptr, 16);
        s.erase(0, e + 2);
        if (n == 0) {
          EXPECT_EQ(s.substr(0, 2), "\r\n");
          s.erase(0, 2);
          break;
        }
        r.ChunkSizes.push_back(n);
        r.Body += s.substr(0, n);
        EXPECT_EQ(s.substr(n, 2), "\r\n") << "chunk data not followed by CR LF";
        s.erase(0, n + 2);
      }
    } else if (r.Has("Content-Length")) {
      size_t n = strtoul(r.Fields["Content-Length"].c_str(), nullptr, 10);
      r.Body = s.substr(0, n);
      s.erase(0, n);
    } else {
      r.Body = s;
      s.clear();
    }
    v.push_back(r);
  }
  return v;
}

} // namespace webs_test
