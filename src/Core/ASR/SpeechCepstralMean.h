#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ps_decoder_s;

// A decoder's live cepstral mean (the level of the microphone and the room, which every frame is
// normalised by), taken from the frames of recognised words only.
//
// The library's own live mean averages every frame its voice-activity filter lets through, and
// that filter passes loud noise and the start of anything a fresh front end hears: one stream of
// noise set a mean that spoilt the dictations after it. Here the decoder is fed in chunk-sized
// pieces and the cepstra each piece added to the library's sums are taken out of it, so the
// library never moves the mean by itself; at the end of an utterance the pieces that fall inside
// a recognised word (not silence, not a filler such as [NOISE]) move the mean, as a running
// average over the last few seconds of speech. An utterance without words leaves it where it was.
class SpeechCepstralMean {
public:
    explicit SpeechCepstralMean(ps_decoder_s* ps);

    // Begins an utterance on the decoder (false when the decoder refused).
    bool startUtterance();
    // Feeds 16 kHz samples to the open utterance.
    void process(const int16_t* samples, std::size_t count);
    // Ends the utterance; its words' frames move the mean.
    void endUtterance();
    // Frames of the open utterance that lie in the words recognised so far.
    int speechFramesSoFar() const;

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

private:
    struct Piece {
        int firstFrame = 0;  // the decoder's frames, from the utterance's start
        int endFrame = 0;
        int frames = 0;  // cepstra the piece added (the front end drops non-speech frames)
    };
    void collect();
    std::vector<std::pair<int, int>> wordFrames() const;
    double speechIn(const std::vector<std::pair<int, int>>& words, std::vector<double>* sum) const;
    void setLibraryMean(const std::vector<float>& mean);

    ps_decoder_s* m_ps;
    std::size_t m_length = 0;  // values per cepstral vector
    int m_window = 0;          // frames the search lags behind the cepstra
    std::vector<Piece> m_pieces;
    std::vector<float> m_pieceSums;  // m_length values per piece
    int m_lastFrame = 0;
    // The running average: sum and weight of the speech frames heard.
    std::vector<double> m_speechSum;
    double m_speechFrames = 0;
};
