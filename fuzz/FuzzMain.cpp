// Set-up of a fuzzing executable, once before the first input: a Qt application object (some
// readers ask Qt for folders), and logging and libtiff's warnings kept off the console, where
// hostile inputs would otherwise fill the output (and slow the run) with error lines.

#include <logging/Logger.h>

#include <QCoreApplication>

#include <tiffio.h>

#include <memory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::unique_ptr<QCoreApplication> application = std::make_unique<QCoreApplication>(*argc, *argv);
    zv::logger::init();
    zv::logger::setLevelForAllLoggers(spdlog::level::off);
    zv::logger::changeConsoleLevel(spdlog::level::off);
    TIFFSetWarningHandler(nullptr);
    return 0;
}
