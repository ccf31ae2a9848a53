// One console line through the evaluator against the interpreter's own run of the same text with
// the lock held: what the evaluator adds (namespaces, the choice of statement or expression).
// The interpreter module sends the native output to the log: read the figures with
// --benchmark_out=<file> --benchmark_out_format=console.

#include <zvpython/Python.h>

#include <pybind11/embed.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace py = pybind11;

namespace {

const char* const LINE = "x = 1";

void BM_EvaluatorExecute(benchmark::State& state)
{
    for (auto _ : state)
        zv::python::execute(LINE, nullptr, true);
}
BENCHMARK(BM_EvaluatorExecute);

void BM_PyRunString(benchmark::State& state)
{
    py::gil_scoped_acquire gil;
    py::dict globals = py::globals();
    py::dict locals;
    for (auto _ : state) {
        PyObject* result = PyRun_String(LINE, Py_file_input, globals.ptr(), locals.ptr());
        if (!result)
            throw py::error_already_set();
        Py_DECREF(result);
    }
}
BENCHMARK(BM_PyRunString);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::python::initialiseFromCpp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zv::python::shutdown();
    return 0;
}
