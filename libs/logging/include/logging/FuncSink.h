#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/details/null_mutex.h>

#include <functional>
#include <mutex>
#include <string>

/// An spdlog sink that hands each formatted line (colour-free, ending in CR LF) and its level
/// to a function. Calls of the function never overlap: they run one at a time on the logging
/// thread, under the sink's own mutex. A callback that throws is reported on stderr; the
/// record still reaches the sinks after this one.
class FuncSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
    using Callback = std::function<void(const std::string&, spdlog::level::level_enum)>;

    explicit FuncSink(const Callback& callback);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
    void set_pattern_(const std::string& pattern) override;
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    static void reportFailure(const char* what);

    std::mutex m_mutex;
    Callback m_callback;
};
