#pragma once

#include <optional>
#include <string>

namespace zv::test {

/// Sets (or, given std::nullopt, removes) one environment variable of this process and puts
/// back what was there before when it goes, on every path out of the scope. Made before the
/// test starts its threads: only Qt's own readers wait for the change, and a variable added
/// while a thread walks the environment with getenv frees the array under it.
class ScopedEnv
{
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace zv::test
