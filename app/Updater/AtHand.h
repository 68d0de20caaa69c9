// What may lie beside the program for an install without the network (a USB stick holding the
// program, its script and the package): the signed script, taken when no update host gives
// one, and the package, taken instead of a download.
//
// The package is copied into the staging folder on a thread of its own (PackageCopy) and taken
// only when the copy's bytes match the signed script: its size, MD5, SHA-256 and, when the
// download has them, its block hashes. The copy is hashed as it is written, so what is checked
// is the copy the install job runs, never the file beside the program.
//
// Threads: the free functions on any thread. A PackageCopy is constructed and destroyed on the
// main thread; its callbacks run on the copy's thread. The destructor interrupts the copy (at
// its next block) and joins the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Updater/PackageDescription.h"
#include "commonlib/crypto/BlockHashes.h"

inline constexpr char16_t kScriptAtHand[] = u"nvminiinstall.txt";

// What lies beside the program is taken only when nobody but the user could have put it there
// or changed it (OpenTrustedFile of FileUtils.h: no link, pipe or device, owned by the user or
// root, writable by no one else); anything else is ignored with a log line.

// The bytes of the script at path: false when there is none, it is ignored, or it is longer
// than a script may be (kMaxScriptBytes).
bool ReadScriptAtHand(const std::u16string& path, std::string& body);

// The file beside the program that may be the package: nvinstaller.exe, else the last part of
// the package's URL; empty when neither is there with the package's size. The copy opens it
// again by the same rule.
std::u16string FindPackageAtHand(const std::u16string& exeDir, const PackageDescription& package);
// The names a package may have beside the program, in that order.
std::vector<std::u16string> PackageNamesAtHand(const PackageDescription& package);

class PackageCopy {
public:
    using Progress = std::function<void(int64_t total, int64_t copied)>;
    // matched: the copy at target is the package; otherwise target is gone again.
    using Done = std::function<void(bool matched)>;

    PackageCopy(std::u16string source, std::u16string target, PackageDescription package,
                std::optional<BlockHashes> blockHashes, Progress progress, Done done);
    ~PackageCopy();
    PackageCopy(const PackageCopy&) = delete;
    PackageCopy& operator=(const PackageCopy&) = delete;

private:
    void Run();
    // Copies and hashes; the reason for the log when the copy is not the package.
    std::string CopyAndCheck();

    const std::u16string m_source;
    const std::u16string m_target;
    const PackageDescription m_package;
    const std::optional<BlockHashes> m_blockHashes;
    const Progress m_progress;
    const Done m_done;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
