// Sequential byte output for an encoder that writes as it goes: each piece it hands over
// is passed on at once, so no buffer the size of the output is ever held.
#pragma once

#include "common/result.h"
#include "engine/codec/source.h"

namespace quorvex::engine {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // The bytes after those written before; a failure text ends the encode with that text.
    virtual Result<void> write(Bytes bytes) = 0;
    // Drops everything written so far: the output starts again, empty.
    virtual Result<void> restart() = 0;
};

}  // namespace quorvex::engine
