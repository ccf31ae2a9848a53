// The main of every test executable that does not bring its own: a Qt core application,
// private user folders and settings, and the log in "<test program>.log" in the working folder.

#include "testsupport/IsolatedSettings.h"

#include <logging/Logger.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>

int main(int argc, char** argv)
{
    zv::test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zv::logger::init();
    zv::logger::createTestLogFile(std::filesystem::path(argv[0]).filename().string(), argc, argv);
    const int result = RUN_ALL_TESTS();
    zv::logger::flush();
    zv::logger::reset();
    return result;
}
