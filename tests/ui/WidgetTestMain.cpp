// Widget tests run offscreen with one QApplication and the skin, as start-up makes them.
#include "ui/ZEBSkin.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Offscreen also when run by hand or listed by CTest without the test environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CZEBSkin skin;
    skin.Initialise();
    g_pSkin = &skin;
    const int nResult = RUN_ALL_TESTS();
    g_pSkin = nullptr;
    skin.Release();
    return nResult;
}
