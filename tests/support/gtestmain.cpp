// Test main for layers without Qt.
#include "support/sandbox.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (!zuvtest::initTestProgram(&argc, argv))
        return 1;
    return RUN_ALL_TESTS();
}
