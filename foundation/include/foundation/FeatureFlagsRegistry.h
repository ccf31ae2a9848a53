#pragma once

// The current state of every feature flag, filled from features.json at start-up.
//
// No lock: the configuration is read at start-up before worker threads start; afterwards
// queries only read.

#include <foundation/Features.h>

#include <QByteArray>
#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

namespace zv {

class FeatureFlagsRegistry
{
public:
    static FeatureFlagsRegistry& getInstance();

    FeatureFlagsRegistry(const FeatureFlagsRegistry&) = delete;
    FeatureFlagsRegistry& operator=(const FeatureFlagsRegistry&) = delete;

    bool isEnabled(Flag flag);

    /// Applies a JSON object of flag states: a member set to JSON true enables its flag, any
    /// other value disables it; flags it does not name keep their state.
    void readConfiguration(const QByteArray& document);
    /// Reads features.json; a missing or unreadable file is logged and changes nothing.
    void readConfiguration(const boost::filesystem::path& file);

private:
    FeatureFlagsRegistry();

    std::map<std::string, bool> m_states;
};

} // namespace zv
