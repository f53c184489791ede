// The largest loader file anyone reads. A loader runs from the target's
// RAM; even with its debug information a loader file stays far below this,
// and nothing larger is read into memory. The programming tool's stand-in
// reads loader files under the same bound, so that both refuse the same
// files. Plain constants only: readers outside the server include this.
#pragma once

#include <cstdint>

constexpr uint64_t kMaxLoaderFileSize = uint64_t{64} << 20;
