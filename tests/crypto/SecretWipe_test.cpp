// A secret's bytes are overwritten before its memory is given back: the string's own buffer,
// its spare capacity (where an earlier, longer value may lie) included, and a moved-from
// login's. (What a freed heap buffer held cannot be looked at without reading freed memory;
// the wipe before the free is the same call.)
#include "commonlib/crypto/SecretWipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commonlib/http/ProxyLogins.h"

namespace {

// Whether the capacity bytes from data hold nothing but zeros. The buffer is still the
// string's own: it is read where the string keeps its characters, not after a free.
bool AllZero(const char* data, size_t capacity) {
    return std::all_of(data, data + capacity, [](char c) { return c == '\0'; });
}

TEST(SecretWipe, EveryByteOfTheBufferIsOverwritten) {
    std::string secret = "an earlier password, longer than the one now";
    secret = "short";
    const char* buffer = secret.data();
    const size_t capacity = secret.capacity();
    WipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(buffer, secret.data());
    EXPECT_TRUE(AllZero(buffer, capacity));
}

TEST(SecretWipe, AMovedOrReplacedLoginLeavesNothingBehind) {
    // Short enough to live in the object's own buffer, which a move copies and leaves.
    ProxyLogin typed("kx", "pa55");
    const char* password = typed.password.data();
    const size_t capacity = typed.password.capacity();
    ProxyLogin kept(std::move(typed));
    EXPECT_EQ("pa55", kept.password);
    EXPECT_TRUE(typed.password.empty());
    EXPECT_TRUE(AllZero(password, capacity));

    ProxyLogin moved("kx", "pa55");
    const char* movedPassword = moved.password.data();
    CProxyLogins logins;
    logins.Set("proxy:3128", std::move(moved));
    EXPECT_TRUE(AllZero(movedPassword, capacity));
    logins.Set("proxy:3128", ProxyLogin("kx", "new"));
    EXPECT_EQ("new", logins.Find("proxy:3128")->password);
}

}  // namespace
