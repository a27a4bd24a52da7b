// GoogleTest main for every test binary: a Qt application object exists, so
// the main queue, timers and network classes work inside tests.
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return vorlan::testing::runAllTests();
}
