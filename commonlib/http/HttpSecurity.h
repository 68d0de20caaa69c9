// The transport safety settings every transfer gets: http and https only, and https only
// after a redirect of a request that started on https (what its certificate check protects
// must not go on in the clear), peer and host verification, no signals (transfers run on worker
// threads), and an optional extra CA bundle. Which proxy a transfer takes is ProxyRoutes.h's.
#pragma once

#include <string>
#include <string_view>

#include "commonlib/http/CurlTypes.h"

// Process-wide: a CA bundle file (host path) trusted instead of the system's store; empty
// (the default) uses the system's store. Takes effect for transfers prepared afterwards.
// Any thread.
void SetHttpCaBundle(const std::string& path);
std::string GetHttpCaBundle();

// Applies the settings to an easy handle about to fetch url; false if curl refused one.
bool ApplyHttpSecurity(CURL* easy, const std::string& url);

// curl's rule for the redirects it follows, for those the engine follows itself (or sees curl
// follow): a redirect from the URL being answered (from) to location may not leave https. A
// location without a scheme ("/path", "//host/path") keeps from's scheme.
bool RedirectLeavesHttps(std::u16string_view from, std::u16string_view location);
// The URL whose scheme the next response has after a redirect to location: location when it
// names a scheme, else from.
std::u16string RedirectTarget(std::u16string_view from, std::u16string_view location);
