// Why kxget could not make or write its data file, said in words for the user: the download
// engine reports only "et 3 ec 6" (or a source that failed), so the folder is looked at again
// once the download has failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The cause found for target (a host path) and a download of size bytes: a missing folder,
// no permission (or a read-only file system), or too little space with the bytes needed and
// free. Empty when none of them holds now.
std::string DescribeDataFileCause(const std::filesystem::path& target, int64_t size);
