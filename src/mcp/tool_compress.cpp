/*
 * Turns the JSON arguments of two tools into one batch of image compressions and gives back a JSON
 * array with one outcome per path, in request order. Both tools go through run_tool, which
 * finishes checking the arguments before a file is touched, then builds a settings object and
 * passes it through the engine's own settings reader. compress_paths sets aside paths that are not
 * regular files, sends the rest to run_compress_job, which blocks, and merges both groups. A file
 * that fails shows up as the error of its own entry, while bad arguments or a failed batch make
 * the whole call an error.
 */
#include "mcp/tool_compress.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/rt.h"
#include "common/text.h"
#include "jobs/quick_compress.h"
#include "mcp/arguments.h"
#include "mcp/catalogue.h"
#include "mcp/regular_file.h"
#include "mcp/tools.h"

namespace quorvex::mcp {

namespace {

// Inclusive limit: 102400 passes and 102401 is refused. It also keeps the later cast to 32 bits
// lossless.
constexpr std::int64_t kMaxTargetKb = 102400;

// Gives null for a non-object too, so run_tool can look up the format before it has checked that
// the arguments are an object.
const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

// Empty optionals become JSON null instead of being left out, so a failed file and a finished one
// carry the same keys.
json::Value outcome_value(const jobs::QuickCompressOutcome& o) {
    auto opt = [](const auto& v) { return v ? json::Value(*v) : json::Value(nullptr); };
    return json::Object{{"source", o.source},
                        {"output", opt(o.output)},
                        {"originalBytes", opt(o.originalBytes)},
                        {"outputBytes", opt(o.outputBytes)},
                        {"width", opt(o.width)},
                        {"height", opt(o.height)},
                        {"keptOriginal", o.keptOriginal},
                        {"error", opt(o.error)}};
}

// An absent key is nullopt inside the result; 86 and 86.0 alike give 86, while 86.5 and -1
// fail with the key's own text.
Result<std::optional<std::int64_t>> non_negative_integer(const json::Value& args, const char* key) {
    const json::Value* v = args.find(key);
    if (!v) return std::optional<std::int64_t>();
    const auto n = integral_number(*v);
    if (!n || *n < 0) return err(std::string(key) + " must be a non-negative integer");
    return std::optional<std::int64_t>(*n);
}

// Shortens "/a/b.png" to "b.png" for progress messages; a path without a slash comes back whole.
std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs the batch over the paths that are regular files (or cannot be opened, which the
// batch reports itself); any other kind of file fails at once with its own outcome, so a
// named pipe among the paths never holds the call. Outcomes stay in the order of `paths`.
Result<std::vector<jobs::QuickCompressOutcome>> compress_paths(const std::vector<std::string>& paths,
                                                               const engine::QuickCompressSettings& settings,
                                                               const ToolContext& context) {
    // Sized up front so that refused files and batch results can each be written straight to the
    // index of their path.
    std::vector<jobs::QuickCompressOutcome> outcomes(paths.size());
    std::vector<std::string> batch;
    // With paths {a, pipe, c} the batch is {a, c} and slot is {0, 2}, so batch result 1 goes back
    // to outcome 2.
    std::vector<std::size_t> slot;  // batch index -> index in paths
    std::string last_refused;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (auto refused = refuse_non_regular(paths[i])) {
            outcomes[i].source = display_path_string(paths[i]);
            outcomes[i].error = std::move(*refused);
            last_refused = paths[i];
        } else {
            batch.push_back(paths[i]);
            slot.push_back(i);
        }
    }
    const std::uint64_t total = paths.size();
    std::mutex mu;
    // Refused paths count as done from the start: three paths with one refused begin at 1 of 3,
    // and the batch brings the count to 3.
    std::uint64_t done = total - batch.size();
    // One report covers all refused paths together and names the last of them.
    if (done > 0) context.report(done, total, "Failed " + file_name_of(last_refused));
    jobs::QuickCompressFinished finished;
    if (context.progress) {
        // The callback refers to locals of this function, which holds because run_compress_job
        // does not return before the batch has ended. Its index counts within the batch, not
        // within paths, hence batch[i] for the name.
        finished = [&](std::size_t i, const jobs::QuickCompressOutcome& o) {
            // The lock spans both the increment and the report. With the increment alone under it,
            // two files ending together could report their counts in the wrong order.
            std::lock_guard hold(mu);
            ++done;
            context.report(done, total, (o.error ? "Failed " : "Finished ") + file_name_of(batch[i]));
        };
    }
    auto ran = run_compress_job(batch, settings, &context.cancel, finished);
    // A failure of the batch as a whole, such as a cancellation, drops the outcomes gathered so
    // far, refused files included.
    if (!ran) return err(ran.error());
    // Relies on the batch returning one result per path in batch order.
    for (std::size_t k = 0; k < slot.size(); ++k) outcomes[slot[k]] = std::move((*ran)[k]);
    return outcomes;
}

// The order of the checks decides which message a call with several mistakes gets: types come
// first, then the paths, then the ranges. Convert looks at its format before anything else, so
// arguments that are not an object fail there with the format message.
Result<json::Value> run_tool(bool convert, const json::Value& args, const ToolContext& context) {
    if (convert) {
        const json::Value* f = member(args, "format");
        if (!f || !f->is_string() || f->as_string() == "keep")
            return err("quorvex_convert requires an explicit output format");
    }
    if (!args.is_object()) return err("arguments must be an object");
    auto quality_arg = non_negative_integer(args, "quality");
    if (!quality_arg) return err(quality_arg.error());
    auto target_arg = non_negative_integer(args, "targetSizeKb");
    if (!target_arg) return err(target_arg.error());
    if (const json::Value* v = args.find("scale"); v && !v->is_number()) return err("scale must be a number");
    for (const char* key : {"format", "outputDirectory"}) {
        const json::Value* v = args.find(key);
        if (v && !v->is_string()) return err(std::string(key) + " must be a string");
    }

    const json::Value* paths_value = args.find("paths");
    if (!paths_value) return err("missing field `paths`");
    if (!paths_value->is_array()) return err("invalid type: expected an array of strings for `paths`");
    std::vector<std::string> paths;
    for (const json::Value& p : paths_value->as_array()) {
        if (!p.is_string()) return err("invalid type: expected an array of strings for `paths`");
        paths.push_back(p.as_string());
    }
    // The emptiness test must precede front(), which is undefined on an empty string. The list
    // itself needs its own test because all_of is true for no elements.
    const bool paths_ok = !paths.empty() && paths.size() <= 100 &&
                          std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return !p.empty() && p.front() == '/'; });
    if (!paths_ok) return err("Provide 1\u2013100 absolute image paths");

