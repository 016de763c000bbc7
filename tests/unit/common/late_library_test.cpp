/*
 * Checks that libcurl calls made through the forwarders act as direct calls would, and that a
 * library or function that cannot be found ends the process with a readable reason. One curl
 * handle goes from creation to cleanup in the first test. The second calls symbol itself inside
 * death tests, because its failure path exits the process instead of returning.
 */
#include "common/late_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvex::late {
namespace {

// libcurl's option and info arguments pass through the forwarders' variable arguments: a
// pointer, a long and a curl_off_t each arrive as given.
TEST(LateLibrary, CurlOptionsAndInfoPassThrough) {
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    int mark = 0;
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_PRIVATE, &mark), CURLE_OK);
    char* back = nullptr;
    EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_PRIVATE, &back), CURLE_OK);
    EXPECT_EQ(back, reinterpret_cast<char*>(&mark));
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_TIMEOUT, -5L), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);
    // -2 lies below -1, the lowest size curl takes, so the refusal shows that the sign of the
    // 64-bit argument arrived.
    EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t{-2}), CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(std::string(curl_easy_strerror(CURLE_OK)), "No error");
    curl_easy_cleanup(handle);
}

TEST(LateLibraryDeathTest, AMissingLibraryOrFunctionEndsWithTheReason) {
    EXPECT_EXIT(symbol("libquorvex-absent.so.9", "f"), ::testing::ExitedWithCode(101),
                "cannot load libquorvex-absent.so.9: libquorvex-absent.so.9: cannot open shared object file");
    // libz.so.1 does load, so this reaches the second failure: library found, name absent.
    EXPECT_EXIT(symbol("libz.so.1", "quorvex_no_such_function"), ::testing::ExitedWithCode(101),
                "libz.so.1 has no quorvex_no_such_function");
}

}  // namespace
}  // namespace quorvex::late
