#include "platform/OthersMayWrite_posix.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace platform::detail {
namespace {

// getpwent walks one process-wide cursor.
std::mutex g_userDatabaseLock;

bool IsUserNamed(const char* name, uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    return getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 &&
           found != nullptr && found->pw_uid == uid;
}

// Members listed for gid in the group database, other than uid.
bool HasOtherListedMember(gid_t gid, uid_t uid) {
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;  // no entry: no one is listed
    }
    for (char** member = found->gr_mem; member && *member; ++member) {
        if (!IsUserNamed(*member, uid)) {
            return true;
        }
    }
    return false;
}

bool HasOtherPrimaryMember(gid_t gid, uid_t uid) {
    const std::lock_guard<std::mutex> hold(g_userDatabaseLock);
    setpwent();
    bool other = false;
    while (const passwd* entry = getpwent()) {
        if (entry->pw_gid == gid && entry->pw_uid != uid) {
            other = true;
            break;
        }
    }
    endpwent();
    return other;
}

}  // namespace

bool OnlyMemberOfGroup(gid_t gid, uid_t uid) {
    return !HasOtherListedMember(gid, uid) && !HasOtherPrimaryMember(gid, uid);
}

std::string WhyOthersMayWrite(const struct stat& st, bool rootMayOwn, bool stickyCounts) {
    const uid_t me = geteuid();
    if (st.st_uid != me && !(rootMayOwn && st.st_uid == 0)) {
        return "owned by user " + std::to_string(st.st_uid);
    }
    if (stickyCounts && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        return {};
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        return "writable by others";
    }
    if ((st.st_mode & S_IWGRP) != 0 && !OnlyMemberOfGroup(st.st_gid, me)) {
        return "writable by group " + std::to_string(st.st_gid) + ", which has other members";
    }
    return {};
}

}  // namespace platform::detail
