#pragma once

// The logger of the shared widgets.

#include <logging/Logger.h>

#include <spdlog/logger.h>

#include <memory>

namespace zv::gui {

inline constexpr const char* LOGGER_NAME = "Gui";

inline std::shared_ptr<spdlog::logger> guiLogger()
{
    return logger::getLogger(LOGGER_NAME);
}

} // namespace zv::gui
