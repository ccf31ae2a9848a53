#pragma once

// The run-time settings of the object store: the two credential pairs of the public service, the
// self-hosted address and an endpoint that replaces the public service's host (a loopback peer).
// Nothing secret is compiled in. Each value comes from its environment variable when that is set,
// else from the settings file, else from the build's default (empty unless the build sets one):
//
//   ZV_S3_PAIR_A_KEY, ZV_S3_PAIR_A_SECRET, ZV_S3_PAIR_B_KEY, ZV_S3_PAIR_B_SECRET,
//   ZV_S3_SELF_HOSTED_URL, ZV_S3_ENDPOINT_URL
//
// The settings file is $ZV_S3_SETTINGS_FILE, else $XDG_CONFIG_HOME/Quorbel/s3.conf (default
// ~/.config/Quorbel/s3.conf): lines "NAME=value" with the names above, "#" starts a comment. A
// file that its group or others may read or write is ignored with a warning, since it holds
// secrets.

#include <string>

namespace zv::cloud {

struct CredentialPair
{
    std::string key;
    std::string secret;
    bool empty() const { return key.empty() || secret.empty(); }
};

struct CloudSettings
{
    CredentialPair pairA;
    CredentialPair pairB;
    std::string selfHostedUrl; ///< scheme, host, port and trailing "/"
    std::string endpointUrl;   ///< replaces the public service's host when not empty (path style)
};

/// Reads the settings now (environment and file); never throws.
CloudSettings loadCloudSettings();

} // namespace zv::cloud
