#include "platform/OwnFolders.h"

#include <errno.h>

#include "platform/SpecialFolders.h"

namespace platform {
namespace {

std::string ErrnoText(const std::string& what, int error) {
    return what + " (errno " + std::to_string(error) + ")";
}

}  // namespace

SafeFolder OpenPrivateFolder(const std::string& hostPath, std::string& refusal) {
    std::string path = hostPath;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::string name;
    int error = 0;
    SafeFolder parent = SafeFolder::OpenParent(path, name, error);
    if (!parent.valid() && error == ENOENT) {
        const std::string above = path.substr(0, path.rfind('/'));
        parent = SafeFolder::Make(above.empty() ? "/" : above, Exposure::Private, error);
    }
    if (!parent.valid() || name.empty()) {
        refusal = ErrnoText(path + ": its folder cannot be opened", error);
        return {};
    }
    SafeFolder folder = parent.MakeFolder(name, Exposure::Private, error);
    if (!folder.valid()) {
        refusal = error == ELOOP ? path + ": a symbolic link"
                                 : ErrnoText(path + ": cannot be made or opened", error);
        return {};
    }
    EntryFacts facts;
    if (!folder.Facts(facts, error)) {
        refusal = ErrnoText(path + ": cannot be examined", error);
        return {};
    }
    if (!facts.own) {
        refusal = path + ": owned by user " + std::to_string(facts.owner);
        return {};
    }
    if ((facts.mode & 077) != 0 && !folder.SetOwnMode(FolderModeOf(Exposure::Private), error)) {
        refusal = ErrnoText(path + ": open to others and its mode cannot be changed", error);
        return {};
    }
    refusal.clear();
    return folder;
}

SafeFolder OpenOwnFolderIn(const SafeFolder& anchor, const std::string& name, bool& made,
                           std::string& refusal) {
    int error = 0;
    made = false;
    SafeFolder folder = anchor.MakeFolder(name, Exposure::Private, error, &made);
    if (!folder.valid()) {
        refusal = error == ELOOP ? "a symbolic link" : ErrnoText("cannot be made or opened", error);
        return {};
    }
    refusal = folder.WhyOthersMayChange(false);
    if (!refusal.empty()) {
        made = false;
        return {};
    }
    return folder;
}

std::string StateFolderHostPath() {
    return XdgStateHome() + "/" + kOwnFolderName;
}

}  // namespace platform
