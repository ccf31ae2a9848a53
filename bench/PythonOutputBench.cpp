// The parser of a protocol script's output against a plain split of the same bytes into lines:
// 100 000 mixed lines (progress, level lines, system log lines, other text) in reads of 4 KiB,
// as the interpreter's pipe delivers them. Logging is switched off, so the parser's own work is
// measured, not the sinks.

#include "PeerRatio.h"

#include <kelvo_analytics/PythonProcess.h>

#include <spdlog/spdlog.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstdio>
#include <string>

namespace {

constexpr int LINES = 100000;
constexpr qsizetype READ = 4096;

const QByteArray& output()
{
    static const QByteArray bytes = [] {
        QByteArray text;
        for (int i = 0; i < LINES; ++i) {
            switch (i % 5) {
            case 0:
                text += "progress$" + QByteArray::number(i / double(LINES)) + "\r\n";
                break;
            case 1:
                text += "info$Segmenting image " + QByteArray::number(i) + "\n";
                break;
            case 2:
                text += "[2023-12-07 15:17:19.123456] [Storage     ] [info]\t[1]\tFileUtils:61 Read "
                        + QByteArray::number(i) + "\r\n";
                break;
            case 3:
                text += "warning$threshold $ clipped\n";
                break;
            default:
                text += "a line of plain script output " + QByteArray::number(i) + "\n";
            }
        }
        return text;
    }();
    return bytes;
}

void BM_ParseOutput(benchmark::State& state)
{
    spdlog::set_level(spdlog::level::off);
    const QByteArray& bytes = output();
    auto process = zv::kelvo_analytics::PythonProcess::run("/nonexistent/script.py", "/nonexistent/python", {}, {}, {});
    double sum = 0.0;
    QObject::connect(process.get(), &zv::kelvo_analytics::PythonProcess::progress, [&](double ratio) { sum += ratio; });
    for (auto _ : state) {
        for (qsizetype at = 0; at < bytes.size(); at += READ)
            process->parseOutput(0, bytes.mid(at, READ));
        process->flushOutput();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * LINES);
}
BENCHMARK(BM_ParseOutput)->Unit(benchmark::kMillisecond);

void BM_SplitLines(benchmark::State& state)
{
    const QByteArray& bytes = output();
    for (auto _ : state) {
        qsizetype lines = 0;
        for (qsizetype at = 0; at < bytes.size(); at += READ) {
            const QList<QByteArray> parts = bytes.mid(at, READ).split('\n');
            lines += parts.size();
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}
BENCHMARK(BM_SplitLines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::bench::PeerRatioReporter reporter("BM_ParseOutput", "BM_SplitLines", [](double own, double peer) {
        std::printf("output parser time / plain line split: %.2f\n", own / peer);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
