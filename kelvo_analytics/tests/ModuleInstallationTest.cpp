// Installing application modules into the engine: the installed package files, the install
// database, the Python distribution and the libraries unpacked from "libs/", and the refusals of
// ill-formed names and hostile library entries.

#include "EngineFixture.h"

#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/ProtocolInstallDb.h>
#include <kelvo_analytics/protocols/ProtocolVersion.h>

#include <storage/testing/ZipReaders.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>

#include <QFile>
#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zv::kelvo_analytics::engine_testing {
namespace {

namespace fs = boost::filesystem;

const QString MESSAGE = "Couldn't install any protocols. Are you sure you tried to install the correct file?";
const std::string U1 = "0b7e3c1a-2f4d-4e6a-9c8b-1d2e3f4a5b6c";
const std::string U2 = "1c8f4d2b-3a5e-4f7b-8d9c-2e3f4a5b6c7d";

std::string readText(const fs::path& path)
{
    std::ifstream stream(path.string());
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

class ModuleInstallationTest : public EngineTest
{
protected:
    /// The records of "protocols.json" as a fresh database reads them.
    std::size_t storedRecords() const
    {
        protocols::ProtocolInstallDb db(analyticsDir() / "protocols.json");
        return db.protocols().size();
    }
};

TEST_F(ModuleInstallationTest, APackageIsInstalledUnderItsUuidAndVersion)
{
    const auto path = module("module.zip", {{U1 + "_1-2-0_any.ka", packageBytes({.uuid = U1})}});
    EXPECT_EQ(install(path), std::make_tuple(true, MESSAGE, 1));
    const fs::path file = analyticsDir() / (U1 + "_1-2-0.ka");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(zv::test::readersAccept(std::filesystem::path(file.string())));
    const auto installed = m_engine->installedProtocols();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ((*installed.begin()).path().value(), file);
    EXPECT_EQ((*installed.begin()).uuid().value(), U1);
    EXPECT_EQ(storedRecords(), 1u);
}

TEST_F(ModuleInstallationTest, EachEntryNameIsCheckedOnItsOwn)
{
    struct Case
    {
        std::string entry;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"two_parts.ka", "Ill-formed file name: two_parts"},
        {U2 + "_1-0_a_b.ka", "Ill-formed file name: " + U2 + "_1-0_a_b"},
        {"_1-0_any.ka", "Wrong file name: _1-0_any"},
        {"not-a-uuid_1-0_any.ka", "Wrong file name: not-a-uuid_1-0_any"},
        {U2 + "_1.0_any.ka", "Wrong file name: " + U2 + "_1.0_any"},
        {U2 + "_..-1_any.ka", "Wrong file name: " + U2 + "_..-1_any"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        zv::test::LogCapture log;
        const auto path = module("module.zip", {{U1 + "_1-0_a.ka", packageBytes({.uuid = U1})},
                                                {c.entry, packageBytes({.uuid = U2})},
                                                {U2 + "_2-0_b.ka", packageBytes({.uuid = U2, .major = 2})}});
        EXPECT_EQ(install(path), std::make_tuple(true, MESSAGE, 2));
        EXPECT_TRUE(log.contains(c.logged, spdlog::level::err));
        EXPECT_TRUE(log.contains("Could not install protocol " + c.entry, spdlog::level::err));
    }
    // Nothing of the refused entries reached the analytics folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(analyticsDir()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{U1 + "_1-0.ka", U2 + "_2-0.ka", "protocols.json"}));
}

TEST_F(ModuleInstallationTest, ReinstallingAPackageLeavesOneRecord)
{
    const auto path = module("module.zip", {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1})}});
    EXPECT_EQ(install(path), std::make_tuple(true, MESSAGE, 1));
    zv::test::LogCapture log;
    EXPECT_EQ(install(path), std::make_tuple(true, MESSAGE, 1));
    EXPECT_TRUE(log.contains("Uninstalling protocol Cell count, version 1.0", spdlog::level::info));
    EXPECT_EQ(m_engine->installedProtocols().size(), 1u);
    EXPECT_EQ(storedRecords(), 1u);
    // The replaced file is whole and no temporary file stays beside it.
    const fs::path file = analyticsDir() / (U1 + "_1-0.ka");
    EXPECT_TRUE(zv::test::readersAccept(std::filesystem::path(file.string())));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(analyticsDir()))
        ++files;
    EXPECT_EQ(files, 2u);
}

