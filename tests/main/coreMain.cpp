#include <QCoreApplication>

#include <gtest/gtest.h>

// The engine delivers its events through the main thread's event loop, so every test program has one.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
