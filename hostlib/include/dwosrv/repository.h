#pragma once
// Files of the processor's component repository, fetched chunk by chunk.

#include "dwosrv/kvarchannel.h"

namespace Qmx {

// Downloads fileName (null: the empty name) into outputPath; 0 on success, 1 on
// failure. The file is complete only on success; a failed download leaves what
// was written. A null holder opens and closes a channel of its own.
int GetFileFromRepo(dwosrv::KvarChannel *holder, const char *fileName, const char *outputPath);

} // namespace Qmx
