/*
 * Expands the LZW data of one GIF frame into palette indices. BitReader joins the sub-blocks into
 * one stream of variable-width codes; decode_lzw grows the string table from them and writes up to
 * the requested count. Once enough indices are out, the reader skips to the terminating sub-block
 * so the caller knows where the next record begins.
 */
#include "engine/codec/gif_lzw.h"

#include <array>

namespace quorvex::engine::gif {

namespace {

constexpr int kMaxCodes = 4096;

// Bits of the codes, least significant first, across the data sub-blocks.
class BitReader {
public:
    BitReader(Bytes b, std::size_t pos) : b_(b), pos_(pos) {}

    // False at the end of the data (its empty sub-block) or of the file.
    bool read(int width, int& code) {
        // At most 11 bits are waiting when a byte is added, as codes are no wider than 12, so the
        // 32-bit accumulator cannot overflow.
        while (have_ < width) {
            if (left_ == 0) {
                if (ended_ || pos_ >= b_.size()) return false;
                left_ = b_[pos_++];
                if (left_ == 0) {
                    ended_ = true;
                    return false;
                }
            }
            if (pos_ >= b_.size()) return false;
            acc_ |= std::uint32_t{b_[pos_++]} << have_;
            have_ += 8;
            --left_;
        }
        code = static_cast<int>(acc_ & ((1u << width) - 1));
        acc_ >>= width;
        have_ -= width;
        return true;
    }

    // Skips to just past the terminating sub-block; false when the file ends first.
    bool finish(std::size_t& end) {
        if (!ended_) {
            if (pos_ + left_ > b_.size()) return false;
            pos_ += left_;
            for (;;) {
                if (pos_ >= b_.size()) return false;
                const std::size_t n = b_[pos_++];
                if (n == 0) break;
                if (pos_ + n > b_.size()) return false;
                pos_ += n;
            }
        }
        end = pos_;
        return true;
    }

    // Tells a file cut short from data whose terminator came too early; decode_lzw reports the
    // first as Truncated and the second as Defect.
    bool at_file_end() const { return !ended_ && pos_ >= b_.size(); }

private:
    Bytes b_;
    std::size_t pos_;
    std::size_t left_ = 0;  // bytes left in the current sub-block
    bool ended_ = false;
    std::uint32_t acc_ = 0;
    int have_ = 0;
};

}  // namespace

LzwResult decode_lzw(Bytes b, std::size_t pos, int min_code_size, std::uint8_t* out, std::size_t count) {
    LzwResult r;
    BitReader bits(b, pos);
    auto fail = [&](LzwFailure f) {
        r.failure = f;
        return r;
    };
    if (min_code_size < 1 || min_code_size > 11) return fail(LzwFailure::Defect);
    // With a minimum size of 8, clear is 256, end is 257, the first free code is 258 and codes
    // start 9 bits wide.
    const int clear = 1 << min_code_size, eoi = clear + 1;
    std::array<std::uint16_t, kMaxCodes> prefix{};
    std::array<std::uint8_t, kMaxCodes> suffix{}, first{};
    std::array<std::uint8_t, kMaxCodes> stack{};
    for (int i = 0; i < clear; ++i) suffix[i] = first[i] = static_cast<std::uint8_t>(i);
    int width = min_code_size + 1, next = clear + 2, prev = -1;
    std::size_t done = 0;
    while (done < count) {
        int code;
        if (!bits.read(width, code)) return fail(bits.at_file_end() ? LzwFailure::Truncated : LzwFailure::Defect);
        if (code == clear) {
            width = min_code_size + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == eoi) return fail(LzwFailure::EndTooSoon);
        int top = 0;
        std::uint8_t head;
        // Right after a clear there is no previous string to extend, so the code must be a plain
        // index and no table entry is added.
        if (prev < 0) {
            if (code > clear) return fail(LzwFailure::Defect);
            head = static_cast<std::uint8_t>(code);
            stack[top++] = head;
        } else {
            int c = code;
            if (code >= next) {
                // The code being defined: the previous string and its own first byte.
                if (code > next || next >= kMaxCodes) return fail(LzwFailure::Defect);
                // With a minimum size of 2, codes 1 then 6 take this path: 6 is the next free
                // code, so it stands for 1 1.
                stack[top++] = first[prev];
                c = prev;
            }
            // A prefix is always an older code than its entry, so the walk ends. It yields bytes
            // last to first, hence the stack.
            while (c >= clear) {
                stack[top++] = suffix[c];
                c = prefix[c];
            }
            stack[top++] = static_cast<std::uint8_t>(c);
            head = static_cast<std::uint8_t>(c);
            if (next < kMaxCodes) {
                prefix[next] = static_cast<std::uint16_t>(prev);
                suffix[next] = head;
                first[next] = first[prev];
                ++next;
                // The width grows as soon as the next code needs another bit, for example to 10
                // when next reaches 512, and stops at 12.
                if (next == 1 << width && width < 12) ++width;
            }
        }
        while (top > 0 && done < count) out[done++] = stack[--top];
        prev = code;
    }
    if (!bits.finish(r.end)) return fail(LzwFailure::Truncated);
    return r;
}

}  // namespace quorvex::engine::gif
