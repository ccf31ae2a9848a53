#pragma once

// Writes a dump file into a crash folder when the process crashes (a fatal signal or
// std::terminate) and leaves two critical lines on the "CrashHandler" logger.
//
// One instance per process at a time. It belongs to the thread that runs the entry function:
// construct it there at start-up and let it go out of scope at the end. Crashes of every
// thread are handled; a stack overflow only on that thread, which owns the alternate stack.

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv {

class CrashHandlerImpl;

class CrashHandler
{
public:
    /// Installs the crash handling with dumps going to crashDir, which must exist (it is not
    /// created here). Throws std::logic_error "Crash handler created more than once!" while
    /// another instance is installed, leaving that one in place.
    explicit CrashHandler(const boost::filesystem::path& crashDir);
    /// Uninstalls it: the signal and terminate handlers found at construction are back.
    ~CrashHandler();

    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;
    CrashHandler(CrashHandler&&) = delete;
    CrashHandler& operator=(CrashHandler&&) = delete;

private:
    std::unique_ptr<CrashHandlerImpl> m_impl;
};

} // namespace zv
