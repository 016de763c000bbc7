#include "platform/fs_watch_tree.h"

#include <gtest/gtest.h>

namespace quorvex::platform {
namespace {

// /r (1) with /r/a (2), /r/a/b (3), /r/a/b/c (4) and /r/d (5).
class WatchTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.add_root(1, "/r"));
        ASSERT_TRUE(tree.add_child(2, 1, "a"));
        ASSERT_TRUE(tree.add_child(3, 2, "b"));
        ASSERT_TRUE(tree.add_child(4, 3, "c"));
        ASSERT_TRUE(tree.add_child(5, 1, "d"));
    }
    std::string path(int wd, const std::string& name = "") {
        auto p = tree.path_of(wd, name);
        return p ? p->string() : "<none>";
    }
    WatchTree tree;
};

TEST_F(WatchTreeTest, PathsAreBuiltFromTheParents) {
    EXPECT_EQ(path(4), "/r/a/b/c");
    EXPECT_EQ(path(4, "x.png"), "/r/a/b/c/x.png");
    EXPECT_EQ(path(1, "y.png"), "/r/y.png");
    EXPECT_EQ(path(99, "y.png"), "<none>");
    EXPECT_TRUE(tree.is_root(1));
    EXPECT_FALSE(tree.is_root(2));
    // The same folder reached twice keeps its first place.
    EXPECT_FALSE(tree.add_child(3, 5, "again"));
    EXPECT_EQ(path(3), "/r/a/b");
    EXPECT_FALSE(tree.add_child(6, 99, "orphan"));
    EXPECT_FALSE(tree.contains(6));
}

TEST_F(WatchTreeTest, RenamedFolderMovesItsWholeSubtree) {
    EXPECT_EQ(tree.move(1, "a", 1, "a2"), 2);
    EXPECT_EQ(path(4, "f"), "/r/a2/b/c/f");
    EXPECT_FALSE(tree.child(1, "a"));
    EXPECT_EQ(tree.child(1, "a2"), 2);

    // Into another watched folder.
    EXPECT_EQ(tree.move(3, "c", 5, "c"), 4);
    EXPECT_EQ(path(4), "/r/d/c");
    EXPECT_FALSE(tree.child(3, "c"));
    // An unwatched name has nothing to move.
    EXPECT_FALSE(tree.move(1, "nothing", 1, "x"));
}

TEST_F(WatchTreeTest, RenameOverAWatchedFolderKeepsTheNewOneWhenTheOldIsIgnored) {
    // "mv /r/a/b/c /r/d" is not possible, but "mv /r/d /r/a/b/c" over an empty c is.
    ASSERT_TRUE(tree.add_child(6, 5, "e"));
    EXPECT_EQ(tree.move(1, "d", 3, "c"), 5);
    EXPECT_EQ(tree.child(3, "c"), 5);
    tree.forget(4);  // the replaced folder's watch is dropped afterwards
    EXPECT_EQ(tree.child(3, "c"), 5);
    EXPECT_EQ(path(6), "/r/a/b/c/e");
}

TEST_F(WatchTreeTest, MoveOutDetachesEverythingBelow) {
    auto gone = tree.detach(1, "a");
    ASSERT_EQ(gone.size(), 3u);
    EXPECT_EQ(gone.front(), 2);
    for (int wd : {2, 3, 4}) EXPECT_FALSE(tree.contains(wd)) << wd;
    EXPECT_FALSE(tree.child(1, "a"));
    EXPECT_EQ(path(5), "/r/d");
    EXPECT_EQ(tree.size(), 2u);
    // Their IN_IGNORED comes later and finds nothing.
    tree.forget(3);
    EXPECT_EQ(tree.size(), 2u);
    // A move to a folder outside the tree is a move out as well.
    EXPECT_FALSE(tree.move(1, "d", 42, "d"));
    EXPECT_FALSE(tree.contains(5));
}

TEST_F(WatchTreeTest, DeletionAndIgnored) {
    // rm -r removes from the bottom up; each folder's IN_IGNORED follows.
    tree.forget(4);
    EXPECT_FALSE(tree.child(3, "c"));
    EXPECT_EQ(path(3, "f"), "/r/a/b/f");
    tree.forget(3);
    tree.forget(2);
    EXPECT_EQ(tree.size(), 2u);
    // A folder whose watch goes while folders below it remain: they can no longer be
    // named, and are not mistaken for roots.
    ASSERT_TRUE(tree.add_child(6, 5, "e"));
    tree.forget(5);
    EXPECT_EQ(path(6, "f"), "<none>");
    EXPECT_FALSE(tree.is_root(6));
    // A name created again after a deletion gets its new watch.
    ASSERT_TRUE(tree.add_child(7, 1, "a"));
    EXPECT_EQ(path(7), "/r/a");
    // The root itself.
    tree.forget(1);
    EXPECT_EQ(path(7), "<none>");
}

}  // namespace
}  // namespace quorvex::platform
