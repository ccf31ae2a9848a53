// Application modules written at test time (checked with unzip -t) and opened as the installer
// opens them.

#include <kelvo_analytics/protocols/ApplicationModulesAccessor.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QFile>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace ka = zv::kelvo_analytics;
using ka::ApplicationModulesAccessor;

void expectValidZip(const std::string& path)
{
    const auto check = zv::test::runProgram({"unzip", "-t", path});
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST(ApplicationModulesAccessorTest, OnlyPackageEntriesAreIndexedInPathOrderWithTheirBytes)
{
    zv::test::TemporaryDir dir;
    const QByteArray a = ka::testing::zipBytes(ka::testing::testPackage());
    const QByteArray b = ka::testing::zipBytes({{"metadata.json", "{}"}});
    const auto module = (dir / "module.zip").string();
    ka::testing::writeModule(module, {{"b.ka", b}, {"a.ka", a}, {"readme.txt", "read me"}, {"x.KA", "upper"}});
    expectValidZip(module);

    const ApplicationModulesAccessor accessor(module);
    std::vector<std::pair<std::string, QByteArray>> entries;
    for (const auto& path : accessor.packages())
        entries.emplace_back(path.string(), accessor.readPackage(path));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "a.ka");
    EXPECT_EQ(entries[0].second, a);
    EXPECT_EQ(entries[1].first, "b.ka");
    EXPECT_EQ(entries[1].second, b);
    EXPECT_EQ(accessor.readFile("readme.txt"), "read me");

    const auto empty = (dir / "empty.zip").string();
    ka::testing::writeModule(empty, {{"readme.txt", "nothing"}});
    const ApplicationModulesAccessor none(empty);
    EXPECT_TRUE(none.packages().empty());
}

TEST(ApplicationModulesAccessorTest, ABadPathFailsBeforeAnythingIsOpened)
{
    zv::test::TemporaryDir dir;
    const auto upper = (dir / "module.ZIP").string();
    ka::testing::writeModule(upper, {{"a.ka", "x"}});
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { ApplicationModulesAccessor accessor(upper); },
                                                     "Extension must be .zip");
    const auto missing = (dir / "missing.zip").string();
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { ApplicationModulesAccessor accessor(missing); },
                                                     "File " + missing + " doesn t exist");
}

// Packages are read one at a time: a damaged one fails its own read, the others read.
TEST(ApplicationModulesAccessorTest, ATruncatedModuleFailsConstructionAndADamagedPackageItsRead)
{
    zv::test::TemporaryDir dir;
    const QByteArray package(20000, 'k');
    const auto module = (dir / "module.zip").string();
    ka::testing::writeModule(module, {{"a.ka", "first"}, {"b.ka", package}});
    QFile file(QString::fromStdString(module));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();

    const auto truncated = (dir / "truncated.zip").string();
    std::ofstream(truncated, std::ios::binary).write(whole.constData(), whole.size() / 2);
    const std::string truncatedError = zv::test::messageOf([&] { ApplicationModulesAccessor accessor(truncated); });
    EXPECT_EQ(truncatedError.rfind("Zip error code ", 0), 0u) << truncatedError;

    // The directory stays intact, the data of b.ka does not: the archive opens, its entry fails.
    const auto damaged = (dir / "damaged.zip").string();
    const auto outcome = zv::test::runProgram({ka::testing::systemPython().string(), "-c",
                                               "import sys, zipfile\n"
                                               "source, target = sys.argv[1], sys.argv[2]\n"
                                               "info = zipfile.ZipFile(source).getinfo('b.ka')\n"
                                               "data = bytearray(open(source, 'rb').read())\n"
                                               "o = info.header_offset\n"
                                               "start = o + 30 + int.from_bytes(data[o + 26:o + 28], 'little') + "
                                               "int.from_bytes(data[o + 28:o + 30], 'little')\n"
                                               "for k in range(start, start + info.compress_size):\n"
                                               "    data[k] ^= 0x5A\n"
                                               "open(target, 'wb').write(data)\n",
                                               module, damaged});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(zv::test::runProgram({"unzip", "-t", damaged}).exitCode, 0);
    const ApplicationModulesAccessor accessor(damaged);
    EXPECT_EQ(accessor.readPackage("a.ka"), "first");
    const std::string damagedError = zv::test::messageOf([&] { (void)accessor.readPackage("b.ka"); });
    EXPECT_EQ(damagedError.rfind("Refused package b.ka: Zip error code ", 0), 0u) << damagedError;
}

/// Runs the Python script with the arguments; the script writes the module at its first one.
void python(const std::string& script, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {ka::testing::systemPython().string(), "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto outcome = zv::test::runProgram(command);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
}

// A package says how large it is before it is read, and may lie: a declared size over the cap is
// refused before anything is read, data that run past the declared size as soon as they do.
TEST(ApplicationModulesAccessorTest, APackageOverItsSizeOrPastWhatItDeclaresIsRefused)
{
    zv::test::TemporaryDir dir;
    const std::uint64_t cap = ApplicationModulesAccessor::MAX_PACKAGE_SIZE;
    const auto module = (dir / "module.zip").string();
    // big.ka: zeros, one byte more than the cap; forged.ka: 1 MiB whose declared size reads 1000.
    python("import sys, zipfile\n"
           "path, big = sys.argv[1], int(sys.argv[2])\n"
           "chunk = bytes(1 << 20)\n"
           "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    z.writestr('a.ka', 'small')\n"
           "    with z.open('big.ka', 'w') as f:\n"
           "        for _ in range(big >> 20):\n"
           "            f.write(chunk)\n"
           "        f.write(bytes(big & ((1 << 20) - 1)))\n"
           "    z.writestr('forged.ka', bytes(1 << 20))\n"
           "data = bytearray(open(path, 'rb').read())\n"
           "size = (1 << 20).to_bytes(4, 'little')\n"
           "found = [k for k in range(len(data) - 3) if data[k:k + 4] == size]\n"
           "assert len(found) == 2, found\n"
           "for k in found:\n"
           "    data[k:k + 4] = (1000).to_bytes(4, 'little')\n"
           "open(path, 'wb').write(data)\n",
           {module, std::to_string(cap + 1)});

    const ApplicationModulesAccessor accessor(module);
    EXPECT_EQ(accessor.packages(), (std::vector<boost::filesystem::path>{"a.ka", "big.ka", "forged.ka"}));
    EXPECT_EQ(accessor.readPackage("a.ka"), "small");
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { (void)accessor.readPackage("big.ka"); },
                                                  "Refused package big.ka: Cannot read big.ka: the entry declares "
                                                      + std::to_string(cap + 1) + " bytes, more than the "
                                                      + std::to_string(cap) + " allowed");
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { (void)accessor.readPackage("forged.ka"); },
        "Refused package forged.ka: Cannot read forged.ka: the entry holds more than the 1000 bytes it declares");
}

} // namespace
