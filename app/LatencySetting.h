#pragma once
// The latency the built-in synthesizer's sound held at on this machine. The
// synthesizer starts at its configured latency and grows it when the stream
// runs dry; what it got to is kept (QSettings: velmora/drum-editor) as soon
// as it grows, so the next start begins there instead of running dry again
// to find it, even after an editor that was killed.

#include <chrono>

class QSettings;
class TSynthDevice;
class TMainThread;

// The latency to start with: the one saved, kept within the synthesizer's
// default and its ceiling; the default when none was saved or it is no
// number of milliseconds.
std::chrono::milliseconds StartLatency(const QSettings& settings);
void SaveLatency(QSettings& settings, std::chrono::milliseconds latency);
// From now on each step synth's latency grows is saved in settings, on
// mainThread (the settings are the window's thread's). Before synth's first
// open; settings outlive synth.
void KeepLatencyAsItGrows(TSynthDevice& synth, TMainThread& mainThread, QSettings& settings);
