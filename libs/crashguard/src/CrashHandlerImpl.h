#pragma once

#include <boost/filesystem/path.hpp>

namespace zv {

/// Installs the exception handler and the terminate handler of the process for the life of a
/// CrashHandler. Its state is process-wide: one installed exception handler at most.
class CrashHandlerImpl
{
public:
    explicit CrashHandlerImpl(const boost::filesystem::path& crashDir);
    ~CrashHandlerImpl();

    CrashHandlerImpl(const CrashHandlerImpl&) = delete;
    CrashHandlerImpl& operator=(const CrashHandlerImpl&) = delete;
};

} // namespace zv
