// The XML navigator parsing a document, walking it and copying it (a copy prints and parses
// the text again, so copies must be stable).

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
    // A copy is parsed from printed text, which joins neighbouring text nodes (text around a
    // skipped declaration): from the first copy on, copies must print the same.
    const XmlConfig copy(config);
    const XmlConfig copyOfCopy(copy);
    zv::fuzz::check(copyOfCopy.str() == copy.str(), "text after a copy of a copy");
    return 0;
}
