/*
 * Tries several output formats for one image and keeps the smallest encoding. The caller builds a
 * list of format names, fills a shared context and runs the candidates in sequence or on the pool;
 * both runners go through the same per-candidate step. That step lowers a shared best size, which
 * lets the PNG probe abandon a hopeless encode early.
 */
#include "engine/compress/candidates.h"

#include <algorithm>

#include "common/cancel.h"
#include "common/rt.h"

#include "png_candidate/budget_writer.h"

namespace quorvex::engine {

EncodeFn default_encoder() { return EncodeFn(&encode_image); }

// Matches only a plain function pointer to encode_image; a lambda that merely calls it counts as a
// different encoder.
bool is_default_encoder(const EncodeFn& encode) {
    using Plain = Result<ByteBuffer> (*)(const PixelImage&, std::string_view, std::uint8_t);
    const Plain* f = encode.target<Plain>();
    return f && *f == &encode_image;
}

// The order matters, since ties go to the earlier name. An opaque "png" gives png, webp, jpg; a
// transparent "jpg" gives webp, png.
std::vector<std::string> candidate_list(std::string_view ext, bool transparency) {
    std::vector<std::string> list;
    auto add = [&](const char* name) {
        if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
    };
    if (ext == "webp") add("webp");
    else if ((ext == "jpg" || ext == "jpeg" || ext == "jfif") && !transparency) add("jpg");
    else if (ext == "png") add("png");
    add("webp");
    if (!transparency) add("jpg");
    add("png");
    return list;
}

bool use_parallel_runner(std::size_t candidates, std::uint64_t pixels) {
    return candidates >= 2 && pixels <= kParallelPixelLimit;
}

// Below the lower limit a full encode is run without probing first.
bool use_png_probe(std::string_view name, std::uint64_t pixels) {
    return name == "png" && pixels >= kProbeMinPixels && pixels <= kParallelPixelLimit;
}

bool has_transparency(const PixelImage& image) {
    if (!has_alpha(image.layout)) return false;
    // After conversion the alpha bytes sit at offsets 3, 7, 11 and so on, whatever the source
    // layout was.
    const PixelImage rgba = to_rgba8(image);
    for (std::size_t i = 3; i < rgba.data.size(); i += 4) {
        if (rgba.data[i] < 255) return true;
    }
    return false;
}

namespace {

void lower_best(std::atomic<std::uint64_t>& best, std::uint64_t n) {
    std::uint64_t cur = best.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so the loop ends once n is stored or another thread has
    // stored something no larger.
    while (n < cur && !best.compare_exchange_weak(cur, n, std::memory_order_relaxed)) {
    }
}

}  // namespace

Result<CandidateOutcome> encode_candidate(CandidateContext& ctx, const std::string& name) {
    // Each candidate is a whole encode: a called-off search stops between them.
    if (cancel::requested()) return err(std::string(cancel::kCancelledText));
    const std::uint8_t quality = (ctx.mode == "lossless" && name == "png") ? 100 : ctx.band_quality;
    if (use_png_probe(name, ctx.pixels)) {
        auto probe = png_candidate::probe_png(*ctx.image, quality, ctx.best_size);
        if (!probe.ok()) return err(probe.error());
        // Giving up is an empty outcome, not an error, so the other candidates still count; a
        // probe error fails the whole search.
        if (*probe == png_candidate::ProbeOutcome::gave_up) return CandidateOutcome{};
    }
    auto encoded = ctx.encode(*ctx.image, name, quality);
    if (!encoded.ok()) return CandidateOutcome{};  // this candidate simply has no result
    lower_best(ctx.best_size, encoded->size());
    return CandidateOutcome{CandidateResult{std::move(*encoded), name}};
}

Result<std::vector<CandidateOutcome>> run_candidates_sequential(const std::vector<std::string>& names,
                                                                CandidateContext& ctx) {
    std::vector<CandidateOutcome> out;
    for (const auto& name : names) {
        auto r = encode_candidate(ctx, name);
        if (!r.ok()) return err(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

Result<std::vector<CandidateOutcome>> run_candidates_parallel(const std::vector<std::string>& names,
                                                              CandidateContext& ctx) {
    // On the shared pool, not on threads of their own: an encoder spreads its rows over that
    // pool too, and threads outside it could wait forever for a slot while every worker
    // waits for them (a batch of PNGs in "auto" mode hung that way).
    const cancel::Flag* flag = cancel::current();
    auto slots = rt::parallel_map(names.size(), [&](std::size_t i) -> Result<CandidateOutcome> {
        // Without this scope the cancellation check inside encode_candidate would not see the
        // caller's flag.
        const cancel::Scope scope(flag);  // a pool thread answers to the asking thread's flag
        try {
            return encode_candidate(ctx, names[i]);
        } catch (...) {
            return err(kCandidateThreadFailed);
        }
    });
    std::vector<CandidateOutcome> out;
    // Slots are read in the order of names, not of completion, which keeps tie-breaking stable.
    for (auto& slot : slots) {
        if (!slot.ok()) return err(slot.error());
        out.push_back(std::move(slot.value()));
    }
    return out;
}

std::optional<CandidateResult> pick_smallest_candidate(std::vector<CandidateOutcome> outcomes) {
    std::optional<CandidateResult> best;
    for (auto& o : outcomes) {
        if (!o) continue;
        // Strictly smaller, so an equal later result does not replace an earlier one.
        if (!best || o->bytes.size() < best->bytes.size()) best = std::move(*o);
    }
    return best;
}

}  // namespace quorvex::engine
