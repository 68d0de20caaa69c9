// kxpublish as a release engineer runs it: a key pair, a signed script for a package, and
// verify's exit code for each kind of damage to what was published, the block-hash file and
// the chunk map beside the package included; and what an update will cost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/ScriptSignature.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/delta/ChunkList.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/util/UtcTime.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/kxpublish/PublishedScriptCheck.h"
#include "tools/kxpublish/ScriptSigner.h"

namespace {

// Runs the built kxpublish as a separate process on files in a temporary directory, then
// recomputes with the linked library code what the program wrote or printed. In the first test the
// order matters: keygen makes the key, script signs with it, and the resulting script, block
// hashes and chunk map are the undamaged base from which each verify row is derived. The second
// test builds packages with known differences and reads the byte counts that delta prints for
// them.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Changes the first occurrence only. When the text is not found the test is marked failed, because
// an unchanged script would otherwise pass for a damaged one, but the caller still gets the text
// back and goes on.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

ProcessOutput Kxpublish(std::vector<std::string> args) {
    args.insert(args.begin(), BuiltProgram("tools/kxpublish/kxpublish"));
    return RunAndCapture(args, {}, 30000);
}

TEST(Kxpublish, KeygenScriptAndVerifyWithOneExitCodePerFailure) {
    TempDir dir;
    const std::string keys = dir.path() + "/keys";
    const ProcessOutput keygen = Kxpublish({"keygen", keys});
    ASSERT_EQ(0, keygen.exitCode) << keygen.err;
    const std::string privateKey = keys + "/script-private-key.pem";
    const std::string publicKeyFile = keys + "/script-public-key.txt";
    // The comparison is for equality, so a permission bit for the group or for others fails it as
    // surely as a missing owner bit.
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(privateKey).permissions());
    // An existing key is never overwritten.
    EXPECT_NE(0, Kxpublish({"keygen", keys}).exitCode);

