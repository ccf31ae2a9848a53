// The JSON key-value store reading a stored document (with or without its version envelope).
// A document read is written, read and written again to the same text and version.

#include "FuzzSupport.h"

#include <propstore/JsonStore.h>
#include <zvtools/Exception.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zv::VersionNumber current(2, 2, 0, 0);
    zv::JsonStore store(current);
    std::string written;
    try {
        store.read(zv::fuzz::text(data, size));
        written = store.toString();
    } catch (const zv::RuntimeError&) {
        return 0; // no JSON, or a key that is no UTF-8
    }
    zv::JsonStore reread(current);
    reread.read(written);
    // Stores older than 1.7.1.0 are written without their version, and read back as 1.7.0.0.
    const zv::VersionNumber firstWithVersion(1, 7, 1, 0);
    const zv::VersionNumber expected =
        store.version() < firstWithVersion ? zv::VersionNumber(1, 7, 0, 0) : store.version();
    zv::fuzz::check(reread.version() == expected, "version after a round trip");
    zv::fuzz::check(reread.toString() == written, "text after a round trip");
    return 0;
}
