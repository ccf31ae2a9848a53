#pragma once

// A log sink that runs a call when a line holding a text is logged: the tests' hook into a run at
// a point the library logs (cancel there, or end the process).

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace zv::data_ops::test {

class CallOnLogLine : public spdlog::sinks::base_sink<std::mutex>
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

} // namespace zv::data_ops::test
