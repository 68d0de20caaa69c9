// kxpublish: the release engineer's tool for signed update scripts.
//
//   kxpublish keygen DIR
//   kxpublish script --package FILE --version V --url URL [--cdn-host H --cdn-min-speed N]
//                    [--expires DAYS|TIME] [--channel C] --key PRIVATE OUT
//   kxpublish verify --public-key K SCRIPT [PACKAGE]
//   kxpublish delta OLD NEW
//
// Exit codes: 0 done; 2 bad arguments or unreadable input; verify adds one code per kind of
// failure (PublishedScriptCheck.h).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ProgramIdentity.h"
#include "commonlib/util/UtcTime.h"
#include "tools/kxpublish/DeltaPrediction.h"
#include "tools/kxpublish/PublishedScriptCheck.h"
#include "tools/kxpublish/ScriptSigner.h"
#include "tools/kxpublish/UpdateScriptText.h"

namespace {

// Shared by key generation, signing, chunk map and write failures; bad arguments and unreadable
// input return kPublishUsage instead, so a calling script can tell the two apart.
constexpr int kExitFailed = 1;
// This name and the two below are also spelled out in kUsage, so a change here needs the same
// change in that text.
constexpr char kPrivateKeyFile[] = "script-private-key.pem";
constexpr char kPublicKeyFile[] = "script-public-key.txt";
constexpr char kScriptName[] = "nvminiinstall.txt";

// Printed to stdout with exit code 0 for --help, and to stderr with kPublishUsage when the command
// is absent or unknown.
const char kUsage[] =
    "usage:\n"
    "  kxpublish keygen DIR\n"
    "      writes DIR/script-private-key.pem (keep it secret; never overwritten) and\n"
    "      DIR/script-public-key.txt, the value of [Keys] ScriptPublicKey in the build\n"
    "      settings\n"
    "  kxpublish script --package FILE --version V --url URL [--cdn-host H\n"
    "                   --cdn-min-speed N] [--expires DAYS|TIME] [--channel C]\n"
    "                   --key PRIVATE OUT\n"
    "      writes the signed update script (Url, Size, Md5, Sha256, Version, Issued,\n"
    "      Expires, Channel, BlockHashes, BlockHashesSha256, ChunkMap, ChunkMapSha256) to\n"
    "      OUT, or to OUT/nvminiinstall.txt when OUT is a folder, and beside FILE the\n"
    "      package's block hashes and chunk map as <last part of URL>.blockhashes and\n"
    "      <last part of URL>.chunkmap (publish both beside the package).\n"
    "      Installers refuse it after Expires: a number of days from now (default 30) or a\n"
    "      UTC time such as 2027-01-31T00:00:00Z; and on any channel but C (default\n"
    "      release; builds using the test script URL take the channel test)\n"
    "  kxpublish --version\n"
    "  kxpublish verify --public-key K SCRIPT [PACKAGE]\n"
    "      checks the script's signature (K: the public key text, or a file holding it) and\n"
    "      the package against the script, with the block-hash file and the chunk map it\n"
    "      names beside PACKAGE\n"
    "  kxpublish delta OLD NEW\n"
    "      prints the bytes a client holding OLD fetches for NEW: the head of NEW's chunk\n"
    "      map, the entries of it the client needs, and the bytes of NEW's chunks OLD lacks\n"
    "      (copied stretches under 4 KiB between fetched ones are fetched too); OLD and\n"
    "      NEW are packages or their chunk maps\n"
    "\n"
    "Exit codes: 0 done, 1 a write or signing failed, 2 bad arguments or unreadable input;\n"
    "verify: 3 script not signed, 4 signature refused (changed or another key), 5 script\n"
    "incomplete, 6 package size differs, 7 package MD5 differs, 8 package SHA-256 differs,\n"
    "9 block-hash file missing or not the package's, 10 chunk map missing or not the\n"
    "package's.\n";

// The keys of options keep their leading dashes, as in "--key". positional keeps the order of the
// command line, which Verify relies on to tell SCRIPT from PACKAGE.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
};

