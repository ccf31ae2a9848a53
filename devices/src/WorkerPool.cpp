#include "devices/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace zv::devices {

namespace {

struct Pool
{
    Pool()
    {
        pool.setObjectName("DevicesWorkerPool");
        pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    }

    QThreadPool pool;
};

} // namespace

QThreadPool& workerPool()
{
    static Pool instance;
    return instance.pool;
}

} // namespace zv::devices
