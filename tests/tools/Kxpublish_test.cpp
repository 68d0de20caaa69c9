// kxpublish as a release engineer runs it: a key pair, a signed script for a package, and
// verify's exit code for each kind of damage to what was published, the block-hash file
// beside the package included.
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
#include "commonlib/util/UtcTime.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/kxpublish/PublishedScriptCheck.h"
#include "tools/kxpublish/ScriptSigner.h"

namespace {

// The stream is a temporary, closed at the end of the statement, so the bytes are on disk before a
// program is started to read them. Binary mode keeps CR LF as given, which signatures and hashes
// depend on, and an existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Changes the first occurrence only. Text that is not found fails the test, because the row would
// otherwise check an undamaged script while claiming to check a damaged one.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Takes the arguments by value, since the program's own path has to be put in front of them. The
// caller looks at the exit code; this helper asserts nothing.
ProcessOutput Kxpublish(std::vector<std::string> args) {
    args.insert(args.begin(), BuiltProgram("tools/kxpublish/kxpublish"));
    return RunAndCapture(args, {}, 30000);
}

// Runs the three commands in the order a release needs them: keygen's files sign the script, and
// the script and package then feed verify. A failed early step stops the test, as the later ones
// would have nothing to work on.
TEST(Kxpublish, KeygenScriptAndVerifyWithOneExitCodePerFailure) {
    TempDir dir;
    const std::string keys = dir.path() + "/keys";
    const ProcessOutput keygen = Kxpublish({"keygen", keys});
    ASSERT_EQ(0, keygen.exitCode) << keygen.err;
    const std::string privateKey = keys + "/script-private-key.pem";
    const std::string publicKeyFile = keys + "/script-public-key.txt";
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(privateKey).permissions());
    // An existing key is never overwritten.
    EXPECT_NE(0, Kxpublish({"keygen", keys}).exitCode);

