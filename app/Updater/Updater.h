// Updater: fetches the update script, turns it into the package description, downloads the
// platform installer through the download service and reports to its listener. A script the
// build's signature check refuses (ScriptCheck.h) is a failed fetch at that URL. Every
// asynchronous completion is posted to its own message-only window, so the listener is
// always called on the main thread and never from inside an engine callback.
//
// Main thread only. Owned by the main window: one per install attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Updater/GameEventListener.h"
#include "app/Updater/PackageDescription.h"
#include "app/Updater/ScriptCheck.h"
#include "commonlib/core/ProtoValue.h"
#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/download/ChunkMapSource.h"
#include "commonlib/http/HttpCommand.h"
#include "platform/MessageLoop.h"

class CDigestFollower;
class PackageCopy;
class SpareDnsTable;

// The update script URLs, first match wins: the settings file's UpdateURL alone, the test
// script URL of a test build, else the three URLs of the update hosts.
std::vector<std::u16string> UpdateScriptUrls(bool testBuild);

// The folder inside the install folder that the platform installer is downloaded into, with
// the download engine's partial and meta files: only this user may enter it (see
// platform::PrepareStagingFolder). And the installer's path there, where it is verified and
// run from.
std::u16string InstallerStagingFolder(std::u16string_view installDir);
std::u16string DownloadedInstallerPath(std::u16string_view installDir);

class Updater {
public:
    // Messages of the message-only window.
    static constexpr platform::UINT kScriptReply = 2024;
    static constexpr platform::UINT kProgress = 2025;
    static constexpr platform::UINT kDownloadDone = 2026;
    static constexpr platform::UINT kBlockHashesReply = 2027;
    static constexpr platform::UINT kCopyProgress = 2028;
    static constexpr platform::UINT kCopyDone = 2029;
    static constexpr platform::UINT kChunkMapReply = 2030;

    // addresses gives the fall-back lists (apiIps for the script, downloadIps for the download
    // as they are when it starts).
    Updater(std::u16string installDir, bool testBuild, IGameEventListener* listener,
            const SpareDnsTable& addresses);
    // The same with the script URLs chosen by the caller (the main window chooses them once
    // for its version check and every updater).
    Updater(std::u16string installDir, std::vector<std::u16string> urls,
            IGameEventListener* listener, const SpareDnsTable& addresses);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The bytes free for this user on the drive of a path, asked once the script is in; by
    // default the disk's own figure.
    void SetFreeSpaceQuery(std::function<uint64_t(std::u16string_view)> freeSpace) {
        m_freeSpace = std::move(freeSpace);
    }

    // 0 or an error code of the message loop.
    uint32_t CreateMessageWindow();
    void RequestScript();
    void Stop();
    // Starts the download into the staging folder. When the folder cannot be made private, or
    // the install folder has too little free space for the package (InstallSpace.h), the
    // download fails before anything is fetched: false, and the listener hears of it
    // (OnDownloadFinished, posted: (3, kTaskFileError) or (3, kTaskDiskFull)).
    bool Download(const std::u16string& extension);

    // Pausing stops the package's download in the engine: its sources stop and its meta file
    // keeps what was written. Nothing is reported while paused: an end the engine had already
    // posted counts only when it was the download's success, so a pause never reads as a
    // failure. False when no engine download runs (the script or the block hashes are still
    // on their way, a package at hand is copied, the download ended, or it is paused).
    bool Pause();
    // The same download added again: it goes on from the meta file. False when not paused.
    bool Resume();
    bool paused() const { return m_paused; }
    // The engine downloads the package now (and Pause would stop it).
    bool downloading() const { return m_engineRuns; }
    // Hashes the package while the engine downloads it; null before the download started.
    const std::shared_ptr<CDigestFollower>& follower() const { return m_follower; }
    // The free space the install folder was found to need for the package, once checked.
    uint64_t requiredSpace() const { return m_requiredSpace; }

