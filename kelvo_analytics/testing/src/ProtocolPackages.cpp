#include "kelvo_analytics/testing/ProtocolPackages.h"

#include <boost/filesystem/operations.hpp>

#include <testsupport/TemporaryDir.h>

#include <QFile>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace zv::kelvo_analytics::testing {

boost::filesystem::path testPackageFolder(const std::string& name)
{
    return boost::filesystem::path(ZV_TEST_PROTOCOLS_DIR) / name;
}

PackageFiles readPackageFolder(const boost::filesystem::path& folder)
{
    PackageFiles files;
    for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (!boost::filesystem::is_regular_file(it->path()))
            continue;
        const std::string name = it->path().lexically_relative(folder).generic_string();
        if (name.find("__pycache__") != std::string::npos)
            continue;
        QFile file(QString::fromStdString(it->path().string()));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + it->path().string());
        files.emplace(name, file.readAll());
    }
    return files;
}

PackageFiles testPackage(const std::string& name)
{
    return readPackageFolder(testPackageFolder(name));
}

std::unique_ptr<storage::ZipMemoryAccessor> zipPackage(const PackageFiles& files)
{
    auto archive = std::make_unique<storage::ZipMemoryAccessor>();
    std::vector<storage::Accessor::NamedContent> contents;
    for (const auto& [name, bytes] : files)
        contents.emplace_back(boost::filesystem::path(name), bytes);
    archive->writeFiles(std::move(contents));
    return archive;
}

QByteArray zipBytes(const PackageFiles& files)
{
    return zipPackage(files)->dump();
}

void writeModule(const boost::filesystem::path& path, const PackageFiles& entries)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.string());
    const QByteArray bytes = zipBytes(entries);
    if (file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.string());
}

boost::filesystem::path systemPython()
{
    return ZV_PYTHON;
}

boost::filesystem::path linkPython(const boost::filesystem::path& folder)
{
    const auto bin = folder / "python" / "bin";
    boost::filesystem::create_directories(bin);
    const auto python = bin / "python3";
    if (!boost::filesystem::exists(python))
        boost::filesystem::create_symlink(systemPython(), python);
    return python;
}

bool placePythonLauncher(const boost::filesystem::path& python)
{
    boost::system::error_code error;
    boost::filesystem::create_directories(python.parent_path(), error);
    // What stands there (a link of an earlier run) makes way.
    boost::filesystem::remove(python, error);
    {
        std::ofstream launcher(python.string(), std::ios::binary | std::ios::trunc);
        launcher << "#!/bin/sh\nexec '" << systemPython().string() << "' \"$@\"\n";
        if (!launcher)
            return false;
    }
    using boost::filesystem::perms;
    boost::filesystem::permissions(
        python, perms::owner_all | perms::group_read | perms::group_exe | perms::others_read | perms::others_exe,
        error);
    return !error && boost::filesystem::is_regular_file(python, error);
}

bool waitForProcessEnd(int pid, std::chrono::milliseconds timeout)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return true;
    pollfd entry{pidfd, POLLIN, 0};
    const bool ended = ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    ::close(pidfd);
    return ended;
}

int waitForPidFile(const boost::filesystem::path& file, std::chrono::milliseconds timeout)
{
    // Any thread, also one without an event loop: the file's appearance is checked in short steps.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        boost::system::error_code error;
        if (boost::filesystem::exists(file, error)) {
            const std::string text = test::readFile(file.string());
            if (!text.empty())
                return std::stoi(text);
        }
        if (std::chrono::steady_clock::now() > deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace zv::kelvo_analytics::testing
