#include <QApplication>
#include <gtest/gtest.h>

// Forms need a widget application; offscreen keeps the suite headless.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
