#include "RecordFiles.h"

#include "FuzzSupport.h"

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <zvtools/Exception.h>

#include <json/value.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zv::fuzz {

namespace {

namespace fs = std::filesystem;

/// A folder removed with the process's static objects.
struct OwnFolder
{
    fs::path path;
    ~OwnFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& folder()
{
    static const OwnFolder own{[] {
        char pattern[] = "/tmp/zv-fuzz-seg-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            fail("cannot make a folder for the .seg input");
        return fs::path(made);
    }()};
    return own.path;
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

/// Whether open was refused with one of the errors the storage documents for a file it cannot
/// read; anything else escapes.
template <class F>
bool refused(F&& open)
{
    try {
        open();
        return false;
    } catch (const Exception&) {
        // "Could not initialise database ...", WrongFileVersion, the statement groups' failures.
    } catch (const Json::Exception&) {
        // A stored record whose members jsoncpp cannot convert.
    } catch (const std::runtime_error&) {
        // "file is not a database", "Step unique failed", a script that fails on this file.
    } catch (const std::logic_error&) {
        // "No area holds location ...", a value out of its range in a stored record.
    }
    return true;
}

} // namespace

void openSegFile(const QByteArray& file, const std::function<void(storage::SegmentationStorage&)>& read)
{
    const fs::path path = folder() / "input.seg";
    const std::string copy = path.string() + ".migrating";
    std::error_code ignored;
    for (const std::string& name : {path.string(), copy})
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            fs::remove(name + suffix, ignored);
    const std::string before(file.constData(), static_cast<std::size_t>(file.size()));
    std::ofstream(path, std::ios::binary).write(before.data(), static_cast<std::streamsize>(before.size()));

    storage::RecordStore store(storage::StorageType::Sqlite3);
    storage::SegmentationStorage* opened = nullptr;
    if (refused([&] { opened = &store.openSegmentation(path.string()); })) {
        check(contentsOf(path) == before, "a refused open changed the file");
        check(!fs::exists(copy), "a refused open left its migration copy behind");
        return;
    }
    read(*opened);
    store.closeCurrentSegmentation();
}

} // namespace zv::fuzz
