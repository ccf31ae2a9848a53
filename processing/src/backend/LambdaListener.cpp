/*
 * Forwards each delivery to a replaceable function, calling a copy of it outside the lock so that
 * the function may itself call setLambda.
 */
#include "processing/backend/LambdaListener.h"

namespace zv::processing {

LambdaListener::LambdaListener(Function function) : m_function(std::move(function)) {}

LambdaListener::~LambdaListener()
{
    // Must run here, while m_function still exists; the base destructor would be too late.
    detach();
}

void LambdaListener::setLambda(Function function)
{
    std::lock_guard lock(m_functionMutex);
    m_function = std::move(function);
}

void LambdaListener::onNewData(const boost::any& data)
{
    Function function;
    {
        std::lock_guard lock(m_functionMutex);
        function = m_function;
    }
    function(data);
}

} // namespace zv::processing
