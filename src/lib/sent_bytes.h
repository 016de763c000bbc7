// Bytes a command's window sent the core beforehand as a body of their own
// (platform::SentBytes), named by their address in the command's arguments: a large image
// as a JSON number per byte costs seconds to write and to read.
//
//   QV_ARG(std::vector<std::uint8_t>, data, given_bytes(ctx, args, limit));  // "dataAddress" or "data"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "lib/commands.h"

namespace quorvex::shell {

// The address names nothing the calling window sent, or what it sent has gone.
inline constexpr std::string_view kSentBytesGone =
    "图片内容已不可用，请重试 / The image's bytes are no longer available; try again";

// What the window sent to `address`, or what the core kept at a result address for it
// (its bytes not fetched), taken once.
Result<std::vector<std::uint8_t>> take_sent_bytes(const CommandContext& ctx, std::string_view address);

// The bytes at the argument "dataAddress" when it is given, else those of the number array
// "data", of which at most `keep` bytes are kept (one past a limit is enough to refuse).
Result<std::vector<std::uint8_t>> given_bytes(const CommandContext& ctx, const Args& args,
                                              std::size_t keep = SIZE_MAX);

}  // namespace quorvex::shell
