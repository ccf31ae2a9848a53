#pragma once

// The "Algochain" logger at trace level while the object lives, so that a test sees the
// per-call lines of a chain; the previous level comes back afterwards.

#include <logging/Logger.h>

#include <spdlog/spdlog.h>

namespace zv::test {

class TraceLevel
{
public:
    TraceLevel() : m_logger(logger::getLogger("Algochain")), m_level(m_logger->level())
    {
        m_logger->set_level(spdlog::level::trace);
    }
    ~TraceLevel() { m_logger->set_level(m_level); }
    TraceLevel(const TraceLevel&) = delete;
    TraceLevel& operator=(const TraceLevel&) = delete;

private:
    std::shared_ptr<spdlog::logger> m_logger;
    spdlog::level::level_enum m_level;
};

} // namespace zv::test
