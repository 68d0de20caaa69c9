// Sign-in pages told apart from other answers: a table of headers and bodies. (Certificate
// dates are tested against a server with an expired certificate, in the command tests.)
#include "commonlib/http/NetworkTraps.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkTraps, AnHtmlAnswerIsASignInPageWhateverItsHeadersSay) {
    const struct {
        const char* contentType;
        const char* body;
        bool signInPage;
    } rows[] = {
        {"text/html", "", true},
        {"Text/HTML; charset=utf-8", "[Install]", true},
        {" text/html ;charset=gbk", "", true},
        {"text/plain", "<!DOCTYPE html><html>", true},
        {"", "\xEF\xBB\xBF  \r\n<HTML><body>Sign in</body>", true},
        {"application/octet-stream", "\n<!doctype HTML>", true},
        {"text/plain", "[Install]\r\nUrl=http://127.0.0.1/", false},
        {"text/htmlx", "MZ\x90", false},
        {"application/xhtml+xml", "<?xml version=\"1.0\"?>", false},
        {"text/plain", "<htm", false},
        {"", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.signInPage, LooksLikeSignInPage(row.contentType, row.body))
            << row.contentType << " | " << row.body;
    }
}

}  // namespace
