/*
 * Turns a watcher configuration into one checked entry per watched root, and answers the commands
 * about it. Each task passes its rule and size checks, has a named output folder created and
 * resolved, and adds its roots to a common list. Outputs are compared with roots only when that
 * list is complete, since a loop can run between two tasks. The first failure ends the check with
 * its text.
 */
#include "jobs/watch_settings.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/json.h"
#include "common/os_error.h"
#include "common/text.h"
#include "jobs/folder_pattern.h"
#include "jobs/naming.h"
#include "jobs/paths.h"
#include "lib/commands.h"

namespace quorvex::jobs {

namespace {

constexpr std::string_view kSizeText = "图片尺寸必须大于 0";
constexpr std::string_view kRootMissingPrefix = "监测文件夹不存在：";
constexpr std::string_view kRootNotFolderText = "监测目标必须是文件夹";
constexpr std::string_view kRootsOverlapText = "监测目录重复或相互包含，请使用互不重叠的根目录";
constexpr std::string_view kLoopText = "输出目录与监测目录冲突，可能造成循环处理";

// realpath(3), with its errno on failure.
Result<std::filesystem::path> resolve(const std::string& path) {
    // realpath allocates the buffer with malloc, hence free as the deleter; it fails when the path
    // does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return err(last_os_error_text());
    return std::filesystem::path(resolved.get());
}

Result<void> check_folder_rule(const engine::WatcherSettings& task) {
    if (!task.folderRename) return {};
    const auto& rule = *task.folderRename;
    if (trim_white_space(rule.folderPattern).empty()) return err("请填写文件夹匹配规则");
    // The watcher compiles the pattern as given, not trimmed.
    if (auto compiled = FolderPattern::compile(rule.folderPattern); !compiled)
        return err("文件夹匹配规则无效：" + compiled.error());
    // Only the opening is searched, so any placeholder that starts this way is caught. A watch job
    // always passes index 1, so the number would not tell images apart.
    if (rule.renameTemplate.find("{index") != std::string::npos)
        return err("监控命名请使用 {name} 区分图片；序号仅用于批量预览重命名");
    return {};
}

Result<void> check_sizes(const engine::WatcherSettings& task) {
    // isfinite turns away NaN and infinity, the comparison zero and negative scales.
    if (task.maxWidth == 0 || task.maxHeight == 0 || !std::isfinite(task.scale) || !(task.scale > 0))
        return err(std::string(kSizeText));
    return {};
}

// What one accepted root brings to the loop check.
struct Accepted {
    WatchEntry entry;
    // The folder its outputs go to; none for "@same-folder".
    std::optional<std::filesystem::path> output;
};

}  // namespace

Result<std::vector<WatchEntry>> validate_watch_settings(const engine::WatcherSettings& settings) {
    std::vector<const engine::WatcherSettings*> tasks;
    // With profiles present, the outer settings only hold them and are not checked themselves.
    if (settings.profiles.empty()) {
        tasks.push_back(&settings);
    } else {
        for (const auto& p : settings.profiles) tasks.push_back(&p);
    }

    std::vector<Accepted> accepted;
    for (const engine::WatcherSettings* task : tasks) {
        QV_TRY(check_folder_rule(*task));
        QV_TRY(check_sizes(*task));

        engine::WatcherSettings copy = engine::clone_settings(*task);
        std::optional<std::filesystem::path> named_output;
        if (!task->outputFolder.empty() && task->outputFolder != kOutputFolderSameFolder) {
            // Created before it is resolved, because realpath needs an existing path. The folder
            // stays even if a later check refuses the settings.
            QV_TRY(create_folder_all(task->outputFolder));
            auto canonical = resolve(task->outputFolder);
            if (!canonical) return err(canonical.error());
            copy.outputFolder = display_path_string(*canonical);
            named_output = std::move(*canonical);
        }

        std::vector<std::string> roots = task->inputFolders;
        if (roots.empty()) roots.push_back(task->inputFolder);
        for (const std::string& given : roots) {
            auto root = resolve(given);
            if (!root) return err(std::string(kRootMissingPrefix) + given);
            struct stat st;
            if (::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return err(std::string(kRootNotFolderText));
            // Both directions are tried, so equal roots, a parent and a child are all refused,
            // across tasks too: /w and /w/a clash in either order. The paths are resolved, so a
            // link does not hide an overlap.
            for (const Accepted& a : accepted) {
                if (path_starts_with(root->native(), a.entry.root.native()) ||
                    path_starts_with(a.entry.root.native(), root->native()))
                    return err(std::string(kRootsOverlapText));
            }
            Accepted a{WatchEntry{*root, engine::clone_settings(copy)}, std::nullopt};
            if (named_output)
                a.output = named_output;
            else if (task->outputFolder.empty())
                a.output = *root / kDefaultOutputFolderName;
            accepted.push_back(std::move(a));
        }
    }

    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const std::string& root = accepted[i].entry.root.native();
        for (std::size_t j = 0; j < accepted.size(); ++j) {
            if (!accepted[j].output) continue;
            const std::string& out = accepted[j].output->native();
            // An output may lie below its own root, but may not equal or contain any root, nor lie
            // below another entry's. Root /a alone with output /a/out passes; roots /a and /b
            // sharing /a/out are refused, because the entry for /b would write into /a.
            if (path_starts_with(root, out) || (i != j && path_starts_with(out, root)))
                return err(std::string(kLoopText));
        }
    }

    std::vector<WatchEntry> entries;
    entries.reserve(accepted.size());
    for (auto& a : accepted) entries.push_back(std::move(a.entry));
    return entries;
}

// Appends to `out` without clearing it, which lets get_watcher_state place the settings after its
// own opening text.
void serialize_watcher_settings(const engine::WatcherSettings& settings, std::string& out) {
    json::Writer w;
    engine::write_json(w, settings);
    out += std::move(w).take();
}

std::string CommandOutcome::json() const {
    json::Writer w;
    w.begin_object().field("ok", ok).field("paths", paths).field("error", error).end_object();
    return std::move(w).take();
}

namespace {

QUORVEX_COMMAND(validate_watcher) {
    QV_ARG(engine::WatcherSettings, settings, args.required<engine::WatcherSettings>("settings"));
    auto entries = validate_watch_settings(settings);
    // A refusal is a normal answer with its text in `error`, not a failed command; the entries
    // themselves are dropped.
    const CommandOutcome outcome = entries ? CommandOutcome::success() : CommandOutcome::refused(entries.error());
    return shell::Answer::json_text(outcome.json());
}

QUORVEX_COMMAND(get_watcher_state) {
    bool active = false;
    {
        // Each lock is released before the next is taken, so the two are never held together;
        // `active` and the settings may therefore stem from different moments.
        auto watcher = ctx.state().watcher.lock();
        if (watcher.poisoned()) return err(std::string(shell::kWatcherPoisoned));
        active = *watcher != nullptr;
    }
    std::shared_ptr<const engine::WatcherSettings> settings;
    {
        auto held = ctx.state().watcherSettings.lock();
        if (held.poisoned()) return err(std::string(shell::kWatcherSettingsPoisoned));
        settings = *held;  // the record is never changed in place, so sharing it is a copy
    }
    std::string text = std::string("{\"active\":") + (active ? "true" : "false") + ",\"settings\":";
    if (settings)
        serialize_watcher_settings(*settings, text);
    else
        text += "null";
    text += "}";
    return shell::Answer::json_text(std::move(text));
}

}  // namespace

}  // namespace quorvex::jobs
