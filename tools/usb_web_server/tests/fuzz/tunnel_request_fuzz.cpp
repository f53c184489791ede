// libFuzzer target over the tunnel's request framing: the input after its
// first byte is what a browser sends; the first byte sizes the pieces it
// arrives in. The result must not depend on how the bytes are cut: fed in
// pieces, byte by byte or whole, the framing comes to the same result at
// the same byte, and a decided result never changes.
#include "tunnel_request.h"

#include <stdint.h>
#include <stdlib.h>

namespace {

const U32 kMaxHeader = 512;

// The result and the bytes fed when it was decided (0: never).
struct Outcome {
  TUNREQ_RESULT Result = TUNREQ_MORE;
  size_t DecidedAt = 0;
};

Outcome FeedInPieces(const uint8_t* p, size_t n, size_t Piece) {
  TUNREQ Req;
  TUNREQ_Init(&Req, kMaxHeader);
  Outcome o;
  for (size_t i = 0; i < n; i += Piece) {
    size_t k = n - i < Piece ? n - i : Piece;
    TUNREQ_RESULT r = TUNREQ_Feed(&Req, p + i, (U32)k);
    if (o.Result != TUNREQ_MORE && r != o.Result) {
      abort(); // a decided result changed
    }
    if (o.Result == TUNREQ_MORE && r != TUNREQ_MORE) {
      o.Result = r;
      o.DecidedAt = i + k;
    }
    if (r == TUNREQ_COMPLETE && !TUNREQ_HasHeader(&Req)) {
      abort();
    }
    if (Req.NumHeaderBytes > kMaxHeader) {
      abort();
    }
  }
  return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  const uint8_t* p = Data + 1;
  size_t n = Size - 1;
  size_t Piece = Data[0] ? Data[0] : 1;
  Outcome Bytewise = FeedInPieces(p, n, 1);
  Outcome Whole = FeedInPieces(p, n, n ? n : 1);
  Outcome Pieces = FeedInPieces(p, n, Piece);
  if (Whole.Result != Bytewise.Result || Pieces.Result != Bytewise.Result) {
    abort();
  }
  // Fed in pieces the result shows at the end of the piece holding the
  // deciding byte.
  if (Bytewise.Result != TUNREQ_MORE) {
    size_t End = ((Bytewise.DecidedAt + Piece - 1) / Piece) * Piece;
    if (Pieces.DecidedAt != (End < n ? End : n)) {
      abort();
    }
  }
  return 0;
}
