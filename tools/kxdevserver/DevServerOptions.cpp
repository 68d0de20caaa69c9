#include "tools/kxdevserver/DevServerOptions.h"

#include <charconv>

#include "BuildSettings.h"

namespace {

// The path (and query) of a URL from the build settings: what this host answers at.
std::string PathOfUrl(const std::string& url) {
    size_t scheme = url.find("://");
    size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// Accepts a decimal number from 0 to max that fills the whole text. from_chars takes a minus sign,
// hence the lower bound, but no leading space or plus; comparing ptr with end refuses trailing
// characters as in "80x". A number above max is still stored in value, so callers must go by the
// result.
bool ParsePart(const std::string& text, int& value, int max) {
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && value >= 0 &&
           value <= max;
}

bool ParseListener(const std::string& text, bool tls, Listener& out, std::string& error) {
    size_t colon = text.rfind(':');
    Listener listener;
    listener.tls = tls;
    listener.address = text.substr(0, colon);
    // The name is replaced before the loopback check, because that check understands dotted
    // numbers only and no name is looked up.
    if (listener.address == "localhost") {
        listener.address = "127.0.0.1";
    }
    // The test for a missing colon must come first: npos + 1 wraps to 0, so a bare "8080" would
    // otherwise be parsed as a port.
    if (colon == std::string::npos || !ParsePart(text.substr(colon + 1), listener.port, 65535)) {
        error = "a listener is ADDRESS:PORT: " + text;
        return false;
    }
    if (!IsLoopbackAddress(listener.address)) {
        error = "refusing to listen on " + listener.address + ": loopback addresses only";
        return false;
    }
    out = listener;
    return true;
}

// Zero is refused because bytesPerSecond uses 0 for no cap; leaving the option out is the way to
// get an uncapped server.
bool ParseRate(const std::string& text, int64_t& rate) {
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, rate);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && rate > 0;
}

}  // namespace

// Wants exactly four decimal parts of 0 to 255, the first being 127. The forms "127.1" and "::1"
// fail for lack of dots.
bool IsLoopbackAddress(const std::string& address) {
    int parts[4] = {};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth part takes all the remaining text, so a surplus part is caught by the number
        // parser: "127.0.0.1.5" leaves "1.5", which is not a number.
        size_t dot = i < 3 ? address.find('.', pos) : address.size();
        if (dot == std::string::npos || !ParsePart(address.substr(pos, dot - pos), parts[i], 255)) {
            return false;
        }
        pos = dot + 1;
    }
    return parts[0] == 127;
}

bool ParseDevServerOptions(const std::vector<std::string>& args, DevServerOptions& out,
                           std::string& error) {
    DevServerOptions options;
    options.statisticsPath = PathOfUrl(kx::build::Urls::StatisticsUrl);
    options.downloadLogPath = PathOfUrl(kx::build::Urls::DownloadLogUrl);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        // --version TEXT is the made script's Version; alone, or before another option, it
        // asks for this program's own (script versions never begin with '-').
        if (name == "--version" && (i + 1 >= args.size() || args[i + 1].starts_with("-"))) {
            options.printVersion = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "unknown option or missing value: " + name;
            return false;
        }
        const std::string& value = args[++i];
        Listener listener;
        FaultOption fault;
        if (name == "--http" || name == "--https") {
            if (!ParseListener(value, name == "--https", listener, error)) {
                return false;
            }
            options.listeners.push_back(listener);
        } else if (name == "--fault") {
            if (!ParseFaultOption(value, fault, error)) {
                return false;
            }
            options.faults.push_back(fault);
        } else if (name == "--script-path") {
            options.scriptPaths.push_back(value);
        } else if (name == "--script") {
            options.scriptFile = value;
        } else if (name == "--sign-key") {
            options.signKeyFile = value;
        } else if (name == "--package") {
            options.packageFile = value;
        } else if (name == "--package-demo") {
            options.demoDir = value;
        } else if (name == "--package-path") {
            options.packagePath = value;
        } else if (name == "--version") {
            options.version = value;
        } else if (name == "--url") {
            options.url = value;
        } else if (name == "--ssl-url") {
            options.sslUrl = value;
        } else if (name == "--cdn-host") {
            options.cdnHost = value;
        } else if (name == "--cdn-min-speed") {
            options.cdnMinSpeed = value;
        } else if (name == "--statistics-path") {
            options.statisticsPath = value;
        } else if (name == "--download-log-path") {
            options.downloadLogPath = value;
        } else if (name == "--rate-limit") {
            if (!ParseRate(value, options.bytesPerSecond)) {
                error = "--rate-limit wants a positive number of bytes a second: " + value;
                return false;
            }
        } else if (name == "--record") {
            options.recordFile = value;
        } else if (name == "--ready-file") {
            options.readyFile = value;
        } else {
            error = "unknown option: " + name;
            return false;
        }
    }
    if (!options.packageFile.empty() && !options.demoDir.empty()) {
        error = "--package and --package-demo exclude each other";
        return false;
    }
    if (options.listeners.empty()) {
        options.listeners.push_back(Listener{"127.0.0.1", 8080, false});
    }
    if (options.scriptPaths.empty()) {
        options.scriptPaths = {"/nvminiinstall.txt", PathOfUrl(kx::build::Urls::TestScriptUrl)};
    }
    out = options;
    return true;
}

