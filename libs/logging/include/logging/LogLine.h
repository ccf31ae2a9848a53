#pragma once

#include <spdlog/common.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zv::logger {

/// The parts of one line written with the default pattern.
struct LogLine
{
    std::string datetime;
    std::string library;
    spdlog::level::level_enum level = spdlog::level::info;
    std::uint32_t thread = 0;
    std::string file;
    std::uint32_t line = 0;
    std::string msg;
};

/// Splits a line written with the default pattern and the "File:line " message head;
/// anything else gives no value. Never throws.
std::optional<LogLine> parseDefaultPattern(const std::string& line);

} // namespace zv::logger
