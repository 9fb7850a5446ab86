// A worker thread that cannot be started must not leave the plug-in spinning or hanging: the
// start failure is reported on standard error, parameter changes are not queued for a worker
// that will never take them, and every re-initialisation still brings the circuit to the
// current values.
//
// The failure is made real by interposing pthread_create for this binary: while armed, the thread
// creations asked for by the arming thread fail. Sanitizers intercept pthread_create themselves,
// so there this test is left out.

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)

#include "test_engine_fixture.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cmath>

namespace
{
std::atomic<bool> refusing { false };
std::atomic<pthread_t> refusingThread {};
std::atomic<int> refusals { 0 };

using CreateFunction = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
} // namespace

extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*start) (void*), void* argument)
{
    if (refusing.load() && pthread_equal (pthread_self(), refusingThread.load()))
    {
        refusals.fetch_add (1);
        return EAGAIN;
    }

    static const auto realCreate = reinterpret_cast<CreateFunction> (dlsym (RTLD_NEXT, "pthread_create"));
    return realCreate (thread, attributes, start, argument);
}

using namespace engine_test;
using namespace std::chrono_literals;

namespace
{
// Runs `action` on a thread of its own and says whether it returned within `limit`. If it did
// not, the engine's count of pending changes is cleared until it does, which ends the spin of
// a release that waits for a worker that is not there.
bool returnsWithin (TestProcessor& p, const std::function<void()>& action, std::chrono::milliseconds limit)
{
    std::atomic<bool> done { false };
    std::thread thread ([&] {
        capturedOutput (action);
        done = true;
    });
    const bool inTime = waitUntil ([&] { return done.load(); }, limit);
    while (! done)
    {
        p.engine().pendingChanges = 0;
        std::this_thread::sleep_for (10ms);
    }
    thread.join();
    return inTime;
}
} // namespace

TEST (WorkerStartFailure, ThePlugInNeitherSpinsNorHangsAndReinitialisationsStillApplyTheValues)
{
    TestProcessor warmUp; // the framework's own timer thread is running before the refusal is armed

    std::unique_ptr<TestProcessor> holder;
    testing::internal::CaptureStderr();
    refusals = 0;
    refusingThread = pthread_self();
    refusing = true;
    holder = std::make_unique<TestProcessor>();
    refusing = false;
    const auto errors = testing::internal::GetCapturedStderr();
    auto& p = *holder;

    ASSERT_EQ (refusals.load(), 1) << "exactly the worker's start should have been refused";
    EXPECT_FALSE (p.engine().isThreadRunning());
    EXPECT_EQ (std::count (errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE (errors.find ("worker thread did not start"), std::string::npos) << errors;

    p.prepare();
    p.set (ParameterIds::gain, 7.0f);
    p.set (ParameterIds::oversampling, 1.0f);
    EXPECT_EQ (p.engine().pendingChanges.load(), 0);

    // Preparation at another rate, a program and a restored state each re-initialise.
    EXPECT_TRUE (returnsWithin (p, [&] { p->prepareToPlay (44100.0, 256); }, 5s)) << "the preparation spun or hung";
    EXPECT_EQ (p.circuit().gainValue, (double) 7.0f);
    EXPECT_EQ (p.circuit().hostSampleRate, 44100.0);

    p.set (ParameterIds::middle, 2.0f);
    EXPECT_TRUE (returnsWithin (p, [&] { p->setCurrentProgram (3); }, 5s)) << "the program change spun or hung";
    EXPECT_EQ (p.circuit().gainValue, (double) 6.0f);

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    p.set (ParameterIds::gain, 2.5f);
    EXPECT_TRUE (returnsWithin (p, [&] { p->setStateInformation (saved.getData(), (int) saved.getSize()); }, 5s))
        << "the restore spun or hung";
    EXPECT_EQ (p.circuit().gainValue, (double) 6.0f);

    // The circuit runs on what the re-initialisations built.
    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) (block * 256 + i)));
        p.process (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }

    holder.reset(); // destroying an engine whose worker never ran
}

#endif
