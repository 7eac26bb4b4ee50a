#include "support/TestEnvironment.h"

#include "Auth/AuthManager.h"
#include "Foundation/GlibFreeMainThread.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    TestEnvironment::install();
    AuthManager::installAsTokenSource();
    // As in the program: the accessibility client's connections are served on its thread only.
    GlibFreeMainThread glibFree;
    QCoreApplication app(argc, argv);
    glibFree.applicationMade();
    QCoreApplication::setApplicationName("Vantrose");
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
