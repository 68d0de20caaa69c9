#include "app/Updater/AtHand.h"

#include <cassert>
#include <vector>

#include "app/Updater/ScriptCheck.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"

namespace {

// Drops query and fragment, then takes what follows the last slash: "a/b/pkg.exe?x=1" gives
// "pkg.exe". Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is
// kept. A trailing slash gives an empty name.
std::u16string LastPathPart(const std::u16string& url) {
    const std::u16string path = url.substr(0, url.find_first_of(u"?#"));
    return path.substr(path.rfind(u'/') + 1);
}

}  // namespace

std::vector<std::u16string> PackageNamesAtHand(const PackageDescription& package) {
    std::vector<std::u16string> names;
    for (const std::u16string& name :
         {std::u16string(u"nvinstaller.exe"), LastPathPart(package.url)}) {
        if (!name.empty() && name.find(u'\\') == std::u16string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

std::u16string FindPackageAtHand(const std::u16string& exeDir, const PackageDescription& package) {
    if (package.size <= 0) {
        return {};
    }
    for (const std::u16string& name : PackageNamesAtHand(package)) {
        const std::u16string path = exeDir + u"\\" + name;
        if (GetTrustedFileSize(path) == package.size) {
            return path;
        }
    }
    return {};
}

bool ReadScriptAtHand(const std::u16string& path, std::string& body) {
    return ReadTrustedFile(path, static_cast<size_t>(kMaxScriptBytes), body);
}

PackageCopy::PackageCopy(std::u16string source, std::u16string target, PackageDescription package,
                         std::optional<BlockHashes> blockHashes, Progress progress, Done done)
    : m_source(std::move(source)),
      m_target(std::move(target)),
      m_package(std::move(package)),
      m_blockHashes(std::move(blockHashes)),
      m_progress(std::move(progress)),
      m_done(std::move(done)),
      m_thread(&PackageCopy::Run, this) {
    assert(IsOnMainThread());
}

PackageCopy::~PackageCopy() {
    assert(IsOnMainThread());
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PackageCopy::Run() {
    const std::string refusal = CopyAndCheck();
    if (!refusal.empty()) {
        LOG(LOG_ERROR, u"package at hand %s not taken: %s", m_source, refusal);
        // CopyAndCheck has returned, so its file handles are closed before the delete. This
        // happens on any refusal, even when the source could not be opened.
        DeleteFileRetry(m_target, 0);
    } else {
        LOG(LOG_INFO, u"package at hand %s taken: copied to %s", m_source, m_target);
    }
    // Once destruction has set m_stop, the owner is waiting in join and gets no verdict.
    if (!m_stop) {
        m_done(refusal.empty());
    }
}

std::string PackageCopy::CopyAndCheck() {
    // Opened afresh, not trusted from the size check: what is at the name by now may be another
    // thing (a pipe would hold the copy for ever).
    const platform::ScopedFileHandle source(OpenTrustedFile(m_source));
    if (!source.valid()) {
        return "cannot be opened as a file only the user could have put there";
    }
    uint32_t openError = 0;
    platform::FileOpenOptions write;
    write.access = platform::FileAccess::Write;
    write.creation = platform::FileCreation::CreateAlways;
    const platform::ScopedFileHandle target(platform::OpenFile(m_target, write, openError));
    if (!target.valid()) {
        return "the copy cannot be made, error " + std::to_string(openError);
    }
    MD5 md5;
    Sha256 sha256;
    std::vector<char> block(static_cast<size_t>(kBlockHashBytes));
    int64_t copied = 0;
    for (size_t index = 0;; ++index) {
        if (m_stop) {
            return "stopped";
        }
        size_t got = 0;
        uint32_t error = 0;
        if (!platform::ReadFile(source.get(), block.data(), block.size(), got, error)) {
            return "read error " + std::to_string(error);
        }
        if (got == 0) {
            break;
        }
        size_t written = 0;
        if (!platform::WriteFile(target.get(), block.data(), got, written, error)) {
            return "write error " + std::to_string(error);
        }
        md5.update(block.data(), got);
        sha256.Update(block.data(), got);
        if (m_blockHashes && (index >= m_blockHashes->blocks.size() ||
                              DigestOfBlock(block.data(), got) != m_blockHashes->blocks[index])) {
            return "block " + std::to_string(index) + " differs from its hash";
        }
        copied += static_cast<int64_t>(got);
        if (copied > m_package.size) {
            return "longer than the package";
        }
        m_progress(m_package.size, copied);
    }
    if (copied != m_package.size) {
        return "size " + std::to_string(copied) + ", the package has " +
               std::to_string(m_package.size);
    }
    md5.finalize();
    if (ToLowerWide(Utf8ToWide(md5.hex_digest())) != ToLowerWide(m_package.md5)) {
        return "MD5 differs";
    }
    if (ToLowerWide(Utf8ToWide(sha256.FinishHex())) != ToLowerWide(m_package.sha256)) {
        return "SHA-256 differs";
    }
    return {};
}
