#pragma once

// The records this library writes for protocol scripts carry empty display names, where the
// property constructors would derive one from the name. Building a child through Unlabelled<P>
// and copying it into a P keeps the empty label (copies keep it; reading a store never sets it).

#include <utility>

namespace zv::kelvo_analytics {

template <class P>
class Unlabelled : public P
{
public:
    template <class... Args>
    explicit Unlabelled(Args&&... args) : P(std::forward<Args>(args)...)
    {
        this->displayNameRef().clear();
    }
};

} // namespace zv::kelvo_analytics
