/*
 * Pins down how the URL helpers read text: scheme, host, port, reference resolution and the
 * ordering of lists. Each test walks a table of inputs and expected results, including malformed
 * ones, so the tables record the exact leniency of each helper. The host and port helpers never
 * report an error here; they give an empty host or a default port. Wide texts go through
 * WideToUtf8 where a failure message has to print them.
 */
#include "commonlib/util/UrlUtils.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "commonlib/util/CommonUtils.h"

namespace {

// The check is a case-sensitive prefix test that also wants at least one character after "https".
// That is why "https" alone fails while "https:" and even "httpsx" pass.
TEST(IsHttps, Table) {
    struct Case {
        std::u16string url;
        bool expected;
    };
    const Case cases[] = {
        {u"https://a.invalid/x", true},
        {u"https:", true},
        {u"https", false},
        {u"HTTPS://a.invalid", false},
        {u"http://a.invalid", false},
        {u"", false},
        {u"httpsx", true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(IsHttps(cases[i].url), cases[i].expected);
    }
}

// Only the last label counts, compared without regard to case and with a final dot ignored. It
// must match whole: "xinvalid" and "norvo.invalidx" are ordinary hosts, and so is
// "invalid.example", where the label comes first.
TEST(IsReservedInvalidHost, Table) {
    const struct {
        const char16_t* host;
        bool invalid;
    } cases[] = {
        {u"update.norvo.invalid", true}, {u"INVALID", true},   {u"a.Invalid.", true},
        {u"invalid.example", false},     {u"xinvalid", false}, {u"localhost", false},
        {u"127.0.0.1", false},           {u"", false},         {u"norvo.invalidx", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.invalid, IsReservedInvalidHost(c.host)) << WideToUtf8(c.host);
    }
}

TEST(GetUrlHost, Table) {
    struct Case {
        std::u16string url;
        std::u16string host;
    };
    const Case cases[] = {
        {u"http://update.norvo.invalid/path/x.ini", u"update.norvo.invalid"},
        {u"https://cdn-1.norvo.invalid:8443/a?b=c", u"cdn-1.norvo.invalid"},  // without port
        {u"http://127.0.0.2:8080", u"127.0.0.2"},
        {u"update.norvo.invalid/x", u"update.norvo.invalid"},  // no scheme
        {u"host_name.invalid/x", u"host"},  // stops at the first character outside the set
        {u"http://user@host.invalid/", u"user"},
        {u"http://", u""},
        {u"", u""},
        {u"ftp://Files.Example.invalid/", u"Files.Example.invalid"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(GetUrlHost(cases[i].url), cases[i].host);
    }
}

TEST(GetUrlPort, Table) {
    struct Case {
        std::u16string url;
        int32_t port;
    };
    const Case cases[] = {
        {u"http://a.invalid/x", 80},
        {u"https://a.invalid/x", 443},
        {u"http://a.invalid:8080/x", 8080},
        {u"https://a.invalid:8443", 8443},
        {u"https://a.invalid:0/x", 443},  // ":0" is no port
        {u"http://a.invalid:0", 80},
        {u"http://a.invalid:/x", 80},
        {u"http://a.invalid:99999/x", 80},
        {u"https://a.invalid/p:81", 443},  // a ":" after the path is not a port
        {u"a.invalid:81/x", 81},           // no scheme
        {u"", 80},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(GetUrlPort(cases[i].url), cases[i].port);
    }
}

// The accepted texts hold nothing but digits and dots, and at least one character. This does not
// prove a valid address, as "10" and "..." pass too; a port, a space or an IPv6 colon makes the
// result false.
TEST(IsIpText, Table) {
    struct Case {
        std::u16string text;
        bool expected;
    };
    const Case cases[] = {
        {u"127.0.0.1", true}, {u"10", true},         {u"...", true},
        {u"", false},         {u"a.invalid", false}, {u"127.0.0.1:80", false},
        {u"::1", false},      {u" 1.2.3.4", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(IsIpText(cases[i].text), cases[i].expected);
    }
}

// A relative name replaces the last path segment of the base, whose query and fragment are
// dropped. A leading slash replaces the whole path but keeps host and port, and a complete URL
// replaces the base entirely. A base without a path gets the separating slash.
TEST(ResolveUrl, ReadsAReferenceAsALinkInAPageAtTheBase) {
    const struct {
        const char16_t* base;
        const char16_t* reference;
        const char16_t* resolved;
    } cases[] = {
        {u"http://127.0.0.1:8080/pkg/a.exe", u"a.exe.blockhashes",
         u"http://127.0.0.1:8080/pkg/a.exe.blockhashes"},
        {u"https://dl.localhost/pkg/a.exe?v=2#x", u"h.txt", u"https://dl.localhost/pkg/h.txt"},
        {u"http://127.0.0.1:8080/pkg/a.exe", u"/other/h.txt", u"http://127.0.0.1:8080/other/h.txt"},
        {u"http://127.0.0.1:8080", u"h.txt", u"http://127.0.0.1:8080/h.txt"},
        {u"http://127.0.0.1/a.exe", u"https://127.0.0.2/h.txt", u"https://127.0.0.2/h.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::u16string(c.resolved), ResolveUrl(c.base, c.reference))
            << WideToUtf8(c.base) << " + " << WideToUtf8(c.reference);
    }
}

// The order within each group must survive, so an unstable sort would break these cases: a, b, c,
// d with https on b and d becomes b, d, a, c.
TEST(SortHttpsFirst, KeepsTheOrderWithinBothGroups) {
    using Urls = std::vector<std::u16string>;
    struct Case {
        Urls input;
        Urls expected;
    };
    const Case cases[] = {
        {{u"http://a", u"https://b", u"http://c", u"https://d"},
         {u"https://b", u"https://d", u"http://a", u"http://c"}},
        {{u"http://a", u"http://b"}, {u"http://a", u"http://b"}},  // no https: unchanged
        {{u"https://a", u"https://b"}, {u"https://a", u"https://b"}},
        {{}, {}},
        {{u"HTTPS://x", u"https://y"}, {u"https://y", u"HTTPS://x"}},  // exact case only
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        // Sorting happens in place, so the vector and the list each start from their own copy of
        // the row's input. The list run shows that the helper does not need random access
        // iterators.
        Urls urls = cases[i].input;
        SortHttpsFirst(urls);
        EXPECT_EQ(urls, cases[i].expected);
        std::list<std::u16string> list(cases[i].input.begin(), cases[i].input.end());
        SortHttpsFirst(list);
        EXPECT_EQ(Urls(list.begin(), list.end()), cases[i].expected);
    }
}

}  // namespace
