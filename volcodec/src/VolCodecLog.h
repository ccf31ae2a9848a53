#pragma once

// The library's logger and the throw of its file errors, shared by every source file.

#include <logging/Logger.h>

#include "volcodec/VBException.h"

#include <memory>

namespace volcodec {

/// Every message of the library goes to "VolCodec"; fetched at each message so that a logger
/// reset between tests is honoured.
inline std::shared_ptr<spdlog::logger> logger()
{
    return zv::logger::getLogger("VolCodec");
}

} // namespace volcodec

/// Throws the file error of the given code, located at the throw site.
#define VB_THROW(code) throw VBException((code), __FILE__, __LINE__)
