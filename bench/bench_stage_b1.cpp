#include "Model_qv2_b1.h"

#include <benchmark/benchmark.h>

#include <memory>

// One set-up of the input stage as a configuration update runs it on the worker thread: the
// matrices for the rate, then both port tables, each a 67 x 67 grid of Newton solves. Every
// iteration starts its first solve where the previous set-up's last one ended, as in use.
static void BM_InputStageSetUp (benchmark::State& state)
{
    const double internalRate = (double) state.range (0);
    auto stage = std::make_unique<Model_qv2_b1> (internalRate);
    stage->computeMatrices();
    stage->renderNonlinearityForState();

    for (auto _ : state)
    {
        stage->computeMatrices();
        stage->renderNonlinearityForState();
        benchmark::DoNotOptimize (stage->bilinearTable.coefficients.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_InputStageSetUp)->Arg (88200)->Arg (176400)->Arg (384000)->Unit (benchmark::kMillisecond);
