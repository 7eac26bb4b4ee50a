#pragma once

#include <QString>

#include <vector>

// What the on-device road is measured against: pocketsphinx driven plainly, and human speech.
namespace RecogniserAlone {

// A LibriVox clip of Debian's pocketsphinx-testdata: its name, what is said in it and its
// samples (16 kHz, -1..1).
struct Clip {
    QString name;
    QString spoken;
    std::vector<float> samples;
};

// The clips, in the package's order; none when the package is not installed.
std::vector<Clip> libriVoxClips();

// Pocketsphinx with its defaults (the model, its language model and full dictionary, nothing else
// set), a fresh decoder that hears `samples` as one utterance, fed in blocks as a microphone
// program feeds it. Its text; empty when the model cannot load.
QString recognise(const std::vector<float>& samples);

}  // namespace RecogniserAlone
