#pragma once
// Short sine tones as WAV files (8 kHz, mono, 16-bit PCM): real audio with deterministic bytes.

#include <string>

std::string makeToneWave(double AFrequency, int AMilliseconds);