std::string DevServerHelp() {
    return std::string(
               "Usage: kxdevserver [options]\n"
               "A local update host: serves the update script and the installer package (with\n"
               "ranges, over HTTP and HTTPS, with injectable faults), receives the statistics\n"
               "and download-log posts, deciphers or verifies them and prints them. Listens on\n"
               "loopback addresses only. Stops on Ctrl-C (SIGINT) or SIGTERM.\n"
               "\n"
               "Listeners (repeatable; default --http 127.0.0.1:8080):\n"
               "  --http ADDR:PORT        plain HTTP on a 127.x.y.z address (PORT 0: any free)\n"
               "  --https ADDR:PORT       HTTPS with the throw-away test certificate; clients\n"
               "                          must trust the test CA (its path is printed at start)\n"
               "\n"
               "What is served (every listener serves the same):\n"
               "  --script FILE           serve FILE as the update script, as it stands\n"
               "  --package FILE          serve FILE as the installer package; without --script\n"
               "                          the script is made from it (section Install: Url,\n"
               "                          Size, Md5, Sha256, Version, Issued, Expires,\n"
               "                          Channel, BlockHashes, BlockHashesSha256, ChunkMap,\n"
               "                          ChunkMapSha256 and the optional keys below), and\n"
               "                          its block hashes and chunk map are served beside\n"
               "                          it (<package path>.blockhashes, .chunkmap);\n"
               "                          its Last-Modified is FILE's modification\n"
               "                          time, so a package changed between two runs is\n"
               "                          told apart by date as well as by ETag\n"
               "  --sign-key PEM          sign the served script (made or --script) with this\n"
               "                          Ed25519 private key (kxpublish keygen); the demo and\n"
               "                          the tests use demo/development-script-private-key.pem\n"
               "  --package-demo DIR      pack the demo platform in DIR (DIR/installer.sh and\n"
               "                          the files under DIR/platform/) into one installer and\n"
               "                          serve that as the package\n"
               "  --package-path PATH     URL path of the package (default /nvinstaller.exe)\n"
               "  --script-path PATH      URL path of the script (repeatable; default\n"
               "                          /nvminiinstall.txt and the test script path of the\n"
               "                          build settings)\n"
               "  --version TEXT          Version of the made script (default 2.1.600); the\n"
               "                          demo installer writes it into lmupdate.ini\n"
               "  --url URL               Url of the made script (default: the first listener\n"
               "                          and the package path)\n"
               "  --ssl-url URL|auto      SSLUrl of the made script; auto: the first HTTPS\n"
               "                          listener and the package path\n"
               "  --cdn-host HOST         ThirdCDNHost of the made script\n"
               "  --cdn-min-speed N       ThirdCDNMinSpeed of the made script\n"
               "\n"
               "  --rate-limit N          cap each listener at N body bytes a second, shared\n"
               "                          by all its connections (a rate-limited mirror)\n"
               "\n"
               "Faults (repeatable): --fault PATH:key=value,key,...\n") +
           FaultOptionHelp() +
           "\n"
           "Posts received (deciphered with the statistics key, signs checked with the sign\n"
           "key of the build settings; printed on standard output):\n"
           "  --statistics-path PATH  statistics records (default: the path of the build's\n"
           "                          statistics URL)\n"
           "  --download-log-path PATH  download-log form posts (default: the path of the\n"
           "                          build's download-log URL)\n"
           "  --record FILE           also append each received record as one JSON line\n"
           "\n"
           "  --ready-file FILE       once listening, write a JSON object with the listeners'\n"
           "                          base URLs, the script and the package size and MD5\n"
           "  --help                  this text\n"
           "  --version               alone: kxdevserver's name and version\n";
}
