#pragma once

// Receives the outputs of the stains manager's chain on the processing back-end's threads and
// brings each to the manager's thread as a posted event; there it updates the manager and relays
// planes and volumes as signals. Lives on the manager's thread; owned by the manager.

#include <processing/backend/DataListener.h>

#include <framestore/FrameKinds.h>

#include <QObject>

#include <boost/any.hpp>

namespace zv {

class NewStainsManager;

namespace _private {

class StainManagerListener : public QObject, public processing::DataListener
{
    Q_OBJECT

public:
    explicit StainManagerListener(NewStainsManager* manager);
    ~StainManagerListener() override;

    /// Any thread: posts a copy of data to this object; nothing else happens here.
    void onNewData(const boost::any& data) override;

signals:
    void newStainedRIPlane(zv::framedata::StainedRIPlane stainedPlane);
    void newStainedRIVol(zv::framedata::StainedRIVol stainedVol);
    void newRIGradBounds(double bottom, double top);

protected:
    void customEvent(QEvent* event) override;

private:
    void handle(const boost::any& value);

    NewStainsManager* m_manager;
};

} // namespace _private
} // namespace zv
