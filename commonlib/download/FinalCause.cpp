/*
 * Looks up a source's failure code in a fixed table that gives the task's result and the text for
 * its record.
 */
#include "commonlib/download/FinalCause.h"

#include "commonlib/download/DownloadResult.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"

namespace {

constexpr FinalCause kFinalCauses[] = {
    {CHttpDownloadPeer::kSizeChanged, kTaskFileChanged, u"文件已变更，大小与预期不符"},
    // The network wants a sign-in first.
    {kHttpCodeSignInPage, kTaskSignInPage, u"a sign-in page of this network answered"},
    // Its bytes are not the file's.
    {CHttpDownloadPeer::kEncodedAnswer, kTaskEncodedAnswer,
     u"the server sends the file encoded (Content-Encoding)"},
    {kHttpCodeInsecureRedirect, kTaskInsecureRedirect,
     u"redirected from https to plain http: refused"},
};

}  // namespace

// The pointer is into the constant table: it stays good after the call and is not the caller's to
// free.
const FinalCause* FinalCauseOf(int32_t code) {
    for (const FinalCause& cause : kFinalCauses) {
        if (cause.code == code) {
            return &cause;
        }
    }
    return nullptr;
}
