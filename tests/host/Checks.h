#pragma once

class CheckRunner;

// One function per group of checks; each adds its checks to the runner under its own prefix.
void addIdentityChecks (CheckRunner& runner);   // "identity.": description, MIDI, buses, parameters
void addAudioChecks (CheckRunner& runner);      // "audio.": processing through the hosted instance
void addSoundChecks (CheckRunner& runner);      // "sound.": distortion, output level, oversampling, channel routing
void addStateChecks (CheckRunner& runner);      // "state.": saved state through the host, restored into another instance
void addProgramChecks (CheckRunner& runner);    // "programs.": names, the values each program sets
void addParameterChecks (CheckRunner& runner);  // "parameters.": values a host sends that must not be taken, re-preparation
void addEditorChecks (CheckRunner& runner);     // "editor.": the plug-in's window (needs an X display)
