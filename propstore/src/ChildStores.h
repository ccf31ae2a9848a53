#pragma once

#include <logging/Logger.h>

#include <cstddef>

namespace zv::property::detail {

/// Runs step(child, element) over the children of a group or list and the list elements of its
/// store, side by side. A store with fewer elements than children is logged and gives false;
/// after the first failed step the remaining children are still checked for their elements.
template <typename Owner, typename Store, typename Step>
bool forEachChildStore(Owner& owner, Store& store, const char* kind, bool result, Step step)
{
    auto element = store.begin();
    const auto end = store.end();
    for (std::size_t i = 0; i < owner.size(); ++i) {
        if (element == end) {
            zv::logger::getLogger("Properties")
                ->error("{}:{} Missing children for {} property '{}' ({})", ZV_HERE, kind, owner.name(),
                        owner.at(i).name());
            return false;
        }
        if (result)
            result = step(owner.at(i), *element);
        ++element;
    }
    return result;
}

} // namespace zv::property::detail
