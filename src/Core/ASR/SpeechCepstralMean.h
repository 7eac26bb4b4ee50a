#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ps_decoder_s;

// A decoder's live cepstral mean (the level of the microphone and the room, which every frame is
// normalised by), taken from recognised speech only.
//
// The library's own live mean averages every frame its voice-activity filter lets through, and
// that filter passes loud noise and the start of anything a fresh front end hears: one stream of
// noise set a mean that spoilt the dictations after it. Here the decoder is fed in chunk-sized
// pieces and the cepstra each piece added to the library's sums are taken out of it, so the
// library never moves the mean by itself; at the end of an utterance the pieces from the start of
// its first recognised word (not silence, not a filler such as [NOISE]) to the end of its last
// move the mean, as a running average over the last few seconds of speech. The pauses and breaths
// between the words count, as they did in the whole utterances the model was trained on (the words
// alone made a mean that lost a sixth more of human speech); what comes before the first word or
// after the last does not. An utterance without words leaves it where it was.
//
// That average is the last voice's: another speaker, microphone or level needs a mean of its own
// from its first words, or its whole first utterance is decoded against the old one. The decoder's
// owner compares the words heard so far with the mean (changedFrom) and, on a change, starts the
// average again from them (restartFrom) and decodes that audio again.
class SpeechCepstralMean {
public:
    explicit SpeechCepstralMean(ps_decoder_s* ps);

    // Begins an utterance on the decoder (false when the decoder refused).
    bool startUtterance();
    // Feeds 16 kHz samples to the open utterance.
    void process(const int16_t* samples, std::size_t count);
    // Ends the utterance; its speech moves the mean.
    void endUtterance();
    // Frames of the open utterance that lie in its speech recognised so far.
    int speechFramesSoFar() const;
    // The mean of those frames (empty without any).
    std::vector<float> speechMeanSoFar() const;
    // Whether `heard` (a mean of words just heard) is another voice's, microphone's or level's
    // than this mean's: further from it than one speaker's utterances are from each other. An
    // unsettled mean is never the speech's.
    bool changedFrom(const std::vector<float>& heard) const;
    // Forgets the speech heard before and starts the average from `heard`, weighed lightly, so
    // the words of the next utterance that ends make the mean.
    void restartFrom(const std::vector<float>& heard);
    // How far `heard` lies from this mean (Euclidean, in cepstral units).
    double distanceFrom(const std::vector<float>& heard) const;

    // Starts from a mean taken elsewhere (a released decoder's, the streaming decoder's), weighed
    // as a few seconds of speech already heard.
    void seed(const std::vector<float>& mean);
    std::vector<float> mean() const;
    // False while the mean is still the model's default, which is far from most microphones'
    // levels (the first utterance heard with it loses words): true once it was taken from speech
    // or seeded. Noise and silence leave it unsettled.
    bool settled() const { return m_speechFrames > 0; }

    // Fewer frames of words than this (a fifth of a second) leave the mean as it is.
    static constexpr int kMinSpeechFrames = 20;
    // The distance past which words come from another voice, microphone or level. Measured on
    // flite's voices and LibriVox speech, the first second and a half of an utterance: one
    // synthetic speaker's lie within about 12 of that speaker's mean, the human speaker's up to
    // about 25 (breaths, the room), another voice 21 or more away and the same voice 20 dB quieter
    // 22. A change missed costs up to half again as many words (the human speech under a synthetic
    // voice's mean: 40 % against 26 %); one seen where there was none only costs decoding those
    // seconds again, from the speaker's own first words, which make as good a mean.
    static constexpr double kChangeDistance = 15.0;

private:
    struct Piece {
        int firstFrame = 0;  // the decoder's frames, counted as its segments' are
        int endFrame = 0;
        int frames = 0;  // cepstra the piece added (the front end drops non-speech frames)
    };
    static constexpr uint64_t kSamplesPerFrame = 160;  // 100 frames a second at 16 kHz
    static int frameAt(uint64_t sample);
    void collect(int firstFrame, int endFrame);
    std::vector<std::pair<int, int>> wordFrames() const;
    double speechIn(const std::vector<std::pair<int, int>>& words, std::vector<double>* sum) const;
    void setLibraryMean(const std::vector<float>& mean);

    ps_decoder_s* m_ps;
    std::size_t m_length = 0;     // values per cepstral vector
    uint64_t m_samplesHeard = 0;  // by the decoder, over all its utterances
    std::vector<Piece> m_pieces;
    std::vector<float> m_pieceSums;  // m_length values per piece
    // The running average: sum and weight of the speech frames heard.
    std::vector<double> m_speechSum;
    double m_speechFrames = 0;
};
