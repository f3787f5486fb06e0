#pragma once
// The processor's generation, firmware version and date, security state and
// pass string, each read with one YULN command. A null holder makes each call
// open and close a channel of its own.

#include <cstdint>

#include "dwosrv/kvarchannel.h"
#include "dwosrv/string.h"

namespace Qmx {

struct FirmwareVersion
{
    int generation = 0;
    int major = 0;
    int minor = 0;
    int year = 0; // 0 when the firmware carries no date
    int month = 0;
    int day = 0;
};

// Every output is optional. The build word's upper half is the packed date.
bool GetFirmwareVersion(dwosrv::KvarChannel *holder, int *major, int *minor, int *generation,
                        uint32_t *buildWord);
bool GetFirmwareVersion(dwosrv::KvarChannel *holder, FirmwareVersion &version);
// generation << 24 | major << 16 | minor << 8, or 0 on failure.
uint32_t GetFirmwareVersion(dwosrv::KvarChannel *holder);
// Cached once read; 0 on failure.
int GetGeneration(dwosrv::KvarChannel *holder);
// 3 for processors before generation 5; 0 on failure.
int GetSecurityState(dwosrv::KvarChannel *holder);
// "Qmx 5 version 1.40 (03/05/2019)"; empty on failure.
dwosrv::String GetFirmwareVersionString(dwosrv::KvarChannel *holder);
// Empty on failure.
dwosrv::String GetPassString(dwosrv::KvarChannel *holder);

} // namespace Qmx
