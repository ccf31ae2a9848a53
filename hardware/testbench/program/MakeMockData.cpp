// zv_make_mockdata <folder>: the mock test data of the emulated camera, taken from the optical
// bench in its calibrated state, so that the test data agrees with the bench: 30 holograms of one
// turn ("holos_flipped.raw", 1024 x 1024 each), white light ("whiteLight.png", 1024 x 1024), the
// autofocus spot in focus ("autofocus.tiff", 1936 x 1216) and one image per fluorescence channel
// (512 x 512 PNG).

#include <hardware/testbench/OpticalBench.h>

#include <QCoreApplication>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace {

using namespace zv::devices;
using zv::FluoChannel;

constexpr std::size_t HOLOGRAMS = 30;

bool save(const zv::PlaneData<unsigned char>& plane, const std::filesystem::path& file)
{
    QImage image(plane.width(), plane.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < plane.height(); ++y)
        std::copy_n(plane.data() + std::size_t(y) * plane.width(), plane.width(), image.scanLine(y));
    return image.save(QString::fromStdString(file.string()));
}

CameraFrameRequest request(CameraMode mode, int height, int width, double exposure)
{
    CameraFrameRequest frame;
    frame.mode = mode;
    frame.window = {1, 1, height, width};
    frame.exposureMicroseconds = exposure;
    frame.hologramCount = HOLOGRAMS;
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zv_make_mockdata <folder>\n");
        return 2;
    }
    // QImage writes TIFF through Qt's image plug-ins, which want an application object.
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "zv_make_mockdata: cannot create %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }

    bench::OpticalBench optics;
    const auto truth = optics.truth();
    // Calibrated: the main mirror follows its path, the optical path its best position.
    auto state = optics.state();
    state.tm1FourierCos.assign(truth.tm1Cos.begin(), truth.tm1Cos.end());
    state.tm1FourierSin.assign(truth.tm1Sin.begin(), truth.tm1Sin.end());
    state.tm1FourierConstant = truth.tm1Constant;
    state.armRotating = true;
    state.laserOn = true;
    state.dac = 200;
    state.whiteLight = true;
    state.stage = {0.0, 0.0, truth.sampleFocusZ};
    optics.setState(state);

    {
        const auto path = folder / "holos_flipped.raw";
        const auto temporary = folder / "holos_flipped.raw.part";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (std::size_t k = 0; k < HOLOGRAMS; ++k) {
            auto frame = request(CameraMode::Acquisition, 1024, 1024, 1000);
            frame.index = k;
            state.opdWire = truth.opdZeroOffset + optics.opdStar(optics.armAngle(frame));
            optics.setState(state);
            const auto plane = optics.render(frame);
            out.write(reinterpret_cast<const char*>(plane.data()), std::streamsize(plane.height()) * plane.width());
        }
        out.close();
        if (!out || (std::filesystem::rename(temporary, path, error), error)) {
            std::fprintf(stderr, "zv_make_mockdata: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    bool written = save(optics.render(request(CameraMode::WhiteLight, 1024, 1024, 800)), folder / "whiteLight.png");
    written =
        written
        && save(optics.render(request(CameraMode::HardwareAutofocus, 1216, 1936, 1000)), folder / "autofocus.tiff");
    optics.setLedIntensity(0.5);
    const std::pair<FluoChannel, const char*> channels[] = {{FluoChannel::DAPI, "fluoDAPI.png"},
                                                            {FluoChannel::GFP, "fluoGFP.png"},
                                                            {FluoChannel::OFP, "fluoFRD.png"},
                                                            {FluoChannel::RFP, "fluoRFP.png"}};
    for (const auto& [channel, name] : channels) {
        auto frame = request(CameraMode::Fluorescence, 512, 512, 1000);
        frame.channel = channel;
        written = written && save(optics.render(frame), folder / name);
    }
    if (!written) {
        std::fprintf(stderr, "zv_make_mockdata: cannot write the images into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
