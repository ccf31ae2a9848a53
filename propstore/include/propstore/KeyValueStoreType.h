#pragma once

namespace zv {

/// Which store the factory makes; the numbers are part of the interface.
enum class KeyValueStoreType : int
{
    InMemory = 0,
    Json = 1,
};

} // namespace zv