    std::string package(300000, '\0');
    // The pattern repeats every 253 bytes and starts 0, 7, 14. Byte 0 is therefore not 'Y', which
    // the changed-package row below depends on.
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<char>(i * 7 % 253);
    }
    const std::string packagePath = dir.path() + "/nvinstaller.exe";
    WriteFile(packagePath, package);
    // The last argument is a directory here, and the script appears in it as nvminiinstall.txt.
    // The expiry runs further down name a file instead.
    const ProcessOutput made =
        Kxpublish({"script", "--package", packagePath, "--version", "2.1.600", "--url",
                   "http://127.0.0.1:8080/nvinstaller.exe", "--cdn-host", "127.0.0.2",
                   "--cdn-min-speed", "51200", "--key", privateKey, dir.path()});
    ASSERT_EQ(0, made.exitCode) << made.err;
    const std::string script = ReadFileBytes(dir.path() + "/nvminiinstall.txt");
    const std::string md5 = MD5(package.data(), package.size()).hex_digest();
    EXPECT_EQ("http://127.0.0.1:8080/nvinstaller.exe", InstallValue(script, "Url"));
    EXPECT_EQ("300000", InstallValue(script, "Size"));
    EXPECT_EQ(md5, InstallValue(script, "Md5"));
    EXPECT_EQ(Sha256Hex(package), InstallValue(script, "Sha256"));
    EXPECT_EQ("2.1.600", InstallValue(script, "Version"));
    EXPECT_EQ("127.0.0.2", InstallValue(script, "ThirdCDNHost"));
    EXPECT_EQ("51200", InstallValue(script, "ThirdCDNMinSpeed"));
    // No --channel was given, so this is the default, as is the 30-day expiry checked below.
    EXPECT_EQ("release", InstallValue(script, "Channel"));
    // The block hashes beside the package, named by the script relative to the package's URL.
    const std::string blockHashes = ReadFileBytes(dir.path() + "/nvinstaller.exe.blockhashes");
    EXPECT_EQ("nvinstaller.exe.blockhashes", InstallValue(script, "BlockHashes"));
    // The sum is taken over the bytes of the block-hash file, so even a newline added to that file
    // breaks it, as a row below shows.
    EXPECT_EQ(Sha256Hex(blockHashes), InstallValue(script, "BlockHashesSha256"));
    std::string hashesError;
    const std::optional<BlockHashes> hashes = ParseBlockHashes(blockHashes, hashesError);
    ASSERT_TRUE(hashes) << hashesError;
    // The file is parsed back and compared with hashes taken afresh from the package, which ties
    // its contents to the package and not just to the script.
    EXPECT_EQ(HashBlocks(package).blocks, hashes->blocks);
    // The chunk map beside it too, pinned by the SHA-256 of its head.
    const std::string chunkMap = ReadFileBytes(dir.path() + "/nvinstaller.exe.chunkmap");
    EXPECT_EQ("nvinstaller.exe.chunkmap", InstallValue(script, "ChunkMap"));
    std::string mapError;
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(chunkMap, mapError);
    ASSERT_TRUE(layout) << mapError;
    // Only the first headBytes bytes go into this sum. A change in the entries after the head
    // leaves it intact and has to be noticed another way.
    EXPECT_EQ(Sha256Hex(chunkMap.substr(0, layout->headBytes)),
              InstallValue(script, "ChunkMapSha256"));
    ChunkList chunks;
    ASSERT_TRUE(ChunkListOfBytes(package, chunks));
    // The whole map is compared byte for byte, so encoding the same chunks must give the same
    // bytes each time.
    EXPECT_EQ(EncodeChunkMap(chunks), chunkMap);
    const int64_t now = std::time(nullptr);
    const std::optional<int64_t> expires = ParseUtcTime(InstallValue(script, "Expires"));
    const std::optional<int64_t> issued = ParseUtcTime(InstallValue(script, "Issued"));
    ASSERT_TRUE(expires && issued);
    // The program read its own clock before this test read now, so Issued may differ by up to ten
    // minutes either way.
    EXPECT_LE(std::abs(*issued - now), 600);
    // Both stamps come from the script, so the difference is exact whatever the clock did:
    // 2,592,000 seconds.
    EXPECT_EQ(30 * 24 * 3600, *expires - *issued);
    // Another expiry and channel; an expiry that is not one, or already past, is refused.
    const struct {
        const char* expires;
        int exitCode;
    } expiryRows[] = {{"2", 0},
                      {"2090-01-01T00:00:00Z", 0},
                      {"2001-01-01T00:00:00Z", 2},
                      {"tomorrow", 2},
                      {"-1", 2}};
    for (const auto& row : expiryRows) {
        const ProcessOutput run =
            Kxpublish({"script", "--package", packagePath, "--version", "2.1.600", "--url",
                       "http://127.0.0.1:8080/nvinstaller.exe", "--expires", row.expires,
                       "--channel", "test", "--key", privateKey, dir.path() + "/other.txt"});
        EXPECT_EQ(row.exitCode, run.exitCode) << row.expires << run.err;
        // The accepted rows write the same other.txt, and a refused row must not read it, since it
        // could still hold the script of an earlier row.
        if (row.exitCode == 0) {
            const std::string other = ReadFileBytes(dir.path() + "/other.txt");
            EXPECT_EQ("test", InstallValue(other, "Channel"));
            // This is a lower bound of one day, enough for both accepted forms. A missing or
            // unreadable Expires counts as 0 and fails.
            EXPECT_GT(ParseUtcTime(InstallValue(other, "Expires")).value_or(0), now + 24 * 3600)
                << row.expires;
        }
    }
    // The first 44 characters of the file are the key text, without whatever follows them. The
    // same text is passed to --public-key in one row below, in place of the file's path.
    const std::string publicKey = ReadFileBytes(publicKeyFile).substr(0, 44);
    EXPECT_EQ(ScriptVerdict::kValid, VerifyScriptSignature(script, publicKey));

    std::string error;
    // Rows that alter the script's values sign it again with the published key. Without that,
    // verify would stop at the signature with code 4 and never reach the check the row is about.
    PrivateKey key = LoadScriptKey(privateKey, error);
    ASSERT_TRUE(key) << error;
    PrivateKey other = GenerateScriptKey();
    ASSERT_TRUE(other);
    // Cutting at the last Signature= leaves the text that was signed, ready to be altered and
    // signed anew.
    const std::string unsignedText = script.substr(0, script.rfind("Signature="));
    // The line goes together with its CRLF, so no blank line is left behind.
    const std::string withoutMd5 = Replace(unsignedText, "Md5=" + md5 + "\r\n", "");
    // These hashes belong to a package of the same length but other content, so the length cannot
    // give the mismatch away and the hashes themselves must be compared.
    const std::string otherHashes = FormatBlockHashes(HashBlocks(std::string(package.size(), 'o')));
    ChunkList otherChunks;
    ASSERT_TRUE(ChunkListOfBytes(std::string(package.size(), 'o'), otherChunks));
    const std::string otherMap = EncodeChunkMap(otherChunks);
    const std::string mapHeadSha256 = InstallValue(script, "ChunkMapSha256");
    std::string mapWithEntryChanged = chunkMap;
    // Flipping one bit of the last byte damages an entry and leaves the head alone. ChunkMapSha256
    // still matches, and the row expects the map to be reported as unreadable instead.
    mapWithEntryChanged.back() = static_cast<char>(mapWithEntryChanged.back() ^ 1);

    struct Row {
        const char* name;
        std::string script;
        std::string package;  // "": not given
        // Either the path of the key file or the key text itself.
        std::string publicKey;
        // One kind of damage can break several checks, and the code names the first that fails. A
        // package one byte longer gives 6 for its size although its digests differ too, and a
        // changed byte at the same length gives 7 for MD5, not 8 for SHA-256.
        int exitCode;
        // A fragment of the message, which separates rows that share an exit code, such as the
        // three with code 9.
        const char* words;
        // The block-hash file and the chunk map beside the package: as published when not
        // given, none when "".
        std::optional<std::string> blockHashes = std::nullopt;
        std::optional<std::string> chunkMap = std::nullopt;
    } rows[] = {
        {"published as written", script, package, publicKeyFile, 0, "package matches"},
        {"script alone, key as text", script, "", publicKey, 0, "signature valid"},
        {"signature line removed", unsignedText, package, publicKeyFile, 3, "not signed"},
        {"Url changed", Replace(script, "127.0.0.1:8080", "127.0.0.9:8080"), package, publicKeyFile,
         4, "signature refused"},
        {"signed with another key", SignScript(unsignedText, other.get()).value_or(""), package,
         publicKeyFile, 4, "signature refused"},
        {"no Md5 line, signed", SignScript(withoutMd5, key.get()).value_or(""), package,
         publicKeyFile, 5, "Md5"},
        {"no Expires line, signed",
         SignScript(
             Replace(unsignedText, "Expires=" + InstallValue(script, "Expires") + "\r\n", ""),
             key.get())
             .value_or(""),
         package, publicKeyFile, 5, "Expires"},
        {"package one byte longer", script, package + "x", publicKeyFile, 6, "bytes"},
        {"package with a byte changed", script, "Y" + package.substr(1), publicKeyFile, 7, "MD5"},
        {"script naming another SHA-256, signed",
         SignScript(Replace(unsignedText, Sha256Hex(package), Sha256Hex(package + "x")), key.get())
             .value_or(""),
         package, publicKeyFile, 8, "SHA-256"},
        {"unusable public key", script, package, "AAAA", 2, "public key"},
        {"block-hash file missing", script, package, publicKeyFile, 9, "not beside the package",
         ""},
        {"block-hash file changed", script, package, publicKeyFile, 9, "BlockHashesSha256",
         blockHashes + "\n"},
        {"block-hash file of another package of the size, pinned by the script",
         SignScript(Replace(unsignedText, Sha256Hex(blockHashes), Sha256Hex(otherHashes)),
                    key.get())
             .value_or(""),
         package, publicKeyFile, 9, "at block 0", otherHashes},
        {"chunk map missing", script, package, publicKeyFile, 10, "not beside the package",
         std::nullopt, ""},
        {"chunk map head changed", script, package, publicKeyFile, 10, "ChunkMapSha256",
         std::nullopt, "x" + chunkMap.substr(1)},
        {"chunk map entry changed", script, package, publicKeyFile, 10, "unreadable", std::nullopt,
         mapWithEntryChanged},
        {"chunk map of another package, pinned by the script",
         SignScript(Replace(unsignedText, mapHeadSha256,
                            Sha256Hex(otherMap.substr(
                                0, ReadChunkMapHeader(otherMap, mapError)->headBytes))),
                    key.get())
             .value_or(""),
         package, publicKeyFile, 10, "not the package's", std::nullopt, otherMap},
        {"ChunkMap without ChunkMapSha256, signed",
         SignScript(Replace(unsignedText, "ChunkMapSha256=" + mapHeadSha256 + "\r\n", ""),
                    key.get())
             .value_or(""),
         package, publicKeyFile, 5, "ChunkMapSha256"},
    };
    // The package is handed to verify as check.exe, yet these files keep the names the script
    // gives them. They are looked for in the package's folder by the script's value, not by the
    // package's own file name.
    const std::string besidePackage = dir.path() + "/nvinstaller.exe.blockhashes";
    const std::string mapBesidePackage = dir.path() + "/nvinstaller.exe.chunkmap";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file left by the previous row is removed first, or a row that wants it missing would
        // find the old one.
        std::filesystem::remove(besidePackage);
        if (row.blockHashes.value_or(blockHashes) != "") {
            WriteFile(besidePackage, row.blockHashes.value_or(blockHashes));
        }
        std::filesystem::remove(mapBesidePackage);
        if (row.chunkMap.value_or(chunkMap) != "") {
            WriteFile(mapBesidePackage, row.chunkMap.value_or(chunkMap));
        }
        WriteFile(dir.path() + "/check.txt", row.script);
        std::vector<std::string> args{"verify", "--public-key", row.publicKey,
                                      dir.path() + "/check.txt"};
        // Without a package argument verify has only the script to judge, and a check.exe left by
        // an earlier row plays no part.
        if (!row.package.empty()) {
            WriteFile(dir.path() + "/check.exe", row.package);
            args.push_back(dir.path() + "/check.exe");
        }
        const ProcessOutput run = Kxpublish(args);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.out << run.err;
        // Both output streams are searched together, so a row does not have to say which of them
        // carries the message.
        EXPECT_NE(std::string::npos, (run.out + run.err).find(row.words)) << run.out << run.err;
    }
}