TEST_F(ModuleInstallationTest, AModuleThatCannotBeOpenedInstallsNothing)
{
    const fs::path other = m_dir.path().string() + "/module.tar";
    testing::writeModule(other, {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1})}});
    zv::test::LogCapture log;
    EXPECT_EQ(install(other), std::make_tuple(false, MESSAGE, 0));
    EXPECT_TRUE(log.contains("Error opening " + other.string(), spdlog::level::err));
    EXPECT_EQ(install(m_dir.path().string() + "/missing.zip"), std::make_tuple(false, MESSAGE, 0));
    EXPECT_TRUE(m_engine->installedProtocols().empty());
}

TEST_F(ModuleInstallationTest, APythonDistributionIsInstalledFromApiFiveOn)
{
    const std::string distribution = std::string("python-") + PROTOCOL_PYTHON + "-win64.whl";
    const fs::path installed = publicDir() / "python" / PROTOCOL_PYTHON / "lib" / "marker.txt";
    for (const int api : {4, 5}) {
        SCOPED_TRACE(api);
        fs::remove_all(publicDir() / "python");
        const auto path = module("module.zip", {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1, .api = api})},
                                                {"libs/" + distribution, libraryBytes({{"lib/marker.txt", "3.11"}})}});
        EXPECT_EQ(install(path), std::make_tuple(true, MESSAGE, 1));
        EXPECT_EQ(fs::exists(installed), api >= 5);
    }
    EXPECT_EQ(readText(installed), "3.11");
}

TEST_F(ModuleInstallationTest, AnExistingLibraryFileIsKeptAndMissingOnesAreUnpacked)
{
    const fs::path target = publicDir() / "bin" / "tool" / "1.0";
    fs::create_directories(target);
    std::ofstream(target.string() + "/kept.txt") << "old";
    zv::test::LogCapture log;
    const auto path = module(
        "module.zip", {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1, .binaryRequirements = {"tool==1.0"}})},
                       {"libs/tool-1.0-win64.whl", libraryBytes({{"kept.txt", "new"}, {"sub/added.txt", "added"}})}});
    EXPECT_EQ(install(path), std::make_tuple(true, MESSAGE, 1));
    EXPECT_TRUE(log.contains("Installing library: tool, v1.0", spdlog::level::info));
    EXPECT_EQ(readText(target / "kept.txt"), "old");
    EXPECT_EQ(readText(target / "sub" / "added.txt"), "added");
}

TEST_F(ModuleInstallationTest, AMissingLibraryFailsItsPackageOnly)
{
    zv::test::LogCapture log;
    const auto path =
        module("module.zip", {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1, .binaryRequirements = {"absent==2.0"}})},
                              {U2 + "_1-0_any.ka", packageBytes({.uuid = U2})}});
    EXPECT_EQ(install(path), std::make_tuple(true, MESSAGE, 1));
    EXPECT_TRUE(log.contains("Could not install library: absent, v2.0", spdlog::level::err));
    EXPECT_FALSE(fs::exists(analyticsDir() / (U1 + "_1-0.ka")));
    EXPECT_TRUE(fs::exists(analyticsDir() / (U2 + "_1-0.ka")));
}

/// A library archive written by Python's zipfile: a "../" name, or a symbolic-link entry whose
/// target leads out of the folder.
QByteArray hostileLibrary(const fs::path& archive, const std::string& kind)
{
    const QString script = QString(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("ok.txt", "fine")
    if sys.argv[2] == "dotdot":
        z.writestr("../evil", "escaped")
    else:
        link = zipfile.ZipInfo("evil")
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, "../../evil")
)");
    QProcess python;
    python.start(ZV_PYTHON, {"-c", script, QString::fromStdString(archive.string()), QString::fromStdString(kind)});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QFile file(QString::fromStdString(archive.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST_F(ModuleInstallationTest, AHostileLibraryEntryWritesNothingOutsideTheTarget)
{
    for (const std::string kind : {"dotdot", "link"}) {
        SCOPED_TRACE(kind);
        const QByteArray library = hostileLibrary(m_dir.path().string() + "/hostile.whl", kind);
        zv::test::LogCapture log;
        const auto path =
            module("module.zip", {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1, .binaryRequirements = {"tool==1.0"}})},
                                  {"libs/tool-1.0-win64.whl", library}});
        EXPECT_EQ(install(path), std::make_tuple(false, MESSAGE, 0));
        EXPECT_TRUE(log.contains("Could not install library: tool, v1.0", spdlog::level::err));
        const fs::path target = publicDir() / "bin" / "tool" / "1.0";
        EXPECT_FALSE(fs::exists(fs::symlink_status(target / "evil")));
        EXPECT_FALSE(fs::exists(publicDir() / "bin" / "tool" / "evil"));
        EXPECT_FALSE(fs::exists(publicDir() / "bin" / "evil"));
        EXPECT_FALSE(fs::exists(analyticsDir() / (U1 + "_1-0.ka")));
        EXPECT_TRUE(m_engine->installedProtocols().empty());
    }
}

