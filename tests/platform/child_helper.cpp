// Child program for the process tests. Driven by the environment so that its argv is exactly
// what the parent's command line produced:
//   KX_CHILD_OUT=<file>   write argv[1..] NUL-terminated, then a line "fds:" with the open
//                         descriptors other than 0, 1, 2 and the one used to list them
//   KX_CHILD_SLEEP=<s>    sleep that many seconds before exiting
//   KX_CHILD_EXIT=<n>     exit code (default 0)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (const char* out = std::getenv("KX_CHILD_OUT")) {
        std::string text;
        for (int i = 1; i < argc; ++i) {
            text += argv[i];
            text.push_back('\0');
        }
        text += "fds:";
        DIR* dir = opendir("/proc/self/fd");
        int own = dir ? dirfd(dir) : -1;
        while (dirent* item = dir ? readdir(dir) : nullptr) {
            if (item->d_name[0] == '.') {
                continue;
            }
            int fd = std::atoi(item->d_name);
            if (fd > 2 && fd != own) {
                text += std::to_string(fd) + ",";
            }
        }
        if (dir) {
            closedir(dir);
        }
        // Written to a temporary name and renamed, so the parent never sees half a file.
        std::string temp = std::string(out) + ".part";
        if (FILE* f = std::fopen(temp.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            std::rename(temp.c_str(), out);
        }
    }
    if (const char* seconds = std::getenv("KX_CHILD_SLEEP")) {
        sleep(static_cast<unsigned>(std::atoi(seconds)));
    }
    const char* code = std::getenv("KX_CHILD_EXIT");
    return code ? std::atoi(code) : 0;
}
