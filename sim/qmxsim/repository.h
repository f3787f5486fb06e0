#pragma once
// The processor's component repository (GetOEM sub-command 7: files of a
// directory, 2048 bytes per answer) and its pass string (LegacyFlash
// sub-command 4).
//
// Repository statuses: 0 done, 2 no such file or a refused name,
// 3 offset beyond the end, 5 transfer broken off (injected), 6 unknown sub-command.

#include "bytes.h"

#include <string>

namespace qmxsim {

constexpr uint16_t kCommandGetOem = 297;
constexpr uint16_t kCommandLegacyFlash = 80;

// The directory the repository serves ("" serves nothing; by default "repo"
// in the state directory).
bool setRepositoryDirectory(const std::string &directory, std::string *error);
// The directory served now ("" when none).
std::string repositoryDirectory();

Bytes answerGetOem(const Bytes &request);
Bytes answerLegacyFlash(const Bytes &request);

} // namespace qmxsim
