/*
 * Turns the engine's numeric results into English phrases by looking codes up in constant tables.
 * A source's error is a pair: the kind picks the table or libcurl's own text, then the code picks
 * the entry, since one number can mean different things under different kinds. A task's result has
 * a table of its own. A code without an entry comes back as its number, except a task result,
 * which comes back as empty text. Nothing here keeps state, so the calls need no order.
 */
#include "commonlib/download/DownloadErrorText.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>

#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/download/peer/NVFileIO.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/File.h"

namespace {

// One row of a table. The code is 64 bits wide so that signed 32-bit codes and unsigned system
// errors both compare by value in the one TextOf.
struct CodeText {
    int64_t code;
    const char16_t* text;
};

// The engine's own codes (kind 3) as the downloads meet them.
constexpr CodeText kOwnCodes[] = {
    {CNVDownloadFileIO::kNotOpen, u"the data file was not open"},
    {CNVDownloadFileIO::kTooLong, u"it sent more than was asked for"},
    {CHttpDownloadPeer::kSizeChanged, u"the file there has another size than asked for"},
    {CHttpDownloadPeer::kWrongRange,
     u"its answers name other bytes of the file than were asked for"},
    {kHttpCodeTimeout, u"it sent nothing for 16 s"},
    {CHttpDownloadPeer::kAddressRedirected, u"it redirected a request pinned to its address"},
    {CHttpDownloadPeer::kAnswerLate, u"it did not answer in time, again and again"},
    {CHttpDownloadPeer::kOtherVersion, u"it serves a version of the file the download has left"},
    {CHttpDownloadPeer::kBlockHashMismatch, u"blocks it sent failed their hashes"},
    {kHttpCodeProxyLogin, u"the proxy asks for a login"},
    {kHttpCodeInsecureRedirect,
     u"a server redirected the https URL to plain http, which is refused (a download that "
     u"starts on https stays on https)"},
    {kHttpCodeSignInPage,
     u"a sign-in page of the network answered in place of the file"},
    {CHttpDownloadPeer::kEncodedAnswer,
     u"it sends the file encoded (Content-Encoding), not the file's bytes"},
};

// Each text starts with a space and a bracket because it is appended to the number: 404 gives "the
// server answered HTTP 404 (not found)", while 502 has no row and ends after the number.
constexpr CodeText kHttpReasons[] = {
    {400, u" (bad request)"},  {401, u" (a login is needed)"},     {403, u" (forbidden)"},
    {404, u" (not found)"},    {416, u" (range not satisfiable)"}, {429, u" (too many requests)"},
    {500, u" (server error)"}, {503, u" (busy or down)"},
};

constexpr CodeText kSystemErrors[] = {
    {platform::kErrorFileNotFound, u"no such file"},
    {platform::kErrorPathNotFound, u"no such folder"},
    {platform::kErrorAccessDenied, u"permission denied"},
    {platform::kErrorWriteProtect, u"read-only file system"},
    {platform::kErrorDiskFull, u"no space left on the disk"},
    {platform::kErrorFileTooLarge, u"file too large"},
    {platform::kErrorIoDevice, u"input/output error"},
};

// kTaskDone has no row, so success gives empty text. A system error code that arrives with et 0
// belongs to DescribeSystemError: looked up here, a number shared with a row would give that row's
// text.
constexpr CodeText kTaskResults[] = {
    {kTaskFileError, u"the data file cannot be made at the file's size"},
    {kTaskNoSource, u"no source could serve the file"},
    {kTaskFileChanged, u"the file on the server changed (another size, or it kept changing)"},
    {kTaskBlockHashFailed,
     u"a block kept failing its hash (every source that sent it was dropped)"},
    {kTaskSignInPage, u"a sign-in page of this network answered in place of the file"},
    {kTaskDiskFull, u"the disk has no room for the data file: it is full"},
    {kTaskDataFileBusy, u"another process is writing this download"},
    {kTaskEncodedAnswer, u"the server sends the file encoded (Content-Encoding), not its bytes"},
    {kTaskInsecureRedirect,
     u"a server redirected the https URL to plain http, which is refused (a download that "
     u"starts on https stays on https)"},
};

// The text of code in table, null when it has none.
template <size_t N>
const char16_t* TextOf(const CodeText (&table)[N], int64_t code) {
    // The first match wins, so a second row with the same code would never be reached.
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [code](const CodeText& entry) { return entry.code == code; });
    return it == std::end(table) ? nullptr : it->text;
}

}  // namespace

std::u16string DescribeSystemError(uint32_t code) {
    const char16_t* text = TextOf(kSystemErrors, code);
    return text ? text : FormatWide(u"system error %u", code);
}

std::u16string DescribeDownloadError(int32_t kind, int32_t code) {
    switch (kind) {
        case kHttpErrOk:
            return u"no error";
        case kHttpErrSys:
            // The cast wraps a negative code round to a large unsigned number: -1, having no row,
            // would read "system error 4294967295".
            return DescribeSystemError(static_cast<uint32_t>(code));
        case kHttpErrUser: {
            const char16_t* text = TextOf(kOwnCodes, code);
            return text ? text : FormatWide(u"error %d", code);
        }
        case kHttpErrHttp: {
            // kRangeIgnored comes under the HTTP kind but needs a sentence of its own, so it is
            // caught before the table; further down it would read as an ordinary HTTP answer with
            // its number.
            if (code == CHttpDownloadPeer::kRangeIgnored) {
                return u"it ignores ranges (it answered a range with the whole file)";
            }
            const char16_t* reason = TextOf(kHttpReasons, code);
            return FormatWide(u"the server answered HTTP %d%s", code, reason ? reason : u"");
        }
        case kHttpErrCurl:
            return Utf8ToWide(curl_easy_strerror(static_cast<CURLcode>(code)));
        default:
            return FormatWide(u"error %d:%d", kind, code);
    }
}

std::u16string DescribeTaskResult(int32_t ec) {
    const char16_t* text = TextOf(kTaskResults, ec);
    return text ? text : std::u16string();
}
