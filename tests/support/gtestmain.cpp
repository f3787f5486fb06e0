// Test main for layers without Qt.
#include "support/sandbox.h"

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (zuvtest::sandboxRequested()) {
        const std::string error = zuvtest::enterPrivateNamespace();
        if (!error.empty()) {
            std::fprintf(stderr, "cannot enter the test sandbox: %s\n", error.c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
