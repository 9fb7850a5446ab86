#pragma once

// Small helpers shared by the editor tests: pumping the message loop, rendering components into
// images and comparing pictures, finding the editor's controls by where they sit, and driving
// the real mouse route (X pointer and window peer) under Xvfb.

#include "BinaryData.h"
#include "EditorLayout.h"
#include "Processor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace editortest
{
inline void pumpMessages (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// Runs the message loop until the condition holds or the time is up; returns the condition.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! condition() && juce::Time::getMillisecondCounter() < end)
        pumpMessages (10);
    return condition();
}

inline juce::Rectangle<int> toRect (EditorLayout::Box b) { return { b.x, b.y, b.width, b.height }; }

inline juce::Image toArgb (const juce::Image& image) { return image.convertedToFormat (juce::Image::ARGB); }

// What the component paints, on a transparent background, at its own size.
inline juce::Image snapshotOf (juce::Component& component)
{
    return toArgb (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f));
}

inline juce::Image decodePicture (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }

// Frame n of a strip of frames stacked vertically.
inline juce::Image frameOf (const juce::Image& strip, int index, int frameHeight)
{
    return toArgb (strip).getClippedImage ({ 0, index * frameHeight, strip.getWidth(), frameHeight }).createCopy();
}

inline juce::Image crop (const juce::Image& image, juce::Rectangle<int> area)
{
    return toArgb (image).getClippedImage (area).createCopy();
}

// The top picture composited over a copy of the base, both at the origin.
inline juce::Image composite (const juce::Image& base, const juce::Image& top)
{
    auto result = toArgb (base).createCopy();
    juce::Graphics g (result);
    g.drawImageAt (top, 0, 0);
    return result;
}

// The largest difference of any premultiplied channel over all pixels; a size mismatch counts
// as 256, more than any pixel can differ.
inline int maxDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = a.getPixelAt (x, y).getPixelARGB();
            const auto pb = b.getPixelAt (x, y).getPixelARGB();
            worst = std::max ({ worst, std::abs ((int) pa.getAlpha() - (int) pb.getAlpha()),
                                std::abs ((int) pa.getRed() - (int) pb.getRed()),
                                std::abs ((int) pa.getGreen() - (int) pb.getGreen()),
                                std::abs ((int) pa.getBlue() - (int) pb.getBlue()) });
        }
    return worst;
}

inline bool isFullyTransparent (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

inline bool isOpaque (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 255)
                return false;
    return true;
}

// The editor's control at exactly these bounds, of the expected class; null if none.
template <typename ControlType>
ControlType* controlAt (juce::Component& editor, EditorLayout::Box box)
{
    for (auto* child : editor.getChildren())
        if (child->getBounds() == toRect (box))
            if (auto* control = dynamic_cast<ControlType*> (child))
                return control;
    return nullptr;
}

inline juce::RangedAudioParameter& parameter (Processor& processor, const char* id)
{
    auto* p = processor.parameters.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *p;
}

inline void setParameter (Processor& processor, const char* id, float value)
{
    auto& p = parameter (processor, id);
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

inline float valueOf (Processor& processor, const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

// Closes an editor as a host does: the processor is told before the editor goes.
inline void closeEditor (juce::AudioProcessor& processor, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    if (editor == nullptr)
        return;
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}

// Counts the change notifications of one parameter, from whatever thread they come.
class ChangeCounter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ChangeCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~ChangeCounter() override { param.removeListener (this); }
    int count() const { return changes.load(); }

private:
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& param;
    std::atomic<int> changes { 0 };
};

// Puts a component on the (virtual) screen as its own window and drives it with the main mouse:
// the X pointer is warped to each position, because the framework asks the X server whether the
// pointer is still over a pressed button, and the window's peer receives the button events.
// The message loop is not run between a press and its release, so no event from the X server
// can interleave with the simulated gesture.
class ScreenMouse
{
public:
    explicit ScreenMouse (juce::Component& windowToUse) : window (windowToUse)
    {
        window.setTopLeftPosition (40, 30);
        window.addToDesktop (0);
        window.setVisible (true);
        pumpUntil ([this] { return window.isShowing(); });
        pumpMessages (50);
    }

    ~ScreenMouse()
    {
        moveAway();
        juce::ModifierKeys::currentModifiers = {};
        window.removeFromDesktop();
    }

    void moveAway() { juce::Desktop::setMousePosition ({ 1200, 1000 }); }

    void hover (juce::Point<int> local)
    {
        moveTo (local);
        send (local, {});
        pumpMessages (20);
    }

    void press (juce::Point<int> local)
    {
        moveTo (local);
        send (local, juce::ModifierKeys::leftButtonModifier);
    }

    void drag (juce::Point<int> local)
    {
        moveTo (local);
        send (local, juce::ModifierKeys::leftButtonModifier, 20);
    }

    void release (juce::Point<int> local)
    {
        moveTo (local);
        send (local, {}, 20);
    }

    void click (juce::Point<int> local)
    {
        hover (local);
        press (local);
        release (local);
        pumpMessages (20);
    }

    void wheel (juce::Point<int> local, float deltaY)
    {
        hover (local);
        juce::MouseWheelDetails details { 0.0f, deltaY, false, false, false };
        peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, local.toFloat(), nextTime(), details);
        pumpMessages (20);
    }

private:
    juce::ComponentPeer& peer()
    {
        auto* p = window.getPeer();
        if (p == nullptr)
            throw std::runtime_error ("the window has no peer");
        return *p;
    }

    void moveTo (juce::Point<int> local) { juce::Desktop::setMousePosition (window.localPointToGlobal (local)); }

    // Event times: a gesture's moves and release follow its press closely (the framework takes a
    // press held for 300 ms as a drag); separate gestures lie far enough apart never to make a
    // double click.
    juce::int64 nextTime (int gapMilliseconds = 500) { return time += gapMilliseconds; }

    void send (juce::Point<int> local, juce::ModifierKeys buttons, int gapMilliseconds = 500)
    {
        juce::ModifierKeys::currentModifiers = buttons;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, local.toFloat(), buttons,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 nextTime (gapMilliseconds));
    }

    juce::Component& window;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace editortest