// The numbers of the fetched line of kxpublish delta: in all, map head, map entries, data.
std::vector<long long> FetchedFigures(const std::string& out) {
    const size_t at = out.find("fetched: ");
    // Scanning stops at the first mismatch and leaves the remaining figures at -1, so a reworded
    // line shows up as a failed comparison and not as a plausible zero.
    long long all = -1, head = -1, entries = -1, data = -1;
    if (at != std::string::npos) {
        // The percentage and the number of spans are read and dropped, and the %% matches the
        // percent sign in the line.
        std::sscanf(out.c_str() + at,
                    "fetched: %lld bytes, %*f %% of new (map head %lld, map entries %lld in %*u "
                    "spans, data %lld",
                    &all, &head, &entries, &data);
    }
    return {all, head, entries, data};
}

TEST(Kxpublish, DeltaPrintsWhatAClientHoldingTheOldPackageFetches) {
    TempDir dir;
    std::string old(3 << 20, '\0');
    // A fixed seed gives the same noise on each run. The product wraps at 32 bits and the top byte
    // is taken: the first step gives 1015568748, whose top byte is 60. Noise keeps chunks from
    // repeating inside the package, which would lower the figures.
    uint32_t x = 1;
    for (char& c : old) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    std::string changed = old;
    // In 3,145,728 bytes the stretches start at 100000, 800000, 1500000, 2200000 and 2900000,
    // which is the five that the bounds below count on.
    for (size_t at = 100000; at + 5000 < changed.size(); at += 700000) {
        for (size_t i = at; i < at + 5000; ++i) {
            // The complement differs from the original for every byte value, so all 5,000 bytes of
            // a stretch really change.
            changed[i] = static_cast<char>(~changed[i]);
        }
    }
    // The old bytes backwards have the same size and the same byte counts, but no run long enough
    // to share a chunk.
    const std::string unrelated(old.rbegin(), old.rend());
    // Each package is stored with its map beside it, so the calls below can name either one.
    for (const auto& [name, bytes] : {std::pair{"old", old}, std::pair{"changed", changed},
                                      std::pair{"unrelated", unrelated}}) {
        WriteFile(dir.path() + "/" + name, bytes);
        ChunkList list;
        ASSERT_TRUE(ChunkListOfBytes(bytes, list));
        WriteFile(dir.path() + "/" + name + ".chunkmap", EncodeChunkMap(list));
    }
    auto delta = [&](const std::string& oldName, const std::string& newName) {
        const ProcessOutput run =
            Kxpublish({"delta", dir.path() + "/" + oldName, dir.path() + "/" + newName});
        EXPECT_EQ(0, run.exitCode) << oldName << " " << newName << ": " << run.err;
        return run.out;
    };

    // Holding the package itself: only the map's head.
    const std::vector<long long> same = FetchedFigures(delta("old", "old"));
    // A line that could not be read gives -1 here and fails. The next comparison alone would not
    // show that the head has a real size.
    EXPECT_GT(same[1], 0);
    EXPECT_EQ((std::vector<long long>{same[1], same[1], 0, 0}), same);

    // Five changed stretches of 5,000 bytes: those and the chunks around them, the entries of
    // a few groups, the head.
    const std::string changedOut = delta("old", "changed");
    const std::vector<long long> figures = FetchedFigures(changedOut);
    EXPECT_EQ(figures[0], figures[1] + figures[2] + figures[3]) << changedOut;
    EXPECT_GE(figures[3], 5 * 5000) << changedOut;
    // Chunk edges rarely fall on the edges of a change, so each stretch may bring up to 12,288
    // unchanged bytes with it: 86,440 bytes in all, against the 25,000 that must be fetched.
    EXPECT_LE(figures[3], 5 * (5000 + 3 * 4096)) << changedOut;
    EXPECT_GT(figures[2], 0) << changedOut;
    // A twentieth of the package is 157,286 bytes, and head, entries and data together must stay
    // below it.
    EXPECT_LT(figures[0], static_cast<long long>(old.size()) / 20) << changedOut;
    // The maps in place of the packages say the same.
    EXPECT_EQ(changedOut, delta("old.chunkmap", "changed.chunkmap"));
    // The two arguments are read independently, so a package on one side and a map on the other
    // must also work.
    EXPECT_EQ(changedOut, delta("old", "changed.chunkmap"));

    // Holding nothing of it: all of it and the head, no entry.
    const std::vector<long long> none = FetchedFigures(delta("unrelated", "changed"));
    EXPECT_EQ(static_cast<long long>(changed.size()), none[3]);
    EXPECT_EQ(0, none[2]);

    // A map that does not parse is refused.
    std::string broken = ReadFileBytes(dir.path() + "/changed.chunkmap");
    // One byte short, the map no longer has the length its header implies, and the message must
    // say so.
    broken.pop_back();
    WriteFile(dir.path() + "/broken.chunkmap", broken);
    const ProcessOutput refused =
        Kxpublish({"delta", dir.path() + "/old", dir.path() + "/broken.chunkmap"});
    EXPECT_EQ(2, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("header says")) << refused.err;
}

}  // namespace
