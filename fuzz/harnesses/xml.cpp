// The XML navigator parsing a document, walking it and copying it (a copy prints and parses
// the text again, so it must give the same text).

#include "FuzzSupport.h"

#include <zvtools/xmlconfig/XmlConfig.h>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    XmlConfig config;
    try {
        config.parseXml(zv::fuzz::text(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    config.reset();
    for (config.travelSiblings("a"); config; config.travelSiblings("a")) {
        for (const std::string& name : config.listAttributes()) {
            (void)config.getIntegerAttribute(name, 0);
            (void)config.getDoubleAttribute(name, 0.0);
        }
    }
    const std::string printed = config.str();
    const XmlConfig copy(config);
    zv::fuzz::check(copy.str() == printed, "text after a copy");
    return 0;
}
