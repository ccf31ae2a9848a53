/*
 * Forwards to CrashHandlerImpl, whose complete type the unique_ptr needs here to delete it.
 */
#include "crashguard/CrashHandler.h"

#include "CrashHandlerImpl.h"

namespace zv {

CrashHandler::CrashHandler(const boost::filesystem::path& crashDir)
    : m_impl(std::make_unique<CrashHandlerImpl>(crashDir))
{
}

CrashHandler::~CrashHandler() = default;

} // namespace zv