TEST_F(ModuleInstallationTest, UninstallingRemovesTheFileAndTheRecord)
{
    EXPECT_FALSE(m_engine->uninstallProtocol(U1, protocols::ProtocolVersion(1, 0)));
    const auto path = module("module.zip", {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1})}});
    EXPECT_EQ(install(path), std::make_tuple(true, MESSAGE, 1));
    EXPECT_FALSE(m_engine->uninstallProtocol(U1, protocols::ProtocolVersion(1, 1)));
    EXPECT_FALSE(m_engine->uninstallProtocol(U2, protocols::ProtocolVersion(1, 0)));
    EXPECT_TRUE(m_engine->uninstallProtocol(U1, protocols::ProtocolVersion(1, 0)));
    EXPECT_FALSE(fs::exists(analyticsDir() / (U1 + "_1-0.ka")));
    EXPECT_TRUE(m_engine->installedProtocols().empty());
    EXPECT_EQ(storedRecords(), 0u);
}

/// The peak resident size of this process so far (VmHWM), in bytes.
std::uint64_t peakResident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// What the installer may add to the peak resident size while it reads a module: one package and
// the archive reader's copy of it (2 x 160 MiB here) and some room. AddressSanitizer also keeps up
// to 256 MiB of freed blocks (the packages read before) in its quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t ALLOWED_GROWTH_MIB = 480 + 256;
#else
constexpr std::uint64_t ALLOWED_GROWTH_MIB = 480;
#endif

