#pragma once

#include "testsupport/TemporaryDir.h"

#include <memory>
#include <string>

namespace zv::test {

class PeerProcess;

/// An X server of its own (Xvfb, 1920x1080x24) for tests that start programs with windows:
/// their windows are not covered by, and take no input focus from, the windows of the display
/// tests that run beside them. Unix socket only, reachable with its own cookie; stopped and
/// reaped with the object (a testsupport peer).
class PrivateDisplay
{
public:
    /// Starts the server and waits until it accepts connections; throws when it does not.
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    /// ":N", for DISPLAY.
    const std::string& name() const { return m_name; }
    /// The cookie file, for XAUTHORITY.
    std::string xauthority() const;

private:
    TemporaryDir m_dir;
    std::unique_ptr<PeerProcess> m_server;
    std::string m_name;
};

} // namespace zv::test
