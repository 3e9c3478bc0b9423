/*
 * Builds a whole WAV file in memory: a header whose sizes are worked out beforehand, then the
 * samples, with each number written by the same little-endian helper.
 */
#include "toneWave.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

constexpr std::uint32_t sampleRate = 8000;

void appendLittleEndian(std::string &AOut, std::uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i)
        AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

} // namespace

std::string makeToneWave(double AFrequency, int AMilliseconds) {
    // A negative length counts as 0 and gives a header with no samples; 100 ms gives 8000 * 100 /
    // 1000 = 800 samples, or 1600 data bytes.
    const std::uint32_t samples =
        sampleRate * static_cast<std::uint32_t>(AMilliseconds > 0 ? AMilliseconds : 0) / 1000;
    const std::uint32_t dataBytes = samples * 2;
    std::string wave;
    wave.reserve(44 + dataBytes);
    wave += "RIFF";
    // The RIFF size leaves out the 8 bytes up to and including itself: 44 - 8 = 36, plus the data.
    appendLittleEndian(wave, 36 + dataBytes, 4);
    wave += "WAVEfmt ";
    appendLittleEndian(wave, 16, 4); // format chunk size
    appendLittleEndian(wave, 1, 2);  // PCM
    appendLittleEndian(wave, 1, 2);  // mono
    appendLittleEndian(wave, sampleRate, 4);
    appendLittleEndian(wave, sampleRate * 2, 4); // bytes per second
    appendLittleEndian(wave, 2, 2);              // bytes per frame
    appendLittleEndian(wave, 16, 2);             // bits per sample
    wave += "data";
    appendLittleEndian(wave, dataBytes, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // Whole samples from a fixed formula: the same bytes on every run.
        const double value = 12000.0 * std::sin(2.0 * std::numbers::pi * AFrequency * i / sampleRate);
        // The peak of 12000 fits 16 bits; -2 becomes 0xFFFE, written as FE FF.
        appendLittleEndian(wave, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))),
                           2);
    }
    return wave;
}
