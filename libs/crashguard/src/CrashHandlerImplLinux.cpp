#include "CrashHandlerImpl.h"

#include "ExceptionHandler.h"

#include <logging/Logger.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace zv {
namespace {

// The installed handler; null while none is. Read by the terminate handler.
crashguard::ExceptionHandler* s_handler = nullptr;
std::terminate_handler s_previousTerminate = nullptr;

// Both callbacks run on the exception handler's own thread, not on the crashing stack.
bool filterCallback(void* /*context*/)
{
    zv::logger::getLogger("CrashHandler")->critical("{}:{} Exception caught. Writing minidump file", ZV_HERE);
    return true;
}

bool minidumpCallback(const char* dumpFolder, const char* dumpId, void* /*context*/, bool /*succeeded*/)
{
    const auto path = boost::filesystem::path(dumpFolder) / (std::string(dumpId) + crashguard::DUMP_EXTENSION);
    zv::logger::getLogger("CrashHandler")->critical("{}:{} Check minidump file at: {}", ZV_HERE, path.string());
    // Handled whatever became of the dump: the process ends now.
    return true;
}

[[noreturn]] void terminateHandler()
{
    if (s_handler)
        s_handler->writeMinidump();
    std::abort();
}

} // namespace

CrashHandlerImpl::CrashHandlerImpl(const boost::filesystem::path& crashDir)
{
    if (s_handler)
        throw std::logic_error("Crash handler created more than once!");
    s_handler = new crashguard::ExceptionHandler(crashDir.string(), &filterCallback, &minidumpCallback, nullptr);
    s_previousTerminate = std::set_terminate(&terminateHandler);
}

CrashHandlerImpl::~CrashHandlerImpl()
{
    std::set_terminate(s_previousTerminate);
    s_previousTerminate = nullptr;
    if (s_handler) {
        delete s_handler;
        s_handler = nullptr;
    }
}

} // namespace zv
