// The probe's web site and the probe side of the tunnel records.
#include "tunnel_site.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace sim::trovik {

namespace {

// Record fields are little-endian; these helpers read and write them byte by byte.
uint16_t _LoadU16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

uint32_t _LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void _StoreU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void _StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[i] = uint8_t(v >> (8 * i));
}

// Lower-cases the head so that the header-name search ignores case.
std::string _Lower(std::string s) {
  for (char& c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The Content-Length comes from the body as built; the caller takes it before a HEAD request
// empties the body.
std::string _Head(const char* status, const char* type, size_t length) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "HTTP/1.1 %s\r\nServer: Trovik\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                "Cache-Control: no-cache\r\nConnection: close\r\n\r\n",
                status, type, length);
  return buf;
}

std::string _IndexPage(uint32_t serial) {
  char sn[16];
  std::snprintf(sn, sizeof sn, "%u", serial);
  return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                     "<title>Trovik ") +
         sn +
         "</title>\n<style>body{margin:0;font-family:sans-serif;background:#F4F4F0}"
         ".Bar{background:#1B7F4C;color:#FFFFFF;padding:18px 24px;font-size:22px}"
         ".Main{padding:18px 24px;font-size:16px}</style></head>\n<body>\n"
         "<div class=\"Bar\">Trovik probe web interface</div>\n<div class=\"Main\">"
         "<p id=\"sn\">S/N " +
         sn +
         "</p>\n<p><a href=\"large.htm\">Large page</a> | <a href=\"slow.htm\">Slow page</a> | "
         "<a href=\"delay.htm\">Close delay</a></p></div>\n</body></html>\n";
}

// Appends numbered lines until the page plus its closing tail reaches kTunnelLargePageSize, then
// trims the excess, so the result is exactly kTunnelLargePageSize bytes.
std::string _LargePage() {
  std::string s = "<!DOCTYPE html>\n<html><body><pre>\n";
  const std::string tail = "</pre></body></html>\n";
  char line[64];
  for (unsigned i = 0; s.size() + tail.size() < kTunnelLargePageSize; i++) {
    std::snprintf(line, sizeof line, "line %05u of the large page of the probe\n", i);
    s += line;
  }
  s.resize(kTunnelLargePageSize - tail.size(), '.');
  return s + tail;
}

// Fills the page with the top byte of each linear congruential step from a fixed seed, so every
// call gives the same bytes.
std::string _DataPage(uint32_t size) {
  std::string s(size, '\0');
  uint32_t x = 0x12345678;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

} // namespace

size_t TunnelRequestLength(const std::string& bytes) {
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos)
    return 0;
  size_t total = end + 4;
  // The head keeps the last header line's CRLF, so that every header, the first included, is found
  // by a search for "\r\ncontent-length:".
  std::string head = _Lower(bytes.substr(0, end + 2));
  size_t p = head.find("\r\ncontent-length:");
  if (p != std::string::npos) {
    // 17 is the length of "\r\ncontent-length:", so the number is read just after the colon.
    unsigned long long n = std::strtoull(head.c_str() + p + 17, nullptr, 10);
    if (n > 1u << 20)
      n = 1u << 20; // a request body beyond this is not read whole
    total += size_t(n);
  }
  // 0 until the head and the announced body have all arrived; bytes past the request are not
  // counted, so "head\r\n\r\nGET" still gives the head's length.
  return bytes.size() >= total ? total : 0;
}

