#include "logging/FuncSink.h"

#include <cstdio>

FuncSink::FuncSink(const Callback& callback) : m_callback(callback) {}

void FuncSink::sink_it_(const spdlog::details::log_msg& msg)
{
    std::lock_guard lock(m_mutex);
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    try {
        m_callback(std::string(formatted.data(), formatted.size()), msg.level);
    } catch (const std::exception& error) {
        // Reported here rather than thrown: an exception leaving this sink would keep the
        // record from every sink behind it, the log file included.
        reportFailure(error.what());
    } catch (...) {
        reportFailure("unknown exception");
    }
}

void FuncSink::reportFailure(const char* what)
{
    std::fprintf(stderr, "[*** LOG ERROR ***] logging callback failed: %s\n", what);
}

void FuncSink::flush_() {}

// The base takes no lock, so a pattern change must not swap the formatter under a record
// being formatted on another thread.
void FuncSink::set_pattern_(const std::string& pattern)
{
    std::lock_guard lock(m_mutex);
    base_sink::set_pattern_(pattern);
}

void FuncSink::set_formatter_(std::unique_ptr<spdlog::formatter> formatter)
{
    std::lock_guard lock(m_mutex);
    base_sink::set_formatter_(std::move(formatter));
}
