#include <QApplication>
#include <gtest/gtest.h>

// The dialogs need a QApplication; the shared test main makes a QGuiApplication, so this suite
// has its own main (the linker then leaves the shared one out).
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
