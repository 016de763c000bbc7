// {"fake":"grant","paths":[..]}: each path's canonical form enters grantedFiles, as the
// image intake commands would put it. {"fake":"export_folder","path":P} sets the export
// slot of selectedFolders (null clears it).
#include <filesystem>
#include <string>

#include "jobs/paths.h"
#include "platform/fake/fake_control.h"

namespace quorvex::platform::fake {
namespace {

Result<void> grant_control(HarnessContext& h, const json::Value& line) {
    const json::Value* paths = line.find("paths");
    if (paths == nullptr || !paths->is_array()) return err("`paths` must be a list of paths");
    auto granted = h.app.state.grantedFiles.lock();
    for (const auto& p : paths->as_array()) {
        if (!p.is_string()) return err("`paths` must be a list of paths");
        granted->insert(jobs::canonical_or_as_passed(p.as_string()));
    }
    return {};
}

Result<void> export_folder_control(HarnessContext& h, const json::Value& line) {
    const json::Value* path = line.find("path");
    if (path == nullptr || !(path->is_string() || path->is_null())) return err("`path` must be a path or null");
    auto folders = h.app.state.selectedFolders.lock();
    if (path->is_null())
        folders->export_folder.reset();
    else
        folders->export_folder = std::filesystem::path(path->as_string());
    return {};
}

FakeControlRegistration grant_reg("grant", &grant_control);
FakeControlRegistration export_folder_reg("export_folder", &export_folder_control);

}  // namespace
}  // namespace quorvex::platform::fake