TunnelResponse TunnelSiteAnswer(const std::string& request, uint32_t serial) {
  TunnelResponse r;
  size_t lineEnd = request.find("\r\n");
  std::string line = request.substr(0, lineEnd);
  size_t sp1 = line.find(' ');
  // The target lies between the first and second spaces; a request line without both gives an
  // empty target, which answers 404.
  size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  std::string method = sp1 == std::string::npos ? line : line.substr(0, sp1);
  r.target = (sp1 == std::string::npos || sp2 == std::string::npos)
                 ? std::string()
                 : line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query is cut off before the path is matched, so /echo.htm?x=1 still reaches the echo page.
  std::string path = r.target.substr(0, r.target.find('?'));
  const char* type = "text/html";
  const char* status = "200 OK";
  if (path == "/" || path == "/index.htm") {
    r.body = _IndexPage(serial);
  } else if (path == "/large.htm") {
    r.body = _LargePage();
  } else if (path == "/slow.htm") {
    r.body = "<!DOCTYPE html>\n<html><body><p>This page took several polls.</p></body></html>\n";
    r.pollsBeforeBody = kTunnelSlowPolls;
  } else if (path == "/delay.htm") {
    r.body = "<!DOCTYPE html>\n<html><body><p>Closed after a delay.</p></body></html>\n";
    r.closeDelayMs = kTunnelCloseDelayMs;
  } else if (path == "/mib.bin") {
    r.body = _DataPage(kTunnelMibPageSize);
    type = "application/octet-stream";
  } else if (path == "/huge.bin") {
    r.body = _DataPage(kTunnelHugePageSize);
    type = "application/octet-stream";
  } else if (path == "/echo.htm") {
    r.body = request;
    type = "text/plain";
  } else {
    status = "404 Not Found";
    r.body = "<!DOCTYPE html>\n<html><body><h1>404 Not Found</h1></body></html>\n";
  }
  // The head is built before HEAD empties the body, so Content-Length keeps the GET size.
  r.head = _Head(status, type, r.body.size());
  if (method == "HEAD")
    r.body.clear();
  return r;
}

// Resets all request and response state but leaves the reservation and the pending reply as they
// were.
void TunnelSession::drop() {
  request_.clear();
  answering_ = false;
  response_ = TunnelResponse();
  bytes_.clear();
  sent_ = 0;
  headSent_ = false;
  pollsLeft_ = 0;
}

// Adds the payload to the request until TunnelRequestLength finds it complete, then answers one
// piece per data record. The 8-byte answer is a u16 status, a u16 close delay and a u32 piece
// length; the piece waits in pending_ for the following read exchanges. numRead is returned as
// given.
int TunnelSession::data(const uint8_t* payload, uint32_t n, uint8_t* read, int numRead,
                        std::vector<std::string>& log) {
  log.push_back("data " + std::to_string(n));
  if (!answering_) {
    request_.append(reinterpret_cast<const char*>(payload), n);
    size_t length = TunnelRequestLength(request_);
    if (length) {
      response_ = TunnelSiteAnswer(request_.substr(0, length), serial_);
      bytes_ = response_.head + response_.body;
      log.push_back("request " + response_.target);
      // The response closes the connection: what the browser sent behind
      // the request is not served.
      request_.clear();
      answering_ = true;
      sent_ = 0;
      headSent_ = false;
      pollsLeft_ = response_.pollsBeforeBody;
    }
  }
  uint16_t status = 0;
  uint16_t delay = 0;
  std::string piece;
  if (answering_) {
    const size_t total = bytes_.size();
    // For a slow page, the head goes first alone, then pollsLeft_ empty answers follow. After
    // that, sent_ already covers the head, so the next piece is the body.
    if (pollsLeft_ && !headSent_) {
      piece = response_.head;
      headSent_ = true;
    } else if (pollsLeft_) {
      pollsLeft_--;
    } else {
      size_t left = total - sent_;
      // The oversize knob lifts the kTunnelMaxReply cap only for the first piece of a response.
      size_t n = (knobs_.oversize && sent_ == 0) ? left : std::min<size_t>(left, kTunnelMaxReply);
      piece = bytes_.substr(sent_, n);
    }
    sent_ += piece.size();
    // Completion needs every byte sent and no polls left. The completing answer carries the close
    // delay, and drop() lets the next data record start a new request.
    if (sent_ == total && pollsLeft_ == 0) {
      status = kTunnelComplete;
      delay = response_.closeDelayMs;
      log.push_back("complete " + response_.target);
      drop();
    }
  }
  _StoreU16(read, status);
  _StoreU16(read + 2, delay);
  _StoreU32(read + 4, uint32_t(piece.size()));
  pending_ = std::move(piece);
  pendingPos_ = 0;
  return numRead;
}

