#pragma once

// Builds the protocol object of an installed-protocol record: "/localhost/<port>" names a server
// started outside the system on that local port, every other path an installed package file.

#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include <memory>

namespace zv::kelvo_analytics::protocols {

/// Never null; a failure is thrown and leaves nothing behind. zv::RuntimeError (logged first)
/// "Cannot load protocol with empty path: <name>" for an empty path, "Cannot load local server
/// protocol: <path>" for a "/localhost" element that is not a port 1..65535 in decimal. A package
/// file that cannot be read counts as an empty archive (which has no "metadata.json").
std::unique_ptr<IProtocol> createProtocol(const InstallInfo& installInfo);

} // namespace zv::kelvo_analytics::protocols
