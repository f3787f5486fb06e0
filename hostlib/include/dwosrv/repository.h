#pragma once
// Files of the processor's component repository, fetched chunk by chunk.

#include <cstdint>

#include "dwosrv/kvarchannel.h"

namespace Qmx {

// The largest file taken from the repository: the bound the BLOB reader has
// too, well inside what the 32-bit chunk offset can address.
constexpr uint64_t kMaxRepositoryFile = 32u * 1024 * 1024;

// Downloads fileName (null: the empty name) into outputPath; 0 on success, 1 on
// failure. The bytes go to a new private (0600) file beside outputPath that is
// renamed to it once whole; a failed download leaves no file of its own and
// outputPath as it was. A null holder opens and closes a channel of its own.
int GetFileFromRepo(dwosrv::KvarChannel *holder, const char *fileName, const char *outputPath);

} // namespace Qmx
