// Lines absorbed by an open log viewer (logging sink, posted call, styled append) against the
// same lines appended straight to a QTextBrowser on the GUI thread. Needs an X display.

#include "PeerRatio.h"

#include <gui/QLoggerWidget.h>

#include <logging/Logger.h>

#include <QApplication>
#include <QTextBrowser>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int LINES = 1000;

void BM_ViewerAbsorbsLines(benchmark::State& state)
{
    const auto logger = zv::logger::getLogger("ViewerBench");
    logger->set_level(spdlog::level::trace);
    auto viewer = std::make_unique<QLoggerWidget>(false);
    viewer->show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        for (int i = 0; i < LINES; ++i)
            logger->info("ViewerBench:42 a line of the benchmark, number {}", i);
        // Every posted append (and the repaint they ask for) is done before the next round.
        QCoreApplication::sendPostedEvents();
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}
BENCHMARK(BM_ViewerAbsorbsLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrowserAppendsLines(benchmark::State& state)
{
    QTextBrowser browser;
    // The viewer's own document limit, so that both documents stay the same size.
    browser.document()->setMaximumBlockCount(1000);
    browser.resize(1473, 400);
    browser.show();
    QCoreApplication::processEvents();
    const QString line =
        QStringLiteral("[2026-01-01 12:00:00.000000] [ViewerBench ] [info]\t[1234]\tViewerBench:42 a line of "
                       "the benchmark, number %1");
    for (auto _ : state) {
        for (int i = 0; i < LINES; ++i)
            browser.append(line.arg(i));
        QCoreApplication::sendPostedEvents();
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}
BENCHMARK(BM_BrowserAppendsLines)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "%s: needs an X display (DISPLAY is unset)\n", argv[0]);
        return 1;
    }
    QApplication application(argc, argv);
    // Only the viewer's sink pays for the lines: the console shows nothing.
    zv::logger::changeConsoleLevel(spdlog::level::off);
    zv::bench::PeerRatioReporter reporter("BM_ViewerAbsorbsLines", "BM_BrowserAppendsLines",
                                          [](double own, double peer) {
                                              std::printf("viewer lines per second / direct appends per second: "
                                                          "%.2f (at least 0.50)\n",
                                                          peer / own);
                                          });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