// "--name value" pairs of the names given, and the rest; nothing on an unknown option.
std::optional<Arguments> ParseArguments(int argc, char** argv, int first,
                                        const std::vector<std::string>& names) {
    Arguments parsed;
    // first is 2 for the commands here, which skips the program name and the command itself.
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--")) {
            // An option in last place has no value to take, so it is refused like an unknown one.
            if (std::find(names.begin(), names.end(), arg) == names.end() || i + 1 >= argc) {
                return std::nullopt;
            }
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with dashes, and the extra increment keeps it out of positional. An option given
            // twice keeps its last value.
            parsed.options[arg] = argv[++i];
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

// Binary mode matters because sizes, hashes and the signature are computed over these exact bytes.
// An empty file yields an empty string, which is distinct from the nullopt of a file that cannot
// be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// Creates path with the given mode; an existing file is left alone (false).
bool WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode) {
    // O_EXCL makes the existence check and the creation one step, so an existing key cannot be
    // replaced even if it appears just before this call. The mode applies from the moment of
    // creation, so a private key is never readable by others in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    // A short write counts as a failure; there is no loop for the rest.
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close stands first so that the descriptor is released even when the write failed, and its
    // own error also makes the result false.
    return (::close(fd) == 0) && written;
}

// --expires: whole days from now, or a UTC time; nothing for anything else or a time not after
// now.
std::optional<int64_t> ExpiryOf(const std::string& text, int64_t now) {
    std::optional<int64_t> expires;
    // At most five digits keeps the text far from the range of stoll: 99999 days is 8639913600
    // seconds, which needs the 64-bit type but cannot overflow it. Longer digit strings go to
    // ParseUtcTime instead.
    if (!text.empty() && text.size() <= 5 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
        // "30" gives now + 2592000 seconds.
        expires = now + std::stoll(text) * 24 * 3600;
    } else {
        expires = ParseUtcTime(text);
    }
    // The comparison is strict, so "0", which gives exactly now, is refused just as a past time
    // is.
    return expires && *expires > now ? expires : std::nullopt;
}

// Returns the code it was given so that a command can report and leave in one statement. Messages
// go to stderr, which leaves stdout to the results.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "kxpublish: %s\n", message.c_str());
    return code;
}

int KeyGen(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        return Fail(kPublishUsage, "keygen wants one folder");
    }
    std::error_code error;
    // The error is not examined here: if the folder could not be made, WriteNewFile fails below
    // and reports the path.
    std::filesystem::create_directories(args[0], error);
    // Both texts are made before either file is written, so a failed generation leaves no file
    // behind.
    PrivateKey key = GenerateScriptKey();
    const std::string pem = key ? PrivateKeyPem(key.get()) : std::string();
    const std::string publicKey = key ? PublicKeyText(key.get()) : std::string();
    if (pem.empty() || publicKey.empty()) {
        return Fail(kExitFailed, "key generation failed");
    }
    const std::string privatePath = args[0] + "/" + kPrivateKeyFile;
    const std::string publicPath = args[0] + "/" + kPublicKeyFile;
    // The private key goes first: when one is already there, the command ends before it touches
    // the public key file. Mode 0600 limits the file to its owner.
    if (!WriteNewFile(privatePath, pem, 0600)) {
        return Fail(kExitFailed, "cannot create " + privatePath +
                                     " (an existing key is never "
                                     "overwritten)");
    }
    // The added newline is for text tools; Verify strips trailing white space when it reads the
    // key back from a file.
    if (!WriteNewFile(publicPath, publicKey + "\n", 0644)) {
        return Fail(kExitFailed, "cannot create " + publicPath);
    }
    std::printf(
        "private key: %s (keep it off the build machines and the web server)\n"
        "public key:  %s\n"
        "build settings: [Keys] ScriptPublicKey = %s\n",
        privatePath.c_str(), publicPath.c_str(), publicKey.c_str());
    return 0;
}

