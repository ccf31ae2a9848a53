#pragma once

// A data listener that hands each value to a function.

#include "processing/backend/DataListener.h"

#include <functional>
#include <mutex>

namespace zv::processing {

class LambdaListener : public DataListener
{
public:
    using Function = std::function<void(const boost::any&)>;

    LambdaListener() = default;
    explicit LambdaListener(Function function);
    /// Unregisters and waits for deliveries in flight before the function goes away.
    ~LambdaListener() override;

    void setLambda(Function function);
    /// Calls the function; without one, std::bad_function_call reaches the provider's caller.
    void onNewData(const boost::any& data) override;

private:
    mutable std::mutex m_functionMutex;
    Function m_function;
};

} // namespace zv::processing
