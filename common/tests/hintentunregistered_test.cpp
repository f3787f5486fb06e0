// labels: unit
// A process in which no data class registers: the registry does not exist yet.
#include "hintent.h"

#include <gtest/gtest.h>

TEST(HIntentEmptyRegistry, NothingIsRegisteredBeforeTheFirstClass)
{
    EXPECT_FALSE(CHIntent::isClassRegistered("CHIntent"));
    EXPECT_FALSE(CHIntent::getPrototype("CZUVData"));
    EXPECT_EQ(CHIntent::createByClassName("CZUVData", false), nullptr);
    EXPECT_NE(g_intListTypeId, 0); // the value types are registered before main all the same
}
