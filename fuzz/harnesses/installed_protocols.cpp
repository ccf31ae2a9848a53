// The installed-protocol database "protocols.json", loaded as the engine loads it at start: a file
// it cannot read gives an empty list (and is kept aside by the next save), never an exception; a
// list it reads is saved and loaded again equal. The JSON writer replaces malformed UTF-8 in a
// value, so for a file that is no UTF-8 the list first saved is the reference: saved again, it
// loads equal.

#include "FuzzSupport.h"

#include <kelvo_analytics/protocols/ProtocolInstallDb.h>
#include <zvtools/JsonSerializer.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using zv::kelvo_analytics::protocols::ProtocolInstallDb;
    static const std::filesystem::path folder = [] {
        const auto made = std::filesystem::temp_directory_path() / ("zv-fuzz-protocols-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    const std::filesystem::path file = folder / "protocols.json";
    const std::filesystem::path copy = folder / "saved.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const ProtocolInstallDb db(file.string());
    if (db.protocols().size() == 0)
        return 0;
    // The list saved to a file of its own and loaded again.
    const auto roundTrip = [&](const ProtocolInstallDb& from) {
        std::filesystem::remove(copy);
        ProtocolInstallDb saved(copy.string());
        for (const auto& record : from.protocols())
            saved.protocols().push_back(record);
        saved.save();
        return ProtocolInstallDb(copy.string());
    };
    const auto expectEqual = [](const ProtocolInstallDb& a, const ProtocolInstallDb& b) {
        zv::fuzz::check(a.protocols().size() == b.protocols().size(), "the records after a round trip");
        for (std::size_t i = 0; i < a.protocols().size(); ++i)
            zv::fuzz::check(a.protocols()[i] == b.protocols()[i], "a record after a round trip");
    };
    const ProtocolInstallDb reread = roundTrip(db);
    if (zv::isValidUtf8(std::string_view(reinterpret_cast<const char*>(data), size))) {
        expectEqual(reread, db);
    } else {
        zv::fuzz::check(reread.protocols().size() == db.protocols().size(), "the records after a round trip");
        expectEqual(roundTrip(reread), reread);
    }
    return 0;
}
