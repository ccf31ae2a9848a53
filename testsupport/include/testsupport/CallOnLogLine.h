#pragma once

// A log sink that runs a call when a line holding a text is logged: the tests' hook into a run at
// a point the library logs (cancel there, hold the run there, or end the process). The sink takes
// no lock of its own (its text and call never change), so a call that waits for another thread
// does not keep that thread's log lines waiting.

#include <spdlog/details/log_msg.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zv::test {

class CallOnLogLine : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
    CallOnLogLine(std::string text, std::function<void()> call) : m_text(std::move(text)), m_call(std::move(call)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        if (std::string_view(message.payload.data(), message.payload.size()).find(m_text) != std::string_view::npos)
            m_call();
    }
    void flush_() override {}

private:
    std::string m_text;
    std::function<void()> m_call;
};

} // namespace zv::test
