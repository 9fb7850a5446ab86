/*
 * Scans the bundle on first demand and creates instances from the description found. Each instance
 * carries a deleter pointing to the check's context, so that context must outlive it.
 */
#include "PluginUnderTest.h"

#include "CheckRunner.h"

void InstanceDeleter::operator() (juce::AudioPluginInstance* instance) const
{
    if (context != nullptr)
        context->step ("destroying the plug-in instance");

    delete instance;
}

PluginUnderTest::PluginUnderTest (const juce::File& bundleToLoad)
    : bundle (bundleToLoad)
{
    // The manager takes ownership of the format.
    formatManager.addFormat (new juce::VST3PluginFormat());
}

const juce::PluginDescription* PluginUnderTest::getDescription()
{
    if (! scanned)
    {
        // Set before the outcome is known, so a failed scan is not repeated and later calls return
        // null with the same scanError.
        scanned = true;

        if (! bundle.exists())
        {
            scanError = "no bundle at " + bundle.getFullPathName();
        }
        else
        {
            juce::VST3PluginFormat format;
            format.findAllTypesForFile (types, bundle.getFullPathName());

            if (types.isEmpty())
                scanError = "the VST3 scan found no plug-in class in " + bundle.getFullPathName();
        }
    }

    // The description stays owned by types; callers must not delete it.
    return types.isEmpty() ? nullptr : types.getFirst();
}

HostedInstance PluginUnderTest::createInstance (CheckContext& context)
{
    const auto* description = getDescription();

    if (description == nullptr)
    {
        context.fail (scanError);
        return {};
    }

    // The rate and block size given here are only the instance's starting values; every check
    // prepares the instance itself.
    context.step ("creating a plug-in instance");
    juce::String error;
    // Ownership moves from JUCE's plain unique_ptr to one whose deleter announces the destruction.
    HostedInstance instance (formatManager.createPluginInstance (*description, 44100.0, 512, error).release(),
                             InstanceDeleter { &context });

    if (instance == nullptr)
        context.fail ("createPluginInstance failed: " + error);

    return instance;
}
