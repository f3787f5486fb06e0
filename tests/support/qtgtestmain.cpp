// Test main for the Qt layers: the namespace first (before Qt starts any
// thread), then one QCoreApplication for the whole run.
#include "support/sandbox.h"

#include <QCoreApplication>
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
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