    const std::vector<std::u16string>& urls() const { return m_urls; }
    const std::u16string& className() const { return m_className; }
    const std::u16string& finalPath() const { return m_finalPath; }
    const PackageDescription& package() const { return m_package; }
    // The download checks each block against the block hashes the script names.
    bool checksBlocks() const { return m_blockHashes.has_value(); }
    // The last script was refused for a reason this machine's clock may explain, or a TLS
    // server's certificate was refused for its dates.
    bool scriptClockSuspect() const { return m_gate.clockSuspect() || m_command.clockLooksWrong(); }
    // The host of a sign-in page of the network that answered in place of the script or the
    // package; empty when none did.
    std::u16string signInPageHost() const;

private:
    static platform::LRESULT WindowProc(platform::HWND hwnd, platform::UINT message,
                                        platform::WPARAM wParam, platform::LPARAM lParam);
    // A command's reply, on the command's thread: the body goes into *Body, and Message takes
    // the rest to the window's thread.
    template <std::string Updater::*Body, platform::UINT Message>
    static void OnCommandReply(void* userData, const std::string& body, int32_t kind, int32_t code);
    static void OnDownloadProgressCallback(int32_t context, int64_t total, int64_t completed,
                                           uint32_t speed);
    static void OnDownloadDoneCallback(int32_t context, int32_t et, int32_t ec);
    static Updater* FromContext(int32_t context);
    void Post(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);

    void OnScriptReply(int32_t kind, int32_t code);
    // No update host gave a script: the signed script beside the program, when there is one and
    // it passes the same checks, becomes the reply.
    bool TakeScriptAtHand();
    // The package's block hashes, when its script names them, then the download.
    void RequestBlockHashes();
    void OnBlockHashesReply(int32_t kind, int32_t code);
    // Seeds (UpdaterSeeds.cpp): with block hashes, seeds at hand (PackageSeeds.h) and a chunk
    // map the script names, the map is fetched, then the download seeds from them.
    void RequestChunkMap();
    void OnChunkMapReply(int32_t kind, int32_t code);
    // A folder short of room drops the kept package first; true when it did.
    bool DropKeptPackageForRoom();
    void OnProgressMessage();
    void OnDownloadDone(int32_t et, int32_t ec);
    // A package at hand was copied: taken, or the download runs after all.
    void OnCopyDone(bool matched);
    void StartEngineDownload();
    // The install folder has the space the package needs; logs the shortage when it has not.
    bool HasRoomForPackage();
    // The listener hears the outcome of the download (or of the copy taken in its place).
    void FinishDownload(int32_t et, int32_t ec);

    std::u16string m_installDir;
    IGameEventListener* m_listener;
    const SpareDnsTable& m_addresses;
    std::vector<std::u16string> m_urls;
    ScriptGate m_gate;
    CHttpCommand m_command;
    // The last download ended on a sign-in page of the network.
    bool m_downloadSignInPage = false;
    std::string m_body;
    CHttpCommand m_hashesCommand;
    std::string m_hashesBody;
    std::optional<BlockHashes> m_blockHashes;
    CHttpCommand m_mapCommand;
    std::string m_mapBody;
    // The map the body check accepted, parsed as it was checked.
    std::shared_ptr<std::optional<ChunkList>> m_acceptedMap;
    std::vector<std::u16string> m_seeds;
    std::shared_ptr<const ChunkMapSource> m_chunkMap;
    std::shared_ptr<CDigestFollower> m_follower;
    std::unique_ptr<PackageCopy> m_copy;
    ProtoValue m_progress;
    platform::HWND m_window = nullptr;
    std::u16string m_className;
    bool m_busy = false;
    bool m_engineRuns = false;
    bool m_paused = false;
    std::function<uint64_t(std::u16string_view)> m_freeSpace;
    uint64_t m_requiredSpace = 0;
    PackageDescription m_package;
    std::u16string m_finalPath;
    std::u16string m_tempPath;
    std::string m_tag;
    int32_t m_context = 0;
};