int MakeScript(int argc, char** argv) {
    const std::optional<Arguments> parsed =
        ParseArguments(argc, argv, 2,
                       {"--package", "--version", "--url", "--cdn-host", "--cdn-min-speed",
                        "--expires", "--channel", "--key"});
    if (!parsed || parsed->positional.size() != 1) {
        return Fail(kPublishUsage, "script wants its options and one OUT");
    }
    const auto& options = parsed->options;
    // Only presence is checked here. --expires, --channel and the two CDN options may be left out;
    // the first two then keep the values DescribePackage sets.
    for (const char* required : {"--package", "--version", "--url", "--key"}) {
        if (!options.contains(required)) {
            return Fail(kPublishUsage, std::string("script wants ") + required);
        }
    }
    // Comparing the two presences is true when exactly one is given, so neither or both pass.
    if (options.contains("--cdn-host") != options.contains("--cdn-min-speed")) {
        return Fail(kPublishUsage, "--cdn-host and --cdn-min-speed go together");
    }
    std::string error;
    // The key is loaded before the package is read and hashed, so a bad key ends the command
    // early.
    PrivateKey key = LoadScriptKey(options.at("--key"), error);
    if (!key) {
        return Fail(kPublishUsage, error);
    }
    const std::optional<std::string> package = ReadWholeFile(options.at("--package"));
    if (!package) {
        return Fail(kPublishUsage, "cannot read the package " + options.at("--package"));
    }
    // The clock is read once, so that Issued and an expiry given in days count from the same
    // moment.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Fills in the default expiry and channel; the options below overwrite those fields and must
    // therefore come after it.
    ScriptPackage described =
        DescribePackage(options.at("--url"), *package, options.at("--version"), now);
    if (options.contains("--expires")) {
        const std::optional<int64_t> expires = ExpiryOf(options.at("--expires"), now);
        if (!expires) {
            return Fail(kPublishUsage,
                        "--expires wants a number of days or a UTC time such as "
                        "2027-01-31T00:00:00Z, after now");
        }
        described.expires = FormatUtcTime(*expires);
    }
    if (options.contains("--channel")) {
        described.channel = options.at("--channel");
        // BuildUpdateScript leaves out keys with an empty value, so an empty channel would give a
        // script with no Channel line at all.
        if (described.channel.empty()) {
            return Fail(kPublishUsage, "--channel wants a name");
        }
    }
    if (options.contains("--cdn-host")) {
        described.thirdCdnHost = options.at("--cdn-host");
        described.thirdCdnMinSpeed = options.at("--cdn-min-speed");
    }
    // Each field must have its final value by now, because the signature covers the text built
    // here. A later change to described would reach only the summary printed at the end.
    const std::optional<std::string> script = SignScript(BuildUpdateScript(described), key.get());
    if (!script) {
        return Fail(kExitFailed, "signing failed");
    }
    // Beside the package, under the names the script gives them relative to the package's URL.
    const std::filesystem::path folder =
        std::filesystem::path(options.at("--package")).parent_path();
    // The names come from the URL and the folder from --package. With the package build/out.bin
    // and a URL path ending in /files/setup.exe, the file is build/setup.exe.blockhashes. A
    // package given as a bare name has an empty folder part, which means the current folder.
    const std::filesystem::path hashesPath = folder / described.blockHashes;
    const std::filesystem::path mapPath = folder / described.chunkMap;
    const std::string map = ChunkMapFileText(*package);
    // An empty name would make mapPath the folder itself, so this is caught before anything is
    // written.
    if (described.chunkMap.empty() || map.empty()) {
        return Fail(kExitFailed, "making the chunk map failed");
    }
    // The side files are written before the script, so a failure here ends the command before OUT
    // is touched. Existing side files are replaced.
    for (const auto& [path, bytes] :
         {std::pair{hashesPath, BlockHashFileText(*package)}, std::pair{mapPath, map}}) {
        std::ofstream sideFile(path, std::ios::binary | std::ios::trunc);
        sideFile << bytes;
        // Buffered bytes may reach the disk only on close, so the stream is tested after it; a
        // full disk could otherwise go unnoticed.
        sideFile.close();
        if (!sideFile) {
            return Fail(kExitFailed, "cannot write " + path.string());
        }
    }
    std::string out = parsed->positional[0];
    // A path that does not exist yet is not a directory, so it is taken as the name of the script
    // file to create.
    if (std::filesystem::is_directory(out)) {
        out += std::string("/") + kScriptName;
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << *script;
    file.close();
    if (!file) {
        return Fail(kExitFailed, "cannot write " + out);
    }
    std::printf(
        "%s: %lld bytes, md5 %s, sha256 %s, version %s, channel %s, expires %s, signed\n"
        "%s: block hashes, publish beside the package\n"
        "%s: chunk map (%zu bytes), publish beside the package\n",
        out.c_str(), static_cast<long long>(described.size), described.md5.c_str(),
        described.sha256.c_str(), described.version.c_str(), described.channel.c_str(),
        described.expires.c_str(), hashesPath.string().c_str(), mapPath.string().c_str(),
        map.size());
    return 0;
}

int Verify(int argc, char** argv) {
    // --public-key is the one option known here, so any other argument with leading dashes makes
    // the parse fail.
    const std::optional<Arguments> parsed = ParseArguments(argc, argv, 2, {"--public-key"});
    if (!parsed || !parsed->options.contains("--public-key") || parsed->positional.empty() ||
        parsed->positional.size() > 2) {
        return Fail(kPublishUsage, "verify wants --public-key K SCRIPT [PACKAGE]");
    }
    std::string publicKey = parsed->options.at("--public-key");
    // When the argument names a regular file, the key is that file's content; otherwise the
    // argument itself is the key text.
    if (std::filesystem::is_regular_file(publicKey)) {
        publicKey = ReadWholeFile(publicKey).value_or("");
        // Drops the newline that KeyGen writes after the key, and any other trailing white space.
        // The cast is needed because isspace is undefined for negative char values.
        while (!publicKey.empty() && std::isspace(static_cast<unsigned char>(publicKey.back()))) {
            publicKey.pop_back();
        }
    }
    const std::optional<std::string> script = ReadWholeFile(parsed->positional[0]);
    if (!script) {
        return Fail(kPublishUsage, "cannot read the script " + parsed->positional[0]);
    }
    // Stays empty when no PACKAGE is given, and so do both members of beside, which tells
    // CheckPublishedScript that there are no package bytes to compare.
    std::optional<std::string> package;
    BesidePackage beside;
    if (parsed->positional.size() == 2) {
        package = ReadWholeFile(parsed->positional[1]);
        if (!package) {
            return Fail(kPublishUsage, "cannot read the package " + parsed->positional[1]);
        }
        // Published beside the package under the last part of the name the script gives.
        auto besidePackage = [&](const char* key) -> std::optional<std::string> {
            std::string name = InstallValue(*script, key);
            // Cuts a query or fragment first, since either may contain a slash that would mislead
            // the next step. For "files/setup.exe.chunkmap?v=a/b" the two steps leave
            // "setup.exe.chunkmap". Without a slash rfind gives npos, and npos + 1 wraps to 0,
            // which keeps the whole name.
            name = name.substr(0, name.find_first_of("?#"));
            name = name.substr(name.rfind('/') + 1);
            // An empty name would turn the path below into the folder itself.
            if (name.empty()) {
                return std::nullopt;
            }
            return ReadWholeFile(
                (std::filesystem::path(parsed->positional[1]).parent_path() / name).string());
        };
        // A side file that cannot be read is passed on as nullopt rather than reported here, so
        // that CheckPublishedScript chooses the exit code.
        beside = {besidePackage("BlockHashes"), besidePackage("ChunkMap")};
    }
    const PublishCheckResult result = CheckPublishedScript(*script, publicKey, package, beside);
    // The result's code becomes the exit code of the program unchanged, which is how each kind of
    // failure gets its own number.
    if (result.exitCode != kPublishOk) {
        return Fail(result.exitCode, result.message);
    }
    std::printf("%s\n", result.message.c_str());
    return 0;
}

int Delta(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return Fail(kPublishUsage, "delta wants OLD and NEW");
    }
    const std::optional<std::string> old = ReadWholeFile(args[0]);
    const std::optional<std::string> fresh = ReadWholeFile(args[1]);
    if (!old || !fresh) {
        // Names the first file that failed: OLD when it could not be read, even if NEW failed too.
        return Fail(kPublishUsage, "cannot read " + (old ? args[1] : args[0]));
    }
    std::string error;
    const std::optional<DeltaPrediction> delta = PredictDelta(*old, *fresh, error);
    if (!delta) {
        return Fail(kPublishUsage, error);
    }
    // An empty NEW would divide by zero, so it is shown as 0 percent. With 150000 bytes fetched
    // for a NEW of 2000000 the result is 7.50.
    const double percent = delta->newBytes == 0
                               ? 0.0
                               : 100.0 * static_cast<double>(delta->fetchedBytes()) /
                                     static_cast<double>(delta->newBytes);
    std::printf(
        "new: %lld bytes; its chunk map %lld bytes, of which the head %lld\n"
        "copied from old: %lld bytes in %zu runs\n"
        "fetched: %lld bytes, %.2f %% of new (map head %lld, map entries %lld in %zu spans, "
        "data %lld in %zu spans)\n",
        static_cast<long long>(delta->newBytes), static_cast<long long>(delta->mapBytes),
        static_cast<long long>(delta->headBytes), static_cast<long long>(delta->copiedBytes),
        delta->copyRuns, static_cast<long long>(delta->fetchedBytes()), percent,
        static_cast<long long>(delta->headBytes), static_cast<long long>(delta->entryBytes),
        delta->entrySpans, static_cast<long long>(delta->dataBytes), delta->dataSpans);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument the command is empty, matches none of the names below and ends at the usage
    // text.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Only the first argument is compared, so the --version option of the script command does not
    // end up here.
    if (command == "--version") {
        std::printf("kxpublish %s\n", kx::program::kVersion);
        return 0;
    }
    if (command == "keygen") {
        // argc is at least 2 once a command has matched, so argv + 2 is at most the end of the
        // range and the vector may be empty; KeyGen checks the count.
        return KeyGen(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (command == "script") {
        return MakeScript(argc, argv);
    }
    if (command == "verify") {
        return Verify(argc, argv);
    }
    if (command == "delta") {
        return Delta(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fputs(kUsage, stderr);
    return kPublishUsage;
}
