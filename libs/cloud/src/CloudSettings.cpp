#include "CloudSettings.h"

#include <logging/Logger.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#ifndef ZV_S3_SELF_HOSTED_URL_DEFAULT
#define ZV_S3_SELF_HOSTED_URL_DEFAULT ""
#endif

namespace zv::cloud {

namespace {

std::string settingsFilePath()
{
    if (const char* file = std::getenv("ZV_S3_SETTINGS_FILE"); file && *file)
        return file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/Quorbel/s3.conf";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/Quorbel/s3.conf";
    return {};
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::map<std::string, std::string> readSettingsFile()
{
    std::map<std::string, std::string> values;
    const auto path = settingsFilePath();
    struct stat info
    {
    };
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return values;
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        logger::getLogger("Cloud")->warn("{}:{} Ignoring {}: it must be readable by its owner only", ZV_HERE, path);
        return values;
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        values[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
    return values;
}

} // namespace

CloudSettings loadCloudSettings()
{
    const auto file = readSettingsFile();
    const auto value = [&](const char* name, const std::string& fallback = {}) {
        if (const char* set = std::getenv(name))
            return std::string(set);
        const auto it = file.find(name);
        return it != file.end() ? it->second : fallback;
    };
    CloudSettings settings;
    settings.pairA = {value("ZV_S3_PAIR_A_KEY"), value("ZV_S3_PAIR_A_SECRET")};
    settings.pairB = {value("ZV_S3_PAIR_B_KEY"), value("ZV_S3_PAIR_B_SECRET")};
    settings.selfHostedUrl = value("ZV_S3_SELF_HOSTED_URL", ZV_S3_SELF_HOSTED_URL_DEFAULT);
    if (!settings.selfHostedUrl.empty() && settings.selfHostedUrl.back() != '/')
        settings.selfHostedUrl += '/';
    settings.endpointUrl = value("ZV_S3_ENDPOINT_URL");
    if (!settings.endpointUrl.empty() && settings.endpointUrl.back() != '/')
        settings.endpointUrl += '/';
    return settings;
}

} // namespace zv::cloud
