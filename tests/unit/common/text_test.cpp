/*
 * Fixes the exact results of small helpers with tables of inputs and outputs: repairing ill-formed
 * UTF-8, showing paths, wording system errors, and arithmetic that stops at the limits of its
 * type. The groups do not depend on each other, except that a displayed path has its bad bytes
 * replaced just as from_bytes_lossy replaces them. The expected error wording is that of glibc.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "common/os_error.h"
#include "common/saturating.h"
#include "common/text.h"

namespace quorvex {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// A subpart is the longest run that could still begin a valid sequence. F0 9F 98 lacks only its
// last byte and gives one mark, while E0 80 80 gives three, since 80 may not follow E0.
TEST(FromBytesLossy, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string in, out;
    };
    // Some literals are split, as in "\x82" "A", because a hex escape would otherwise take in the
    // next letter if that is a hex digit.
    for (const Case& c : {
             Case{"", ""},
             Case{"plain ascii", "plain ascii"},
             Case{"é中😀", "é中😀"},
             Case{"a\xFF" "b", "a" + R + "b"},
             Case{"\x80\x80", R + R},                          // lone continuation bytes: one each
             Case{"\xC0\xAF", R + R},                          // overlong lead is never valid
             Case{"\xE2\x82", R},                              // truncated 3-byte sequence: one
             Case{"\xE2\x82" "A", R + "A"},
             Case{"\xF0\x9F\x98", R},                          // truncated 4-byte sequence: one
             Case{"\xF0\x9F\x98" "\xF0\x9F\x98\x80", R + "😀"},
             Case{"\xED\xA0\x80", R + R + R},                  // surrogate: E D is cut at A0
             Case{"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
             Case{"\xE0\x80\x80", R + R + R},                  // overlong 3-byte
             Case{"\xF5\x80", R + R},
             // The example of Unicode's recommended practice.
             Case{"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
         }) {
        EXPECT_EQ(text::from_bytes_lossy(c.in), c.out);
        // Ill-formed bytes cannot survive the repair, so input and output are equal exactly when
        // the input was valid.
        EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
    }
}

// After the prefix is cut, a UNC path gets its two leading backslashes back, or it would no longer
// name a server. A prefix without its final backslash is not one and stays as it is.
TEST(DisplayPathString, StripsVerbatimPrefixes) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : {
             Case{"/home/u/Pictures", "/home/u/Pictures"},
             Case{"\\\\?\\C:\\Users\\x", "C:\\Users\\x"},
             Case{"\\\\?\\UNC\\server\\share", "\\\\server\\share"},
             Case{"\\\\?\\UNC\\", "\\\\"},
             Case{"\\\\?\\", ""},
             Case{"\\\\?", "\\\\?"},
             Case{"\\\\server\\share", "\\\\server\\share"},
             Case{"/tmp/bad\xFFname", "/tmp/bad" + R + "name"},
             Case{"", ""},
         }) {
        EXPECT_EQ(display_path_string(std::filesystem::path(c.in)), c.out) << c.in;
    }
}

TEST(OsErrorText, DescriptionAndNumber) {
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
    // Set directly before the call, since a library call in between might overwrite errno.
    errno = ENOSPC;
    EXPECT_EQ(last_os_error_text(), "No space left on device (os error 28)");
    EXPECT_EQ(os_error_text(9999), "Unknown error 9999 (os error 9999)");
}

TEST(Saturating, ClampsInsteadOfWrapping) {
    constexpr auto kU = std::numeric_limits<std::uint64_t>::max();
    constexpr auto kI = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(sat::add<std::uint64_t>(kU - 1, 5), kU);
    EXPECT_EQ(sat::add<std::uint64_t>(2, 3), 5u);
    EXPECT_EQ(sat::sub<std::uint64_t>(2, 3), 0u);
    // The product is above 2^32, so it comes out right only if it is formed in 64 bits.
    EXPECT_EQ(sat::mul<std::uint64_t>(24682128, 1024), 25274499072u);
    EXPECT_EQ(sat::mul<std::uint64_t>(kU / 2, 3), kU);
    EXPECT_EQ(sat::add<std::int64_t>(kI, 1), kI);
    // -kI is one above the minimum, so taking off 5 passes it by four and stops there.
    EXPECT_EQ(sat::add<std::int64_t>(-kI, -5), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(sat::sub<std::int64_t>(-kI, 5), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(sat::sub<std::int64_t>(kI, -5), kI);
    EXPECT_EQ(sat::mul<std::int64_t>(kI, -2), std::numeric_limits<std::int64_t>::min());
    // The true product is 2^32, whose low 32 bits are all zero: wrapping would give 0, not the
    // maximum.
    EXPECT_EQ(sat::mul<std::int32_t>(-65536, -65536), std::numeric_limits<std::int32_t>::max());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((sat::cast<std::uint32_t, std::int64_t>(-1)), 0u);
    EXPECT_EQ((sat::cast<std::uint32_t, std::uint64_t>(kU)), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ((sat::cast<std::int32_t, std::uint64_t>(7)), 7);
}

}  // namespace
}  // namespace quorvex
