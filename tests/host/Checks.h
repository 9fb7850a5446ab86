#pragma once

class CheckRunner;

// One function per group of checks; each adds its checks to the runner under its own prefix.
void addIdentityChecks (CheckRunner& runner);   // "identity.": description, MIDI, buses, parameters
void addAudioChecks (CheckRunner& runner);      // "audio.": processing through the hosted instance
