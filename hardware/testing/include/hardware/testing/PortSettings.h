#pragma once

// Points the enumeration of the computer's serial ports at a test world while it lives: an empty
// (or test-made) tty class folder and the port numbers of pseudo-terminals. Process-wide, like
// the environment it sets: one at a time.

#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace zv::devices::testing {

class PortSettings
{
public:
    PortSettings();

    /// The tty class folder the enumeration reads (empty at first).
    std::filesystem::path sysfsRoot() const { return m_folder / "class"; }
    /// The base of the fake device tree, beside the class folder.
    const zv::test::TemporaryDir& folder() const { return m_folder; }
    /// Port number n now names devicePath.
    void mapPort(int portNumber, const std::string& devicePath);

private:
    zv::test::TemporaryDir m_folder;
    std::unique_ptr<zv::test::ScopedEnv> m_root;
    std::unique_ptr<zv::test::ScopedEnv> m_ports;
    std::map<int, std::string> m_map;
};

} // namespace zv::devices::testing
