#pragma once

#include "zvpython/PythonFuture.h"

#include <QEventLoop>
#include <QObject>

#include <atomic>

namespace zv {

// Hidden like the Python value it holds.
class __attribute__((visibility("hidden"))) PythonFuture::Pimpl : public QObject
{
    Q_OBJECT

public:
    explicit Pimpl(const std::string& futureName);
    ~Pimpl() override;

    std::string name;
    pybind11::object value;
    // Written by any thread before done is emitted, read by the waiting thread.
    std::atomic<State> state{State::IN_PROGRESS};
    QEventLoop loop;
    std::function<void()> cancelFunction;

signals:
    void done();
};

} // namespace zv
