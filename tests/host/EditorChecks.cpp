// The plug-in's window as a DAW opens it: the host's editor component, on the desktop, with the
// plug-in's own X window embedded in it. These checks need an X display (Xvfb in the tests).

#include "CheckRunner.h"
#include "Checks.h"
#include "Hosting.h"
#include "PluginUnderTest.h"
#include "Signals.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    // The opened editor, the snapshot and the background picture are all held to this size, which
    // lets the pixel comparison use one pair of loops for both pictures.
    constexpr int editorWidth = 370, editorHeight = 476;
    const juce::Point<int> editorPosition { 40, 40 };

    bool haveDisplay (CheckContext& context)
    {
        // An empty DISPLAY counts as unset. Either way the check fails rather than being skipped.
        const auto* display = std::getenv ("DISPLAY");
        return context.expect (display != nullptr && *display != 0, "no X display (DISPLAY is not set): run the editor checks under Xvfb");
    }

    // Opens the instance's editor as a borderless window at a known place on the screen and lets
    // the plug-in attach and paint its own window. Null (with the failure recorded) when the
    // instance offers none.
    std::unique_ptr<juce::AudioProcessorEditor> openEditor (CheckContext& context, juce::AudioPluginInstance& instance,
                                                            int pumpMilliseconds)
    {
        context.step ("opening the editor");
        // The caller owns the editor and must delete it before the instance. In the checks below
        // the instance is declared first, so even an early return destroys them in that order.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

        if (! context.expect (editor != nullptr, "the instance gives no editor"))
            return {};

        editor->setTopLeftPosition (editorPosition);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Window creation, embedding and painting go on through the message loop, so the caller
        // chooses how long to let it run: 50 ms for a quick reopening, 1000 ms before a snapshot.
        hosting::pumpMessages (pumpMilliseconds);
        return editor;
    }

    void closeEditor (CheckContext& context, std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        context.step ("closing the editor");
        // The pointer is taken by reference so that the window is gone here and not at the end of
        // the caller's scope. The short pump afterwards handles messages left over from the
        // closing while the instance still exists.
        editor.reset();
        hosting::pumpMessages (20);
    }

    bool expectEditorSize (CheckContext& context, const juce::AudioProcessorEditor& editor, const juce::String& when)
    {
        // The result is returned as well as recorded, so a caller can stop on a wrong size or
        // carry on to the next round.
        return context.expect (editor.getWidth() == editorWidth && editor.getHeight() == editorHeight,
                               when + ": the editor is " + juce::String (editor.getWidth()) + " x " + juce::String (editor.getHeight())
                                   + ", expected " + juce::String (editorWidth) + " x " + juce::String (editorHeight));
    }

    //==============================================================================
    void checkSize (CheckContext& context)
    {
        if (! haveDisplay (context))
            return;

        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return;

        context.expect (instance->hasEditor(), "the instance says it has no editor");

        if (auto editor = openEditor (context, *instance, 300))
        {
            expectEditorSize (context, *editor, "opened");
            // The size is meant to be fixed, so an editor that reports itself as resizable fails
            // the check.
            context.expect (! editor->isResizable(), "the host may resize the editor");
            closeEditor (context, editor);
        }
    }

    // Audio keeps flowing while the window comes and goes: first with the blocks processed on the
    // message thread between the steps of opening and closing, then with an audio thread of its
    // own that processes all the time.
    void checkReopenWhileProcessing (CheckContext& context)
    {
        if (! haveDisplay (context))
            return;

        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr || ! hosting::prepareStereo (context, *instance, rate, blockSize))
            return;

        signals::TestTone tone (rate, false);
        juce::AudioBuffer<float> buffer (2, blockSize);

        // Runs blocks on the message thread with 2 ms of messages after each, so window events and
        // audio alternate. Returns false at the first block holding a NaN or an infinity, after
        // recording where it happened.
        const auto processBlocks = [&] (int blocks, const juce::String& where)
        {
            for (int block = 0; block < blocks; ++block)
            {
                tone.fill (buffer);
                hosting::process (*instance, buffer);

                if (const auto problem = signals::firstNonFinite (buffer); problem.isNotEmpty())
                {
                    context.fail (where + ": " + problem);
                    return false;
                }

                hosting::pumpMessages (2);
            }

            return true;
        };

        // A full round processes 10 + 20 + 10 blocks, so five rounds make 200 blocks on this
        // thread.
        constexpr int sameThreadRounds = 5;

        for (int round = 0; round < sameThreadRounds; ++round)
        {
            const auto where = "round " + juce::String (round + 1) + " on the message thread";

            if (! processBlocks (10, where + ", before opening"))
                return;

            auto editor = openEditor (context, *instance, 50);

            if (editor == nullptr)
                return;

            // The outcome is kept instead of returning at once, so that the editor is closed
            // before the round is judged. When the blocks fail, the size is not looked at.
            const bool ok = processBlocks (20, where + ", editor open") && expectEditorSize (context, *editor, where);
            closeEditor (context, editor);

            if (! ok || ! processBlocks (10, where + ", after closing"))
                return;
        }

        // The audio thread keeps its own tone and buffer; only the instance is shared, as with a DAW.
        std::atomic<bool> stop { false };
        // The audio thread reports through these atomics alone. The context's lists have no lock,
        // so failures are recorded on the message thread after the join. -1 means that no bad
        // block was seen.
        std::atomic<int> blocksProcessed { 0 }, firstNonFiniteBlock { -1 };

        std::thread audioThread ([&]
        {
            signals::TestTone audioTone (rate, false);
            juce::AudioBuffer<float> audioBuffer (2, blockSize);

            for (int block = 0; ! stop.load(); ++block)
            {
                audioTone.fill (audioBuffer);
                hosting::process (*instance, audioBuffer);

                // Only the first bad block is stored, counted from 0; the thread goes on
                // processing so that the later rounds still have audio running.
                if (firstNonFiniteBlock.load() < 0 && signals::firstNonFinite (audioBuffer).isNotEmpty())
                    firstNonFiniteBlock.store (block);

                blocksProcessed.fetch_add (1);
                // A block of 512 samples at 44100 Hz lasts about 11.6 ms, so with a 2 ms pause the
                // thread can run well ahead of real time and meet more moments of opening and
                // closing.
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

        constexpr int threadRounds = 10;
        int roundsWithoutAudio = 0;

        for (int round = 0; round < threadRounds; ++round)
        {
            // Taken before opening and compared after closing. The pumps in between add up to 150
            // + 20 + 30 = 200 ms, so an unchanged count means that processing stood still for the
            // whole round.
            const auto before = blocksProcessed.load();
            auto editor = openEditor (context, *instance, 150);

            // Leaves the loop rather than the function: destroying a std::thread that has not been
            // joined would terminate the process.
            if (editor == nullptr)
                break;

            expectEditorSize (context, *editor, "round " + juce::String (round + 1) + " with an audio thread");
            closeEditor (context, editor);
            hosting::pumpMessages (30);

            if (blocksProcessed.load() == before)
                ++roundsWithoutAudio;
        }

        stop.store (true);
        // After the join the counters are final and nobody else uses the instance, so they can be
        // reported and the resources released.
        audioThread.join();

        context.expect (firstNonFiniteBlock.load() < 0,
                        "the audio thread's block " + juce::String (firstNonFiniteBlock.load()) + " is not finite");
        context.expect (roundsWithoutAudio == 0,
                        "in " + juce::String (roundsWithoutAudio) + " of " + juce::String (threadRounds)
                            + " rounds the audio thread processed nothing while the editor opened and closed");
        context.note (juce::String (sameThreadRounds) + " rounds with blocks between the steps, then " + juce::String (threadRounds)
                      + " rounds while an audio thread processed " + juce::String (blocksProcessed.load()) + " blocks");

        instance->releaseResources();
    }

    //==============================================================================
    // The hosted editor draws into the plug-in's own X window, which the host's component only
    // embeds, so the picture is taken from the X server: the screen area where the editor sits.
    void checkSnapshot (CheckContext& context)
    {
        if (! haveDisplay (context))
            return;

        auto instance = context.plugin.createInstance (context);

        if (instance == nullptr)
            return;

        // A full second of messages, because the picture is taken from the screen and needs the
        // plug-in's window to be painted by then.
        auto editor = openEditor (context, *instance, 1000);

        if (editor == nullptr)
            return;

        // Read while the editor is open, since it decides which part of the screen is cut out.
        const auto area = editor->getScreenBounds();
        const auto snapshot = context.outputDirectory.getChildFile ("qvr_editor_snapshot.png");
        // Removes the picture of an earlier run, so that the file's existence afterwards shows
        // that this run wrote it.
        snapshot.deleteFile();

        context.step ("taking the snapshot with ImageMagick's import");
        juce::ChildProcess import;
        // The crop is width x height + x + y on the root window: an editor of 370 x 476 at 40, 40
        // gives "370x476+40+40". "+repage" drops the offset that the crop would otherwise leave in
        // the image.
        const juce::StringArray command { "import", "-window", "root", "-crop",
                                          juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                                              + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                          "+repage", snapshot.getFullPathName() };

        // Only the error stream is captured, as the picture itself goes to the file; its text ends
        // up in the failure message.
        if (! context.expect (import.start (command, juce::ChildProcess::wantStdErr), "could not start ImageMagick's import"))
            return;

        // Reads until the child closes its end, so the child cannot stall on a full pipe. The
        // editor has to stay open until then, because the picture comes from the live screen.
        const auto errors = import.readAllProcessOutput();
        import.waitForProcessToFinish (30000);
        closeEditor (context, editor);

        if (! context.expect (import.getExitCode() == 0 && snapshot.existsAsFile(),
                              "import failed (exit code " + juce::String (import.getExitCode()) + "): " + errors.trim()))
            return;

        const auto picture = juce::ImageFileFormat::loadFrom (snapshot);

        if (! context.expect (picture.isValid(), "the snapshot " + snapshot.getFullPathName() + " does not load"))
            return;

        context.note ("snapshot of the editor (" + juce::String (picture.getWidth()) + " x " + juce::String (picture.getHeight())
                      + ") written to " + snapshot.getFullPathName());

        // The loops below read both pictures at the same coordinates, so each must have exactly
        // the expected size before they start.
        if (! context.expect (picture.getWidth() == editorWidth && picture.getHeight() == editorHeight,
                              "the snapshot is " + juce::String (picture.getWidth()) + " x " + juce::String (picture.getHeight())))
            return;

        // The face is the background picture drawn at its own size; the controls cover a small part
        // of it (and the unlit lamp and the released footswitch none). So most of the snapshot shows
        // the background picture pixel for pixel, which the host's own black fill never would.
        const auto background = juce::ImageFileFormat::loadFrom (juce::File (QVR_HOST_BACKGROUND_PICTURE));

        if (! context.expect (background.isValid() && background.getWidth() == editorWidth && background.getHeight() == editorHeight,
                              "the background picture " + juce::String (QVR_HOST_BACKGROUND_PICTURE) + " does not load at "
                                  + juce::String (editorWidth) + " x " + juce::String (editorHeight)))
            return;

        int matching = 0, black = 0;

        for (int y = 0; y < editorHeight; ++y)
        {
            for (int x = 0; x < editorWidth; ++x)
            {
                const auto seen = picture.getPixelAt (x, y), drawn = background.getPixelAt (x, y);
                // The distance is the largest difference in a single colour channel, not the sum:
                // (100, 100, 100) against (110, 95, 112) gives 12.
                const auto distance = juce::jmax (std::abs ((int) seen.getRed() - (int) drawn.getRed()),
                                                  std::abs ((int) seen.getGreen() - (int) drawn.getGreen()),
                                                  std::abs ((int) seen.getBlue() - (int) drawn.getBlue()));

                // Small differences in colour are tolerated: a distance of 12 still matches, 13
                // does not.
                matching += distance <= 12 ? 1 : 0;
                // Counted independently of the match, so a pixel that is black in both pictures
                // adds to both figures. The black share is only noted, to help explain a failure;
                // it does not decide the result.
                black += (seen.getRed() | seen.getGreen() | seen.getBlue()) == 0 ? 1 : 0;
            }
        }

        const auto pixels = (double) editorWidth * editorHeight;
        context.note (juce::String (100.0 * matching / pixels, 1) + " % of the snapshot shows the background picture, "
                      + juce::String (100.0 * black / pixels, 1) + " % is black");
        // Of the 370 x 476 = 176120 pixels, at least 105672 must match.
        context.expect (matching >= 0.6 * pixels, "only " + juce::String (100.0 * matching / pixels, 1)
                                                      + " % of the snapshot shows the editor's background picture");
    }
}

void addEditorChecks (CheckRunner& runner)
{
    // The shared "editor." prefix lets CheckRunner::select pick the whole group, while "editor.s"
    // would pick only the size and snapshot checks.
    runner.add ("editor.size", checkSize);
    runner.add ("editor.reopen-while-processing", checkReopenWhileProcessing);
    runner.add ("editor.snapshot", checkSnapshot);
}
