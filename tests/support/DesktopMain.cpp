#include "support/TestEnvironment.h"

#include "Auth/AuthManager.h"
#include "Foundation/GlibFreeMainThread.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    TestEnvironment::install();
    AuthManager::installAsTokenSource();
    // Listing the tests must work without a display; only running them needs the virtual desktop.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith("--gtest_list_tests")) listing = true;
    ::testing::InitGoogleMock(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    // Video frames become images on the processor, as in the program
    // (VideoBackgroundView::convertFramesOnTheProcessor(); the UI library is not always linked).
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    // As in the program: the accessibility client's connections are served on its thread only.
    GlibFreeMainThread glibFree;
    QApplication app(argc, argv);
    glibFree.applicationMade();
    QCoreApplication::setApplicationName("Vantrose");
    return RUN_ALL_TESTS();
}
