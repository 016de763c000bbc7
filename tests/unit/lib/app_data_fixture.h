// A temp folder as the application data folder's parent (XDG_DATA_HOME), restored after.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvex::testing {

class AppDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quorvex-appdata-XXXXXX";
        // mkdtemp replaces the X characters in place, so the template is a writable array and
        // root_ is read from it afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Copied before the variable is overwritten. An unset variable leaves saved_ empty, and
        // TearDown then unsets it again.
        if (const char* old = ::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
        // Only a path; the folder is not created here.
        data_ = root_ / "com.quorvex.desktop";
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_, data_;

private:
    std::optional<std::string> saved_;
};

}  // namespace quorvex::testing
