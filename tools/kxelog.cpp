// kxelog: deciphers a .kxelog log file and prints its lines as UTF-8.
//
//   kxelog [--key KEY] FILE
//
// Exit codes: 0 every record read; 1 a truncated or malformed record ended the reading
// (the offset is on standard error); 2 bad arguments or the file cannot be read.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProgramIdentity.h"
#include "commonlib/logger/LogRecordReader.h"
#include "commonlib/util/CommonUtils.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kxelog [--key KEY] FILE | --version\n"
                 "Prints the lines of an enciphered installer log as UTF-8.\n"
                 "KEY is the 16-character log key; the build's key is used by default.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key;
    bool haveKey = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            key = argv[++i];
            haveKey = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kxelog %s\n", kx::program::kVersion);
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage();
            return 0;
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path) {
        return Usage();
    }
    if (haveKey && key.size() != 16) {
        std::fprintf(stderr, "kxelog: the key must be 16 characters\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kxelog: cannot read %s\n", path);
        return 2;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    LogReadResult result = ReadLogRecords(data, haveKey ? MakeLogKey(key) : BuildLogKey());
    for (const auto& line : result.lines) {
        std::string text = WideToUtf8(line);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
    if (!result.complete) {
        std::fprintf(stderr, "kxelog: %s: bad record at offset %llu: %s\n", path,
                     static_cast<unsigned long long>(result.badOffset), result.problem.c_str());
        return 1;
    }
    return 0;
}
