// The main() of every test program: a QApplication (the window tests need
// one; ctest runs them on the offscreen platform), then GoogleTest.

#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // GoogleTest takes its own flags out of argv first; QApplication keeps
    // references to argc and argv for its whole life.
    ::testing::InitGoogleTest(&argc, argv);
    // A test program started by hand on a machine without a display still runs.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The history of changes goes under XDG_DATA_HOME: never into the home
    // folder of whoever runs the tests. The history keeps a folder per
    // database there, so a test's fresh database starts with none; tests set
    // no home of their own.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
