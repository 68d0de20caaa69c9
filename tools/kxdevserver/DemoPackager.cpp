/*
 * Builds a single shell installer out of a script head and a directory of files. PackDemoInstaller
 * reads the head and finds the marker line, then Payload appends one kx_unpack call per file, with
 * the content as Base64 in a here-document. The functions kx_unpack and kx_finish are called by
 * the generated text, so the head must define them before the marker.
 */
#include "tools/kxdevserver/DemoPackager.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tools/kxdevserver/HostFile.h"

namespace fs = std::filesystem;

namespace {

// Base64 in lines of 76 characters, the layout base64 -d reads.
std::string Base64Lines(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        size_t count = std::min<size_t>(3, bytes.size() - i);
        if (count > 1) {
            n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        }
        if (count > 2) {
            n |= static_cast<uint8_t>(bytes[i + 2]);
        }
        // A group of count bytes yields count + 1 characters and then padding. The single byte
        // 0x4D gives n = 0x4D0000, the indexes 19 and 16, and so "TQ==".
        for (size_t k = 0; k < 4; ++k) {
            text += k <= count ? kAlphabet[(n >> (18 - 6 * k)) & 63] : '=';
        }
        column += 4;
        if (column == 76) {
            text += '\n';
            column = 0;
        }
    }
    // Closes a partial last line; otherwise the end mark of the here-document would share that
    // line and not be recognised.
    if (column != 0) {
        text += '\n';
    }
    return text;
}

// Single-quoted for the shell.
std::string Quoted(const std::string& text) {
    // A quote inside the text closes the string, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

bool Payload(const fs::path& platformDir, const std::string& version, std::string& payload,
             std::string& error) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(platformDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    if (ec || files.empty()) {
        error = "no files under " + platformDir.string();
        return false;
    }
    // Directory iteration has no fixed order; sorting gives the same tree the same installer text.
    std::sort(files.begin(), files.end());
    payload = "KX_VERSION=" + Quoted(version) + "\n";
    for (const fs::path& file : files) {
        std::string bytes;
        if (!ReadHostFile(file.string(), bytes)) {
            error = "cannot read " + file.string();
            return false;
        }
        bool executable =
            (fs::status(file).permissions() & fs::perms::owner_exec) != fs::perms::none;
        // The quoted end mark stops the shell from expanding the content. No Base64 line can equal
        // it, as the alphabet has no underscore.
        payload += "kx_unpack " + Quoted(fs::relative(file, platformDir).generic_string()) +
                   (executable ? " 755" : " 644") + " <<'KX_PAYLOAD_END'\n" + Base64Lines(bytes) +
                   "KX_PAYLOAD_END\n";
    }
    payload += "kx_finish\nexit 0\n";
    return true;
}

}  // namespace

bool PackDemoInstaller(const std::string& demoDir, const std::string& version,
                       std::string& installer, std::string& error) {
    std::string head;
    if (!ReadHostFile((fs::path(demoDir) / "installer.sh").string(), head)) {
        error = "cannot read " + demoDir + "/installer.sh";
        return false;
    }
    // The newlines on both sides demand a line of its own, so a mention of the marker within
    // another line does not match.
    size_t marker = head.find(std::string("\n") + kDemoPayloadMarker + "\n");
    if (marker == std::string::npos) {
        error = demoDir + "/installer.sh has no line " + kDemoPayloadMarker;
        return false;
    }
    std::string payload;
    if (!Payload(fs::path(demoDir) / "platform", version, payload, error)) {
        return false;
    }
    // marker + 1 keeps the newline before the marker; everything from the marker on gives way to
    // the payload.
    installer = head.substr(0, marker + 1) + payload;
    return true;
}
