// The folders an inotify stream watches, as a tree of watch descriptors. Each folder
// keeps only its parent and its own name, so paths are built when asked for and stay
// right after a folder above them is renamed.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvex::platform {

class WatchTree {
public:
    // A root keeps its whole path as its name. False when `wd` is already known.
    bool add_root(int wd, std::filesystem::path path);
    // False when `wd` is already known (the same folder reached twice) or the parent is not.
    bool add_child(int wd, int parent, const std::string& name);

    bool contains(int wd) const { return nodes_.count(wd) != 0; }
    bool is_root(int wd) const;
    std::optional<int> child(int parent, const std::string& name) const;

    // The folder's current path; none when it or a folder above it is no longer known.
    std::optional<std::filesystem::path> path_of(int wd) const;
    std::optional<std::filesystem::path> path_of(int wd, const std::string& name) const;

    // A folder renamed within the tree: the child `from_name` of `from_parent` becomes
    // `to_name` under `to_parent`. A folder it replaces stays until its own removal.
    // Returns the moved folder's wd when it was watched.
    std::optional<int> move(int from_parent, const std::string& from_name, int to_parent,
                            const std::string& to_name);

    // Drops the folder and every folder below it (moved out); returns their wds, the
    // folder first, so the caller can remove their watches.
    std::vector<int> detach(int wd);
    std::vector<int> detach(int parent, const std::string& name);

    // The kernel dropped this watch (IN_IGNORED): forget that one folder.
    void forget(int wd);

    std::size_t size() const { return nodes_.size(); }

private:
    static constexpr int kOrphan = -2;  // the parent's watch was dropped
    struct Node {
        int parent = -1;  // -1 for a root
        std::string name;  // a root's whole path
        std::map<std::string, int> children;
    };
    void unlink_from_parent(int wd, const Node& node);

    std::unordered_map<int, Node> nodes_;
};

}  // namespace quorvex::platform