// A module of small size may expand to packages of any size: they are read one at a time, so the
// installer holds one of them at most (here 160 MiB of the 800 MiB that five packages expand to).
TEST_F(ModuleInstallationTest, AModuleIsReadOnePackageAtATime)
{
    if (!zv::test::inFreshProcess())
        return;
    const fs::path path = publicDir() / "module.zip";
    const QString script = R"(
import sys, zipfile
path, uuid = sys.argv[1], sys.argv[2]
chunk = bytes(1 << 20)
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(5):
        with z.open(f"{uuid}_1-{i}_any.ka", "w") as f:
            for _ in range(160):
                f.write(chunk)
)";
    QProcess python;
    python.start(ZV_PYTHON, {"-c", script, QString::fromStdString(path.string()), QString::fromStdString(U1)});
    ASSERT_TRUE(python.waitForFinished(120000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    ASSERT_LT(fs::file_size(path), std::uintmax_t{4} << 20);

    const std::uint64_t before = peakResident();
    zv::test::LogCapture log;
    EXPECT_EQ(install(path), std::make_tuple(false, MESSAGE, 0));
    EXPECT_TRUE(log.contains("Could not install protocol " + U1 + "_1-4_any.ka", spdlog::level::err));
    const std::uint64_t grown = peakResident() - before;
    EXPECT_LT(grown, ALLOWED_GROWTH_MIB << 20) << grown / (1 << 20) << " MiB";
}

// Below its packages a module can still expand: a package's metadata, a library archive under
// "libs/" and each entry of a library are read within caps of their own (1 MiB for a package's own
// small files, 1 GiB for a library and for what it unpacks to), the libraries streamed to disk.
// Each module here stands for 1,900 MiB in a few kilobytes or megabytes.
TEST_F(ModuleInstallationTest, WhatAModuleExpandsToBelowItsPackagesIsCappedBeforeItIsRead)
{
    if (!zv::test::inFreshProcess())
        return;
    const std::string distribution = std::string("python-") + PROTOCOL_PYTHON + "-win64.whl";
    const QString script = R"(
import io, sys, zipfile
path, kind, package, distribution = sys.argv[1:5]
def expanded(archive, name, fill):
    # 1,900 MiB streamed through the compressor, never held.
    chunk = fill * (1 << 20)
    with archive.open(name, "w") as f:
        for _ in range(1900):
            f.write(chunk)
valid = open(package, "rb").read()
ka = valid
library = None
if kind == "metadata":
    buffer = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(valid)) as source, zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for info in source.infolist():
            if info.filename != "metadata.json":
                z.writestr(info, source.read(info))
        expanded(z, "metadata.json", b" ")
    ka = buffer.getvalue()
elif kind == "entry":
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("lib/marker.txt", "3.11")
        expanded(z, "lib/big.bin", b"\0")
    library = buffer.getvalue()
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(sys.argv[5] + "_1-0_any.ka", ka)
    if kind == "library":
        expanded(z, "libs/" + distribution, b"\0")
    elif library is not None:
        z.writestr("libs/" + distribution, library)
)";
    struct Case
    {
        std::string kind;
        std::uintmax_t moduleBelow;
        std::string refusal;
    };
    const std::string declared = ": the entry declares 1992294400 bytes, more than the ";
    const std::vector<Case> cases = {
        {"metadata", 64 << 10, "Cannot read metadata.json" + declared + "1048576 allowed"},
        {"library", 4 << 20, "Cannot read libs/" + distribution + declared + "1073741824 allowed"},
        // What is left of the library's cap once its marker's 4 bytes are unpacked.
        {"entry", 64 << 10, "Failed to extract lib/big.bin" + declared + "1073741820 allowed"},
    };
    const fs::path package = publicDir() / "package.ka";
    {
        const QByteArray bytes = packageBytes({.uuid = U1, .api = 5});
        std::ofstream(package.string(), std::ios::binary).write(bytes.constData(), bytes.size());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path path = publicDir() / (c.kind + ".zip");
        QProcess python;
        python.start(ZV_PYTHON, {"-c", script, QString::fromStdString(path.string()), QString::fromStdString(c.kind),
                                 QString::fromStdString(package.string()), QString::fromStdString(distribution),
                                 QString::fromStdString(U1)});
        ASSERT_TRUE(python.waitForFinished(240000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        EXPECT_LT(fs::file_size(path), c.moduleBelow);

        const std::uint64_t before = peakResident();
        zv::test::LogCapture log;
        EXPECT_EQ(install(path), std::make_tuple(false, MESSAGE, 0));
        EXPECT_TRUE(log.contains(c.refusal, spdlog::level::err)) << c.refusal;
        EXPECT_TRUE(log.contains("Could not install protocol " + U1 + "_1-0_any.ka", spdlog::level::err));
        const std::uint64_t grown = peakResident() - before;
        EXPECT_LT(grown, std::uint64_t{64} << 20) << grown / (1 << 20) << " MiB";
        EXPECT_FALSE(fs::exists(publicDir() / "python" / PROTOCOL_PYTHON / "lib" / "big.bin"));
        EXPECT_FALSE(fs::exists(analyticsDir() / (U1 + "_1-0.ka")));
    }
}

// Whoever shares the public folder may plant links in it: an install writes nothing through a link
// on its way ("python", "bin", "analytics") and replaces a link at a file's name (the package's,
// the database's) instead of writing where it points.
TEST_F(ModuleInstallationTest, AnInstallWritesNothingThroughALinkPlantedInThePublicFolder)
{
    const std::string distribution = std::string("python-") + PROTOCOL_PYTHON + "-win64.whl";
    const fs::path outside = publicDir() / "outside";
    const fs::path victim = outside / "victim.txt";
    const testing::PackageFiles plain = {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1})}};
    struct Case
    {
        std::string name;
        /// Where the link is planted, pointing at outside (at the victim when file is true).
        fs::path link;
        bool file;
        testing::PackageFiles entries;
        /// The package installs (a link at a file's name is replaced) or is refused.
        bool installs;
    };
    const std::vector<Case> cases = {
        {"python",
         publicDir() / "python",
         false,
         {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1, .api = 5})},
          {"libs/" + distribution, libraryBytes({{"lib/marker.txt", "3.11"}})}},
         false},
        {"bin",
         publicDir() / "bin",
         false,
         {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1, .binaryRequirements = {"tool==1.0"}})},
          {"libs/tool-1.0-win64.whl", libraryBytes({{"tool.txt", "tool"}})}},
         false},
        {"analytics", analyticsDir(), false, plain, false},
        {"package name", analyticsDir() / (U1 + "_1-0.ka"), true, plain, true},
        {"database name", analyticsDir() / "protocols.json", true, plain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(outside);
        std::ofstream(victim.string()) << "precious";
        fs::remove_all(c.link);
        fs::create_symlink(c.file ? victim : outside, c.link);
        zv::test::LogCapture log;
        const auto result = install(module("module.zip", c.entries));
        EXPECT_EQ(std::get<0>(result), c.installs);
        EXPECT_EQ(std::get<2>(result), c.installs ? 1 : 0);
        EXPECT_EQ(readText(victim), "precious");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside))
            ++entries;
        EXPECT_EQ(entries, 1u);
        if (c.file) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.link)));
        } else {
            EXPECT_TRUE(log.contains(" is a symbolic link", spdlog::level::err));
            EXPECT_TRUE(fs::is_symlink(c.link));
        }
        // Back to a plain public folder with nothing installed.
        m_engine.reset();
        fs::remove_all(outside);
        for (const char* folder : {"python", "bin", "analytics"})
            fs::remove_all(publicDir() / folder);
        fs::create_directories(analyticsDir());
        useEngine(std::make_unique<KelvoAnalytics_P>(m_store, m_coordinator));
    }
}