    const std::int64_t quality = quality_arg->value_or(86);
    const json::Value* s = args.find("scale");
    // The dereference relies on the check above that a present scale is a number.
    const double scale = s ? *s->get_double() : 100.0;
    const json::Value* f = args.find("format");
    const std::string format = f ? f->as_string() : "keep";
    const auto& formats = output_formats();
    const bool format_ok = std::find(formats.begin(), formats.end(), format) != formats.end();
    // A NaN scale would slip through both range comparisons, since each is false for NaN; isfinite
    // is what stops it.
    if (quality < 1 || quality > 100 || !std::isfinite(scale) || scale < 0.1 || scale > 100 || !format_ok)
        return err("Invalid quality, scale or format");

    // Zero stands for no target, so leaving the key out and sending 0 give the same settings.
    const std::int64_t target = target_arg->value_or(0);
    if (target > kMaxTargetKb) return err("targetSizeKb exceeds 102400");

    const json::Value* out_dir = args.find("outputDirectory");
    // The casts lose nothing: quality is within 1 to 100 and target within 0 to 102400 by now. A
    // conversion switches preventLarger off, a plain compression switches it on.
    const json::Value settings = compress_settings_object(
        static_cast<std::uint32_t>(quality), scale, format, !convert,
        out_dir ? std::optional<std::string>(out_dir->as_string()) : std::nullopt, static_cast<std::uint32_t>(target));
    auto read = engine::quick_compress_settings_from_value(settings);
    if (!read) return err(read.error());

    auto outcomes = compress_paths(paths, *read, context);
    if (!outcomes) return err(outcomes.error());
    json::Value results = json::Value::array();
    for (const auto& o : *outcomes) results.push_back(outcome_value(o));
    return results;
}

// Here the format may be missing, in which case run_tool uses "keep".
Result<json::Value> compress_tool(const json::Value& args, const ToolContext& context) {
    return run_tool(false, args, context);
}
Result<json::Value> convert_tool(const json::Value& args, const ToolContext& context) {
    return run_tool(true, args, context);
}

// Nothing in this namespace calls the two handlers directly; these objects tie each tool name to
// its function.
const ToolRegistration compress_reg("quorvex_compress", &compress_tool);
const ToolRegistration convert_reg("quorvex_convert", &convert_tool);

}  // namespace

// exportMode and fixedFolder are both derived from the same optional, so the mode and the folder
// cannot disagree.
json::Value compress_settings_object(std::uint32_t quality, double scale, const std::string& format,
                                     bool prevent_larger, const std::optional<std::string>& output_directory,
                                     std::uint32_t target_size_kb) {
    return json::Object{{"mode", "manual"},
                        {"quality", quality},
                        {"scale", scale},
                        {"format", format},
                        {"stripMetadata", true},
                        {"preventLarger", prevent_larger},
                        {"exportMode", output_directory ? "fixed-folder" : "same-folder"},
                        {"fixedFolder", output_directory ? json::Value(*output_directory) : json::Value(nullptr)},
                        {"exportSuffix", "-quorvex"},
                        {"targetSizeKb", target_size_kb}};
}

Result<std::vector<jobs::QuickCompressOutcome>> run_compress_job(const std::vector<std::string>& paths,
                                                                 const engine::QuickCompressSettings& settings,
                                                                 const cancel::Flag* cancel,
                                                                 const jobs::QuickCompressFinished& finished) {
    // The lambda captures the arguments by reference, which is sound only because block_on keeps
    // this frame alive until the batch is over.
    auto done = rt::block_on([&] { return jobs::run_quick_compress_batch(paths, settings, cancel, finished); });
    if (!done) return err(done.error());
    return std::move(*done);
}

}  // namespace quorvex::mcp
