// The transport safety settings every transfer gets: http and https only, and https only
// after a redirect of a request that started on https (what its certificate check protects
// must not go on in the clear), peer and host verification, no signals (transfers run on worker
// threads), and an optional extra CA bundle. Which proxy a transfer takes is ProxyRoutes.h's.
#pragma once

#include <string>

#include "commonlib/http/CurlTypes.h"

// Process-wide: a CA bundle file (host path) trusted instead of the system's store; empty
// (the default) uses the system's store. Takes effect for transfers prepared afterwards.
// Any thread.
void SetHttpCaBundle(const std::string& path);
std::string GetHttpCaBundle();

// Applies the settings to an easy handle about to fetch url; false if curl refused one.
bool ApplyHttpSecurity(CURL* easy, const std::string& url);
