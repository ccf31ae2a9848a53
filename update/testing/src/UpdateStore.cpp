#include "update/testing/UpdateStore.h"

#include <update/UpdatePlatform.h>

#include <crypto/testing/TestKeys.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace zv::update::test {

namespace fs = std::filesystem;

cloud::test::S3rverPeer& updatesPeer()
{
    static cloud::test::S3rverPeer peer({SOFTWARE_UPDATES_BUCKET});
    return peer;
}

std::string zipOf(const std::vector<ZipFile>& files)
{
    zv::test::TemporaryDir dir;
    std::string script = "import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as archive:\n"
                         "    pass\n";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", "", (dir / "package.zip").string()};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path content = dir.writeFile("content" + std::to_string(i), files[i].content);
        script += "    info = zipfile.ZipInfo(sys.argv[" + std::to_string(2 + 3 * i)
                  + "])\n"
                    "    info.create_system = 3\n"
                    "    info.external_attr = int(sys.argv["
                  + std::to_string(4 + 3 * i)
                  + "]) << 16\n"
                    "    archive.writestr(info, open(sys.argv["
                  + std::to_string(3 + 3 * i) + "], 'rb').read())\n";
        argv.push_back(files[i].name);
        argv.push_back(content.string());
        argv.push_back(std::to_string(files[i].executable ? 0100755 : 0100644));
    }
    // The body's statements go inside the "with": drop its placeholder.
    const std::string placeholder = "    pass\n";
    if (!files.empty())
        script.erase(script.find(placeholder), placeholder.size());
    argv[2] = script;
    const auto outcome = zv::test::runProgram(argv, {}, std::chrono::minutes(2));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return zv::test::readFile(dir / "package.zip");
}

PublishedPackage signedPackage(const std::string& bytes, const fs::path& privateKey)
{
    zv::test::TemporaryDir dir;
    const fs::path zip = dir.writeFile("package.zip", bytes);
    const auto digest = zv::test::runProgram({"sha256sum", zip.string()}, {}, std::chrono::minutes(2));
    EXPECT_EQ(digest.exitCode, 0) << digest.output;
    return {bytes, digest.output.substr(0, 64), crypto::test::base64Signature(zip, privateKey)};
}

UpdateStore::UpdateStore()
{
    if (!updatesPeer().running())
        return;
    m_environment = updatesPeer().useForClients();
    m_client = cloud::createS3Client(cloud::S3Server::Aws, cloud::AwsS3Bucket::SoftwareUpdates);
}

std::string UpdateStore::error() const
{
    return updatesPeer().error();
}

void UpdateStore::put(const std::string& key, const std::string& content) const
{
    ASSERT_TRUE(m_client->putObject(key, content)) << key;
    // The peer answers a PUT once it has taken the body in, before its file holds it: a GET at
    // once may read the object empty. The object is in place once it reads back as written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_client->getText(key) != content) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << key << " never read back as written";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void UpdateStore::remove(const std::string& key) const
{
    ASSERT_TRUE(m_client->deleteObject(key)) << key;
}

void UpdateStore::publishPackage(const std::string& folder, const std::string& version,
                                 const PublishedPackage& package) const
{
    const std::string stem = folder + "/KelvoUpdater-" + version + "-" + PLATFORM_TAG;
    put(stem + ".zip", package.bytes);
    put(stem + ".sha256", package.hash);
    put(stem + ".sig", package.signature);
}

} // namespace zv::update::test
