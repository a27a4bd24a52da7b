// GoogleTest main for widget tests: a QApplication (offscreen in ctest).
#include "testing/TestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return vorlan::testing::runAllTests();
}
