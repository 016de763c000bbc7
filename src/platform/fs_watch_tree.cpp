/*
 * Keeps the watched folders as nodes keyed by watch descriptor and linked both ways: a node names
 * its parent, and the parent's children map leads from a name back to the descriptor. Additions
 * and moves write both links, and paths are built by climbing parents up to a root. Removal has
 * two forms: detach takes a whole subtree, while forget takes one node and marks those below it as
 * orphans. There is no lock here, so callers have to keep calls from overlapping.
 */
#include "platform/fs_watch_tree.h"

#include <unordered_set>

namespace quorvex::platform {

bool WatchTree::add_root(int wd, std::filesystem::path path) {
    if (nodes_.count(wd)) return false;
    nodes_[wd] = Node{-1, path.string(), {}};
    return true;
}

bool WatchTree::add_child(int wd, int parent, const std::string& name) {
    if (nodes_.count(wd)) return false;
    auto p = nodes_.find(parent);
    if (p == nodes_.end()) return false;
    // A folder that replaced a watched one under the same name takes over the name;
    // the old entry goes when its own watch is dropped.
    p->second.children[name] = wd;
    nodes_[wd] = Node{parent, name, {}};
    return true;
}

bool WatchTree::is_root(int wd) const {
    auto it = nodes_.find(wd);
    return it != nodes_.end() && it->second.parent == -1;
}

std::optional<int> WatchTree::child(int parent, const std::string& name) const {
    auto p = nodes_.find(parent);
    if (p == nodes_.end()) return std::nullopt;
    auto c = p->second.children.find(name);
    if (c == p->second.children.end()) return std::nullopt;
    return c->second;
}

std::optional<std::filesystem::path> WatchTree::path_of(int wd) const {
    std::vector<const std::string*> names;
    for (int cur = wd;;) {
        auto it = nodes_.find(cur);
        if (it == nodes_.end()) return std::nullopt;
        // Pointers are enough, since nothing changes nodes_ before the path is joined.
        names.push_back(&it->second.name);
        if (it->second.parent == -1) break;
        // Guards against a cycle, which only a corrupted tree could hold.
        if (names.size() > nodes_.size()) return std::nullopt;
        cur = it->second.parent;
    }
    std::filesystem::path out(*names.back());
    // Names were gathered from the folder upwards, so they are joined in reverse: c, b, /r becomes
    // /r/b/c.
    for (auto it = names.rbegin() + 1; it != names.rend(); ++it) out /= **it;
    return out;
}

std::optional<std::filesystem::path> WatchTree::path_of(int wd, const std::string& name) const {
    auto dir = path_of(wd);
    if (!dir) return std::nullopt;
    if (name.empty()) return dir;
    return *dir / name;
}

void WatchTree::unlink_from_parent(int wd, const Node& node) {
    if (node.parent == -1) return;
    auto p = nodes_.find(node.parent);
    if (p == nodes_.end()) return;
    auto c = p->second.children.find(node.name);
    // The name may have passed to a newer folder: after wd 9 replaced wd 5 as "a", removing 5 must
    // leave "a" leading to 9.
    if (c != p->second.children.end() && c->second == wd) p->second.children.erase(c);
}

std::optional<int> WatchTree::move(int from_parent, const std::string& from_name, int to_parent,
                                   const std::string& to_name) {
    auto moved = child(from_parent, from_name);
    if (!moved) return std::nullopt;
    auto dest = nodes_.find(to_parent);
    if (dest == nodes_.end()) {
        // The destination is not watched: the folder has left the tree.
        detach(*moved);
        return std::nullopt;
    }
    // The child lookup above proves from_parent exists, so this adds no node and dest stays valid.
    // The old name goes first, so a move onto the same parent and name keeps its entry.
    nodes_[from_parent].children.erase(from_name);
    dest->second.children[to_name] = *moved;
    Node& node = nodes_[*moved];
    node.parent = to_parent;
    node.name = to_name;
    return moved;
}

std::vector<int> WatchTree::detach(int wd) {
    std::vector<int> out;
    auto it = nodes_.find(wd);
    if (it == nodes_.end()) return out;
    unlink_from_parent(wd, it->second);
    std::unordered_set<int> seen{wd};
    out.push_back(wd);
    // The list grows as it is walked, so it is indexed, not iterated: with 1 above 2 and 3, and 2
    // above 4, it becomes 1, 2, 3, 4. Nodes are erased only afterwards, because their children
    // maps drive the walk.
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto n = nodes_.find(out[i]);
        if (n == nodes_.end()) continue;
        for (const auto& [name, c] : n->second.children) {
            if (seen.insert(c).second) out.push_back(c);
        }
    }
    for (int w : out) nodes_.erase(w);
    return out;
}

std::vector<int> WatchTree::detach(int parent, const std::string& name) {
    auto c = child(parent, name);
    if (!c) return {};
    return detach(*c);
}

void WatchTree::forget(int wd) {
    auto it = nodes_.find(wd);
    if (it == nodes_.end()) return;
    unlink_from_parent(wd, it->second);
    // Folders still below it can no longer be named; their own IN_IGNORED follows or
    // their events are dropped as unknown.
    for (const auto& [name, c] : it->second.children) {
        auto n = nodes_.find(c);
        if (n != nodes_.end() && n->second.parent == wd) n->second.parent = kOrphan;
    }
    nodes_.erase(it);
}

}  // namespace quorvex::platform
