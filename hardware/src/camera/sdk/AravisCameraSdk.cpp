#include <hardware/camera/sdk/AravisCameraSdk.h>

#include "AravisCamera.h"

#include <mutex>

namespace zv::devices::sdk {

namespace {

// Aravis's device list and interface switches are process-wide.
std::mutex& listMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

AravisCameraSdk::AravisCameraSdk(AravisSdkOptions options) : m_options(std::move(options)) {}

AravisCameraSdk::~AravisCameraSdk()
{
    while (m_initialized > 0)
        terminate();
}

void AravisCameraSdk::initialize()
{
    acquireAravis();
    ++m_initialized;
}

void AravisCameraSdk::terminate()
{
    if (m_initialized == 0)
        return;
    --m_initialized;
    releaseAravis();
}

void AravisCameraSdk::applyInterfaces() const
{
    if (m_options.fakeInterface) {
        // Aravis may keep the pointer: it points at a process-wide copy, changed under the lock.
        static std::string genicamFile;
        genicamFile = m_options.fakeGenicamFile;
        arv_set_fake_camera_genicam_filename(genicamFile.empty() ? nullptr : genicamFile.c_str());
        arv_enable_interface("Fake");
    } else {
        arv_disable_interface("Fake");
    }
    if (m_options.gigEVisionInterface)
        arv_enable_interface("GigEVision");
    else
        arv_disable_interface("GigEVision");
}

std::size_t AravisCameraSdk::enumerateDevices()
{
    const std::lock_guard lock(listMutex());
    applyInterfaces();
    arv_update_device_list();
    return arv_get_n_devices();
}

std::shared_ptr<ISdkCamera> AravisCameraSdk::createFirstDevice()
{
    const std::lock_guard lock(listMutex());
    applyInterfaces();
    arv_update_device_list();
    // Without a camera listed Aravis looks once more itself and answers with its own text.
    const std::string id = arv_get_n_devices() > 0 ? arv_get_device_id(0) : "";
    return std::make_shared<AravisCamera>(id.empty() ? nullptr : id.c_str(), m_options.bufferCount);
}

} // namespace zv::devices::sdk
