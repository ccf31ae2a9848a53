#pragma once

// One logger at another level while the object lives (a test that reads trace or debug lines);
// the previous level comes back afterwards.

#include <spdlog/common.h>

#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace zv::test {

class ScopedLogLevel
{
public:
    ScopedLogLevel(const std::string& loggerName, spdlog::level::level_enum level);
    ~ScopedLogLevel();
    ScopedLogLevel(const ScopedLogLevel&) = delete;
    ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

private:
    std::shared_ptr<spdlog::logger> m_logger;
    spdlog::level::level_enum m_previous;
};

} // namespace zv::test
