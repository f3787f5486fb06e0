#pragma once
// The program's application object for a test program's whole run: an
// on-demand run named "zuvapp" with the given arguments after the name, which
// live as long as the program (the application keeps them).
#include "dwotoolsapplication.h"

#include <memory>
#include <string>
#include <vector>

namespace zuvtest {

std::unique_ptr<CDWOTOOLSApplication> makeTestApplication(const std::vector<std::string> &arguments = {});

// The agent's own directories in the test's sandbox (log, vital documents,
// recovery marker), with the log directory set to the agent's; false when one
// cannot be made.
bool makeAgentDirectories();

} // namespace zuvtest
