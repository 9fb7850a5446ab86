#include "Toggle_frames.h"

#include "EmbeddedPictures.h"

Toggle_frames::Toggle_frames (const juce::String& name)
    : FilmStripToggle (name)
{
    textGap = 10;
    setImage (EmbeddedPictures::stereoSwitch());
}

void Toggle_frames::setImage (juce::Image picture)
{
    stripImage = std::move (picture);
    filmStrip = &stripImage;
    numFrames = 2;
    // An empty picture gives frames of size 0, which draw nothing.
    frameHeight = stripImage.getHeight() / numFrames;
    frameWidth = stripImage.getWidth();
}
