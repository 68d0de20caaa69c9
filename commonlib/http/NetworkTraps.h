// What a network puts between the installer and its servers that is no fault of theirs, told
// apart so the user hears the real cause: a sign-in page answering in place of a file (a
// hotel's or a station's network before its login), and a clock so wrong that valid
// certificates look expired or not yet valid. Stateless; any thread.
#pragma once

#include <string_view>

// The answer is an HTML page where a file was expected: a Content-Type of text/html (any
// parameters, any case), or a body that begins, after white space, with "<!DOCTYPE" or
// "<html" in any case.
bool LooksLikeSignInPage(std::string_view contentType, std::string_view bodyStart);

// A TLS peer verification failed (curl's result) because a certificate is outside its dates
// at the system time: verifyResult is the certificate check's result (X509_V_ERR_*).
bool CertificateDatesRefused(long verifyResult);
