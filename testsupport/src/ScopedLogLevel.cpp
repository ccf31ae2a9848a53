#include <testsupport/ScopedLogLevel.h>

#include <logging/Logger.h>

#include <spdlog/spdlog.h>

namespace zv::test {

ScopedLogLevel::ScopedLogLevel(const std::string& loggerName, spdlog::level::level_enum level)
    : m_logger(logger::getLogger(loggerName)), m_previous(m_logger->level())
{
    m_logger->set_level(level);
}

ScopedLogLevel::~ScopedLogLevel()
{
    m_logger->set_level(m_previous);
}

} // namespace zv::test