    // The bytes run through 253 different values before repeating, so the content is neither
    // constant nor random and the expected hashes are the same on each run. The first byte is 0,
    // which the row that puts "Y" there relies on to be a real change.
    std::string package(300000, '\0');
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<char>(i * 7 % 253);
    }
    const std::string packagePath = dir.path() + "/nvinstaller.exe";
    WriteFile(packagePath, package);
    // The last argument is a directory here, and the script appears in it as nvminiinstall.txt.
    // The expiry runs further down pass a file path instead and get exactly that file.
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
    EXPECT_EQ("release", InstallValue(script, "Channel"));
    // The block hashes beside the package, named by the script relative to the package's URL.
    const std::string blockHashes = ReadFileBytes(dir.path() + "/nvinstaller.exe.blockhashes");
    EXPECT_EQ("nvinstaller.exe.blockhashes", InstallValue(script, "BlockHashes"));
    EXPECT_EQ(Sha256Hex(blockHashes), InstallValue(script, "BlockHashesSha256"));
    std::string hashesError;
    // The published file is read back with the library's parser and compared with hashes computed
    // afresh from the package, so writer and reader have to agree on the format.
    const std::optional<BlockHashes> hashes = ParseBlockHashes(blockHashes, hashesError);
    ASSERT_TRUE(hashes) << hashesError;
    EXPECT_EQ(HashBlocks(package).blocks, hashes->blocks);
    // The clock is read after the script was made, so Issued may lie a little before it; 600
    // seconds leave room for a slow machine.
    const int64_t now = std::time(nullptr);
    const std::optional<int64_t> expires = ParseUtcTime(InstallValue(script, "Expires"));
    const std::optional<int64_t> issued = ParseUtcTime(InstallValue(script, "Issued"));
    ASSERT_TRUE(expires && issued);
    EXPECT_LE(std::abs(*issued - now), 600);
    // Without --expires a script lasts 30 days, 2592000 seconds. Both times come from the script
    // itself, so the difference is exact however long the run took.
    EXPECT_EQ(30 * 24 * 3600, *expires - *issued);
    // Another expiry and channel; an expiry that is not one, or already past, is refused.
    const struct {
        // A plain number counts days from now: "2" is 172800 seconds ahead and passes the check
        // for more than 86400, which two hours would not. A full UTC time is taken as it stands.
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
        // Refused rows do not read other.txt, which may still hold the script of an earlier
        // accepted row.
        if (row.exitCode == 0) {
            const std::string other = ReadFileBytes(dir.path() + "/other.txt");
            EXPECT_EQ("test", InstallValue(other, "Channel"));
            // An Expires value that cannot be parsed becomes 0 and fails the comparison, where
            // reading the empty optional would be undefined.
            EXPECT_GT(ParseUtcTime(InstallValue(other, "Expires")).value_or(0), now + 24 * 3600)
                << row.expires;
        }
    }
    // A 32-byte key is 44 characters in base64, padding included; cutting there drops whatever
    // follows it in the file, such as a line end.
    const std::string publicKey = ReadFileBytes(publicKeyFile).substr(0, 44);
    EXPECT_EQ(ScriptVerdict::kValid, VerifyScriptSignature(script, publicKey));

    std::string error;
    // Rows signed again with this key carry a valid signature over altered text, which is the only
    // way to reach the checks that come after the signature. The second key makes signatures that
    // are well formed but belong to another pair.
    PrivateKey key = LoadScriptKey(privateKey, error);
    ASSERT_TRUE(key) << error;
    PrivateKey other = GenerateScriptKey();
    ASSERT_TRUE(other);
    // The signature is the last line, so searching from the end leaves the text that was signed,
    // its final line end included. SignScript can then add a new signature to it or to an altered
    // copy.
    const std::string unsignedText = script.substr(0, script.rfind("Signature="));
    const std::string withoutMd5 = Replace(unsignedText, "Md5=" + md5 + "\r\n", "");
    // A well-formed hash file for a package of the same length but other content. Length and block
    // count agree with the real one, so only comparing the hashes can tell them apart, and the
    // first block already differs.
    const std::string otherHashes = FormatBlockHashes(HashBlocks(std::string(package.size(), 'o')));

    // Each row damages one thing and expects the code of the first check that notices. A package
    // one byte longer also has another MD5, yet gives 6 for its size; one with a changed byte also
    // has another SHA-256, yet gives 7 for its MD5. A change in the order of verify's checks would
    // therefore show up here.
    struct Row {
        const char* name;
        std::string script;
        std::string package;  // "": not given
        std::string publicKey;
        int exitCode;
        // A fragment that has to appear in the output, so that a right exit code given for the
        // wrong reason still fails.
        const char* words;
        // The block-hash file beside the package: as published when not given, none when "".
        std::optional<std::string> blockHashes = std::nullopt;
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
    };
    // The package being verified is named check.exe, but its hash file keeps the published name:
    // verify finds it through the script's BlockHashes line, in the package's directory.
    const std::string besidePackage = dir.path() + "/nvinstaller.exe.blockhashes";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file of the previous row has to go first, or the row that expects none would find
        // one. Removing a file that does not exist is no error.
        std::filesystem::remove(besidePackage);
        // No value stands for the published hashes and an empty string for no file at all, which
        // is why the field is an optional and not a plain string.
        if (row.blockHashes.value_or(blockHashes) != "") {
            WriteFile(besidePackage, row.blockHashes.value_or(blockHashes));
        }
        WriteFile(dir.path() + "/check.txt", row.script);
        std::vector<std::string> args{"verify", "--public-key", row.publicKey,
                                      dir.path() + "/check.txt"};
        // With no package given, verify gets the script alone and has only the signature to report
        // on. A check.exe left by an earlier row does not matter, as it is not passed.
        if (!row.package.empty()) {
            WriteFile(dir.path() + "/check.exe", row.package);
            args.push_back(dir.path() + "/check.exe");
        }
        const ProcessOutput run = Kxpublish(args);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, (run.out + run.err).find(row.words)) << run.out << run.err;
    }
}

}  // namespace
