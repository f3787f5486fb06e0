// Test main for the Qt layers: the namespace first (before Qt starts any
// thread), then one QCoreApplication for the whole run.
#include "support/sandbox.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
