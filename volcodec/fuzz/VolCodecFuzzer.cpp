// libFuzzer entry of the legacy volume-buffer readers.

#include "FuzzOne.h"

#include <logging/Logger.h>

#include <unistd.h>

#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every rejected input logs; at fuzzing speed that is all the time would be spent on.
    zv::logger::getLogger("VolCodec")->set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("volcodec-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    volcodec::fuzz::fuzzOne(data, size, folder);
    return 0;
}
