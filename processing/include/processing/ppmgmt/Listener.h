#pragma once

// The data listener of the stages: values arrive on any thread, are posted to this object and
// come out on its own thread as the one typed signal that matches the value's type. Lives on the
// thread that created it, which must run an event loop.

#include <processing/backend/DataListener.h>

#include <algochain/parameters/Histogram.h>
#include <framestore/FrameKinds.h>

#include <QObject>

#include <boost/any.hpp>

namespace zv::postprocessing {

class Listener : public QObject, public zv::processing::DataListener
{
    Q_OBJECT

public:
    Listener();
    ~Listener() override;

    /// Any thread: posts a copy of data to this object; nothing else happens here.
    void onNewData(const boost::any& data) override;

signals:
    void newStainedRIPlane(framedata::StainedRIPlane);
    void newRIVol(framedata::RIVol);
    void newRIGradVol(framedata::RIGradVol);
    void newFluoImage(framedata::FluoImage);
    void newHistogram(algochain::parameters::Histogram);
    void newThreshold(double);

private:
    void customEvent(QEvent* event) override;
};

} // namespace zv::postprocessing