// The install database lies in the folder every user shares: whoever writes it chooses the path
// of a record. Uninstalling such a record drops it and removes no file but its own package.
TEST_F(ModuleInstallationTest, UninstallingRemovesNoFileButTheRecordsOwnPackage)
{
    const fs::path installed = analyticsDir() / (U1 + "_1-0.ka");
    struct Case
    {
        std::string name;
        /// The path the record is made to name, planted as a regular file.
        fs::path planted;
        /// Whether the package file itself is replaced by a link to the planted file.
        bool link = false;
    };
    const std::vector<Case> cases = {
        {"outside", publicDir() / "victim.txt"},
        {"the record's name outside", publicDir() / "elsewhere" / (U1 + "_1-0.ka")},
        {"up and out", analyticsDir() / ".." / (U1 + "_1-0.ka")},
        {"a sub folder", analyticsDir() / "sub" / (U1 + "_1-0.ka")},
        {"another uuid", analyticsDir() / (U2 + "_1-0.ka")},
        {"another version", analyticsDir() / (U1 + "_2-0.ka")},
        {"another extension", analyticsDir() / (U1 + "_1-0.txt")},
        {"a link with the record's name", publicDir() / "linked.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = module("module.zip", {{U1 + "_1-0_any.ka", packageBytes({.uuid = U1})}});
        ASSERT_EQ(install(path), std::make_tuple(true, MESSAGE, 1));
        fs::create_directories(c.planted.parent_path());
        std::ofstream(c.planted.string()) << "precious";
        fs::path named = c.planted;
        if (c.link) {
            fs::remove(installed);
            fs::create_symlink(c.planted, installed);
            named = installed;
        }
        {
            protocols::ProtocolInstallDb db(analyticsDir() / "protocols.json");
            ASSERT_EQ(db.protocols().size(), 1u);
            db.protocols()[0].path().setValue(named);
            db.save();
        }
        useEngine(std::make_unique<KelvoAnalytics_P>(m_store, m_coordinator));
        zv::test::LogCapture log;
        EXPECT_TRUE(m_engine->uninstallProtocol(U1, protocols::ProtocolVersion(1, 0)));
        EXPECT_EQ(readText(c.planted), "precious");
        EXPECT_EQ(fs::is_symlink(installed), c.link);
        EXPECT_TRUE(log.contains("Keeping " + named.string() + ": ", spdlog::level::warn));
        EXPECT_TRUE(m_engine->installedProtocols().empty());
        EXPECT_EQ(storedRecords(), 0u);
        fs::remove(installed);
    }
}

} // namespace
} // namespace zv::kelvo_analytics::engine_testing
