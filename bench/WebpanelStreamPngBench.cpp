// The live stream's encoding of one 8-bit camera frame (the stream base's PNG at quality 80, as
// each live image is encoded before it is queued) for frames of 1, 2 and 4 megapixels, against
// OpenCV's imencode(".png") of the same frames. The closing lines give own / peer and the share
// of the 50 ms between two live images that one encoding takes.

#include <webpanel/streams/AbstractWebsocketServer.h>

#include <QImage>

#include <opencv2/imgcodecs.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

/// A white-light-like frame: a smooth background with fine structure and sensor noise.
const QImage& frame(int megapixels)
{
    static std::map<int, QImage> frames;
    QImage& image = frames[megapixels];
    if (image.isNull()) {
        const int width = megapixels == 1 ? 1024 : 2048;
        const int height = megapixels == 4 ? 2048 : 1024;
        image = QImage(width, height, QImage::Format_Grayscale8);
        std::mt19937 random(megapixels);
        std::normal_distribution<double> noise(0.0, 3.0);
        for (int y = 0; y < height; ++y) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const double value = 120.0 + 40.0 * ((x / 37 + y / 53) % 2) + 0.02 * x + noise(random);
                line[x] = static_cast<uchar>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
    return image;
}

void BM_StreamEncode(benchmark::State& state)
{
    zv::webpanel::streams::AbstractWebsocketServer stream(true, QString());
    const QImage& image = frame(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(stream.encodeImage(image));
    state.SetBytesProcessed(state.iterations() * image.sizeInBytes());
}
BENCHMARK(BM_StreamEncode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_OpenCvEncode(benchmark::State& state)
{
    const QImage& image = frame(int(state.range(0)));
    const cv::Mat mat(image.height(), image.width(), CV_8UC1, const_cast<uchar*>(image.constBits()),
                      static_cast<std::size_t>(image.bytesPerLine()));
    std::vector<uchar> bytes;
    for (auto _ : state) {
        cv::imencode(".png", mat, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * image.sizeInBytes());
}
BENCHMARK(BM_OpenCvEncode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (int megapixels : {1, 2, 4}) {
            const std::string suffix = "/" + std::to_string(megapixels);
            const std::string own = "BM_StreamEncode" + suffix;
            const std::string peer = "BM_OpenCvEncode" + suffix;
            if (m_milliseconds.count(own) && m_milliseconds.count(peer))
                std::printf("%d MPixel: stream / OpenCV = %.2f, stream / 50 ms budget = %.2f\n", megapixels,
                            m_milliseconds[own] / m_milliseconds[peer], m_milliseconds[own] / 50.0);
        }
    }

private:
    std::map<std::string, double> m_milliseconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
