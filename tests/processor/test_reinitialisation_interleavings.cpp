// Interleavings of a re-initialisation (preparation, program, restored state) with the engine's
// other threads that timing alone almost never produces. The engine's interleaving hooks stop
// one thread at the point in question so that the other runs into it every time.

#include "test_engine_fixture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace engine_test;
using Slot = ParameterListenerEngine::Slot;
using namespace std::chrono_literals;

namespace
{
std::vector<char> stateBlob (const std::string& xml)
{
    std::vector<char> blob (xml.size() + 9);
    std::memcpy (blob.data(), "VC2!", 4);
    const auto length = (std::uint32_t) xml.size();
    for (int k = 0; k < 4; ++k)
        blob[(std::size_t) (4 + k)] = (char) ((length >> (8 * k)) & 0xffu);
    std::memcpy (blob.data() + 8, xml.data(), xml.size());
    blob.back() = 0;
    return blob;
}

// The three ways to re-initialise, none of which moves "QV2 Gain" (whose change races with it
// below: moving it too would make the re-initialisation wait for that change's notification).
struct Reinitialisation
{
    const char* name;
    std::function<void (TestProcessor&)> setUp; // before the race
    std::function<void (TestProcessor&)> run;
};

const Reinitialisation reinitialisations[] = {
    { "preparation at another rate", [] (TestProcessor&) {}, [] (TestProcessor& p) { p->prepareToPlay (44100.0, 512); } },
    { "program \"Default\"", [] (TestProcessor& p) { capturedOutput ([&] { p->setCurrentProgram (5); }); },
      [] (TestProcessor& p) { p->setCurrentProgram (0); } },
    { "restored state",
      [] (TestProcessor&) {},
      [] (TestProcessor& p) {
          const auto blob = stateBlob (R"(<QVRID last_program_id="2"><PARAM id="qv_middle" value="1.5"/></QVRID>)");
          p->setStateInformation (blob.data(), (int) blob.size());
      } },
};

// Runs `action` on a thread of its own (the host's message thread) and says whether it
// returned within `limit`. If it did not, `unstick` is called until it does.
bool returnsWithin (const std::function<void()>& action, std::chrono::milliseconds limit, const std::function<void()>& unstick)
{
    std::atomic<bool> done { false };
    std::thread thread ([&] {
        action();
        done = true;
    });
    const bool inTime = waitUntil ([&] { return done.load(); }, limit);
    while (! done)
    {
        unstick();
        std::this_thread::sleep_for (10ms);
    }
    thread.join();
    return inTime;
}
} // namespace

// A change that has found the engine listening just before a re-initialisation clears
// `listening`, and is queued only once releaseSlots has returned, would be rebuilt and committed
// by the worker; initState would then wait for that commit's ready flag, which only the
// suspended audio thread could give back. The change is either worked off before the release
// ends or not queued at all: the re-initialisation returns.
TEST (ReinitialisationInterleavings, AChangeRacingTheReleaseCannotHangIt)
{
    for (const auto& reinitialisation : reinitialisations)
    {
        SCOPED_TRACE (reinitialisation.name);
        TestProcessor p;
        p.prepare();
        reinitialisation.setUp (p);
        auto& engine = p.engine();

        std::atomic<bool> changeChecked { false }, released { false };

        // The change waits until the release has returned, as long as that can happen without it...
        engine.hooks.afterListeningCheck = [&] {
            changeChecked = true;
            waitUntil ([&] { return released.load(); }, 300ms);
        };
        // ... and the re-initialisation goes on only once the worker has committed the change,
        // if it has been queued by then.
        engine.hooks.afterRelease = [&] {
            released = true;
            waitUntil ([&] { return engine.pendingChanges.load() == 0 && ! engine.readyFlags()[Slot::gainSlot]; }, 300ms);
        };

        std::thread producer ([&] { p.set (ParameterIds::gain, 7.0f); });
        ASSERT_TRUE (waitUntil ([&] { return changeChecked.load(); }));

        std::array<bool, 4> flagsWhenStuck {};
        const bool returned = returnsWithin ([&] { reinitialisation.run (p); }, 5s, [&] {
            if (flagsWhenStuck == std::array<bool, 4> {})
                flagsWhenStuck = engine.readyFlags();
            engine.releaseSlots();
        });
        producer.join();
        engine.hooks = {};

        EXPECT_TRUE (returned) << "the re-initialisation did not return within 5 s; ready flags (tone, mid, gain, config) "
                               << flagsWhenStuck[0] << flagsWhenStuck[1] << flagsWhenStuck[2] << flagsWhenStuck[3];
        EXPECT_TRUE (p.workerIdle());
        EXPECT_EQ (engine.readyFlags(), (std::array<bool, 4> { true, true, true, true }));
        EXPECT_TRUE (engine.listening.load());
        EXPECT_EQ (p.circuit().gainValue, (double) 7.0f); // the re-initialisation took the change
    }
}

// While releaseSlots forces the ready flags, the worker may run a configuration update although
// the audio thread has not applied the previous one: two configuration commits then wait for one
// freshly rendered half of b1's tables, and applying both would flip the halves twice and put the
// older table in force. A block that the host processes after the release and before the
// re-initialisation has suspended processing must hand over nothing; the re-initialisation drops
// both commits and renders afresh.
TEST (ReinitialisationInterleavings, ABlockBetweenReleaseAndReinitialisationHandsNothingOver)
{
    for (const auto& reinitialisation : reinitialisations)
    {
        SCOPED_TRACE (reinitialisation.name);
        TestProcessor p;
        p.prepare();
        reinitialisation.setUp (p);
        auto& engine = p.engine();

        // A configuration commit that the host has not applied yet, and a second configuration
        // change whose update waits for it.
        const float oversampling = p.raw (ParameterIds::oversampling) == 0.0f ? 1.0f : 0.0f;
        p.set (ParameterIds::oversampling, oversampling);
        ASSERT_TRUE (p.workerIdle());
        p.set (ParameterIds::on, 0.0f);
        std::this_thread::sleep_for (100ms);
        ASSERT_EQ (engine.pendingChanges.load(), 1);

        std::vector<int> leftForTheReinitialisation;
        bool blockRan = false;
        engine.hooks.afterRelease = [&] {
            // The host's audio thread, between the release and the suspension.
            juce::AudioBuffer<float> block (2, 64);
            block.clear();
            p.process (block);
            blockRan = ! p->isSuspended();
            for (int code = 0; engine.commitQueue.tryDequeue (code);)
                leftForTheReinitialisation.push_back (code);
        };

        capturedOutput ([&] { reinitialisation.run (p); });
        engine.hooks = {};

        ASSERT_TRUE (blockRan);
        EXPECT_EQ (leftForTheReinitialisation, (std::vector<int> { 0, 0 })) << "the block handed over what the release forced through";
        EXPECT_EQ (p.circuit().effectOn, 0); // the re-initialisation took both changes
        EXPECT_EQ (p.raw (ParameterIds::oversampling), oversampling);
    }
}
