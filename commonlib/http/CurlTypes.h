// curl's handle types without curl's header. curl declares the easy and multi handles as
// void (an identical redeclaration is allowed), the lists as incomplete structs.
#pragma once

typedef void CURL;
typedef void CURLM;
struct curl_slist;
struct curl_mime;
