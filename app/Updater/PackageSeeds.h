// The files an update's download seeds from (commonlib/download/TaskSeeding.h), and the chunk
// map it needs for them:
// - the kept package: the package of the last successful install, kept in the user's cache
//   folder ($XDG_CACHE_HOME/norvo-mini/kept-package, 0600 in 0700, through SafeFolder),
//   replaced by the next; the settings file's [Download] KeepPackage=0 turns it off (and
//   removes the one kept), and it is the first thing removed when a folder lacks room;
// - an older package beside the program (nvinstaller.exe, or the last part of the package's
//   URL, of another size than the package), taken by the rule of what lies beside the program
//   (OpenTrustedFile).
// Seeds only ever save bytes: the block hashes check whatever they give.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/Updater/PackageDescription.h"
#include "commonlib/delta/ChunkList.h"

inline constexpr char kKeptPackageName[] = "kept-package";

// The seeds there are for package, the kept package first.
std::vector<std::u16string> FindPackageSeeds(const std::u16string& exeDir,
                                             const PackageDescription& package);

// The kept package's path in Windows form; empty when the cache folder has none.
std::u16string KeptPackagePath();
// Copies package (a verified, installed package) to the kept package, replacing the one
// before; false (logged) when it cannot.
bool KeepPackage(const std::u16string& package);
// Removes the kept package; true when there was one.
bool DropKeptPackage();

// The URL of the package's chunk map; empty when the script names none or gives no SHA-256
// of its head.
std::u16string ChunkMapUrl(const PackageDescription& package);
// A body check for CHttpCommand: empty when body is the package's chunk map (its head has the
// script's ChunkMapSha256, it parses, it is of the package's size), else why not. The map it
// accepts is left in accepted, so that it is parsed once.
std::string CheckChunkMapFile(const std::string& body, const PackageDescription& package,
                              std::optional<ChunkList>& accepted);
