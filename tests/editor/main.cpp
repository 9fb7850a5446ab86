// The editor tests run on JUCE's message thread: this main thread, with the GUI initialised.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Marks the process as an application, which makes JUCE install its lenient X error
    // handlers: Xvfb without a window manager answers some requests with errors that would
    // otherwise end the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
