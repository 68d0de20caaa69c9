// Where a package's block hashes come from and when their text is taken: the file the signed
// script names (BlockHashes, relative to the package's URL), whose text must have the SHA-256
// the script gives (BlockHashesSha256) and describe a file of the package's size. A file that
// cannot be had or is refused leaves the download without block checks, as for a script that
// names none. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Updater/PackageDescription.h"
#include "commonlib/crypto/BlockHashes.h"

// The URL of the package's block-hash file; empty when the script names none or gives no
// SHA-256 for it.
std::u16string BlockHashUrl(const PackageDescription& package);

// A body check for CHttpCommand: empty when body is the package's block-hash file, else why not.
std::string CheckBlockHashFile(const std::string& body, const PackageDescription& package);
