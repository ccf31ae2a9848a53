#include "FuzzSupport.h"

#include <properties/Property.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zv::fuzz {

void fail(const std::string& what)
{
#ifdef ZV_FUZZ_REPLAY
    throw HarnessFailure{what};
#else
    std::fprintf(stderr, "Harness check failed: %s\n", what.c_str());
    std::abort();
#endif
}

std::shared_ptr<Property> readProperty(const std::uint8_t* data, std::size_t size)
{
    try {
        return byteArrayToProperty(bytes(data, size));
    } catch (const Exception&) {
    } catch (const Json::Exception&) {
        // members of a kind jsoncpp cannot convert
    } catch (const std::runtime_error&) {
        // "Invalid JSON" and validation errors
    }
    return nullptr;
}

} // namespace zv::fuzz
