#pragma once

// A stage follows the chain it is given: the connection to the old chain's removed steps is cut
// and one to the new chain's is made, so that the stage forgets a step its chain removes.

#include "processing/backend/Chain.h"

#include <QObject>

#include <memory>

namespace zv::postprocessing {

template <class Forget>
void followChain(QObject* stage, std::shared_ptr<processing::Chain>& current, QMetaObject::Connection& stepRemoved,
                 std::shared_ptr<processing::Chain> next, Forget forget)
{
    QObject::disconnect(stepRemoved);
    current = std::move(next);
    if (current) {
        stepRemoved = QObject::connect(current.get(), &processing::Chain::stepRemoved, stage, std::move(forget));
    }
}

} // namespace zv::postprocessing
