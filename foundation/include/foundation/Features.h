#pragma once

// The feature flags of this build. The set is fixed here; their states come from features.json
// through the FeatureFlagsRegistry.

#include <map>
#include <string>

namespace zv {

class Features;

/// One declared flag: its JSON key and its default state. Asked in a boolean context, it gives
/// its current state.
class Flag
{
public:
    Flag(const Flag&) = default;
    Flag(Flag&&) = default;
    Flag& operator=(const Flag&) = default;
    Flag& operator=(Flag&&) = default;

    const std::string& name() const { return m_name; }
    bool defaultState() const { return m_default; }
    operator bool() const;

protected:
    /// Registers the flag in Features::list; std::runtime_error("Duplicate feature flag") when
    /// the name is taken.
    Flag(const std::string& name, bool defaultState);

private:
    friend class Features;

    std::string m_name;
    bool m_default;
};

class Features
{
public:
    /// Every declared flag by name, in ascending byte order of names.
    static std::map<std::string, Flag> list;

    static const Flag DashboardV2;
    static const Flag LTCAHotFix;
    static const Flag SMAProtocol;
    static const Flag computePerWellFeature;
};

} // namespace zv
