#pragma once
// Staging-directory values against the one rule that every reader applies
// (the command line, the root page's check, settings backups): the value and
// the refusal message, empty when the value is accepted.
#include <ostream>
#include <string>
#include <vector>

namespace zuvtest {

struct StagingDirectoryCase
{
    std::string name;
    std::string value;
    std::string refusal; // "" when accepted
};

inline void PrintTo(const StagingDirectoryCase &c, std::ostream *os) { *os << c.name; }

const std::vector<StagingDirectoryCase> &stagingDirectoryCases();

} // namespace zuvtest
