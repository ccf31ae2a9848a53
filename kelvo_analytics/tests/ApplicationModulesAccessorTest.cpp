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

#include <fstream>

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
    for (const auto& [path, bytes] : accessor)
        entries.emplace_back(path.string(), bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "a.ka");
    EXPECT_EQ(entries[0].second, a);
    EXPECT_EQ(entries[1].first, "b.ka");
    EXPECT_EQ(entries[1].second, b);
    EXPECT_EQ(accessor.readFile("readme.txt"), "read me");

    const auto empty = (dir / "empty.zip").string();
    ka::testing::writeModule(empty, {{"readme.txt", "nothing"}});
    const ApplicationModulesAccessor none(empty);
    EXPECT_EQ(none.begin(), none.end());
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

TEST(ApplicationModulesAccessorTest, ATruncatedOrDamagedModuleFailsConstruction)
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
    const std::string damagedError = zv::test::messageOf([&] { ApplicationModulesAccessor accessor(damaged); });
    EXPECT_EQ(damagedError.rfind("Error while loading data ", 0), 0u) << damagedError;
}

} // namespace