// Every call counts toward failAfter, including reads and malformed records. Command records begin
// with a u16 type; non-command calls read the rest of the last answer.
int TunnelSession::exchange(const uint8_t* write, int numWrite, uint8_t* read, int numRead,
                            int isCommand, std::vector<std::string>& log) {
  numExchanges_++;
  // A failAfter of 0 never fails; otherwise every exchange after that count fails and names its
  // record kind in the log.
  if (knobs_.failAfter && numExchanges_ > knobs_.failAfter) {
    const char* what = "record";
    if (!isCommand)
      what = "read";
    else if (numWrite >= 2 && write && _LoadU16(write) == kTunnelReserve)
      what = "reserve";
    else if (numWrite >= 2 && write && _LoadU16(write) == kTunnelData)
      what = "data";
    else if (numWrite >= 2 && write && _LoadU16(write) == kTunnelCancel)
      what = "cancel";
    log.push_back("! failed: exchange " + std::to_string(numExchanges_) + " (" + what + ")");
    return -1;
  }
  if (numRead < 0 || (numRead > 0 && !read) || numWrite < 0 || (numWrite > 0 && !write)) {
    log.push_back("! bad arguments");
    return -1;
  }
  if (!isCommand) {
    // The rest of the last answer.
    log.push_back("read " + std::to_string(numRead));
    // pendingReply() is the part of the piece not yet read; reads may take it in several parts,
    // each moving pendingPos_.
    if (size_t(numRead) > pendingReply()) {
      log.push_back("! read beyond the answer: " + std::to_string(numRead) + " of " +
                    std::to_string(pendingReply()));
      return -1;
    }
    if (numRead > 0) {
      std::memcpy(read, pending_.data() + pendingPos_, size_t(numRead));
    }
    pendingPos_ += size_t(numRead);
    return numRead;
  }
  // Any new record discards what is left of the previous reply, logging the count first.
  if (pendingReply()) {
    log.push_back("! unread reply bytes dropped: " + std::to_string(pendingReply()));
  }
  pending_.clear();
  pendingPos_ = 0;
  if (numWrite < 2) {
    log.push_back("! record too short");
    return -1;
  }
  uint16_t cmd = _LoadU16(write);
  if (cmd == kTunnelReserve) {
    log.push_back("reserve");
    // A reservation needs 4 reply bytes and answers 1 when the refuse knob is set, 0 otherwise.
    if (numRead < 4)
      return -1;
    reserved_ = !knobs_.refuse;
    _StoreU32(read, knobs_.refuse ? 1 : 0);
    return numRead;
  }
  if (cmd == kTunnelCancel) {
    log.push_back("cancel");
    // The request is dropped even when the reply buffer is too small for the answer.
    drop();
    if (numRead < 1)
      return -1;
    read[0] = 0;
    return numRead;
  }
  if (cmd == kTunnelData) {
    if (!reserved_) {
      log.push_back("! data without a reservation");
      return -1;
    }
    // A data record is a u16 type and a u32 payload length that must equal the bytes that follow,
    // so a 35-byte request makes a 41-byte record; the reply buffer needs the 8-byte answer.
    if (numWrite < 6 || _LoadU32(write + 2) != uint32_t(numWrite - 6) || numRead < 8) {
      log.push_back("! malformed data record");
      return -1;
    }
    return data(write + 6, uint32_t(numWrite - 6), read, numRead, log);
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "! unknown record 0x%04X", cmd);
  log.push_back(buf);
  return -1;
}

} // namespace sim::trovik
