/*
 * Checks that a Result built from a value hands it back, and one built from an Error keeps code
 * and domain.
 */
#include "platform/Error.h"

#include <gtest/gtest.h>

using vorlan::Error;
using vorlan::Result;

TEST(Result, HoldsValueOrError) {
    Result<int> good(7);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 7);

    Result<int> bad(Error{QStringLiteral("VORLANVPNError"), 12, QStringLiteral("nope")});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, 12);
    EXPECT_EQ(bad.error().domain, QStringLiteral("VORLANVPNError"));
}
