#include <QApplication>

#include <gtest/gtest.h>

// The application object outlives every widget and input device the tests
// create. Test discovery runs the binary without the test environment, so
// the offscreen platform is also the default here.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
