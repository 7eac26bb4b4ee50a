// Word error of the program's on-device road against the recogniser alone, on the same clips,
// in one run, with changes of voice on the way:
//   synthetic sentences (flite, one voice), then human speech (the LibriVox clips of Debian's
//   pocketsphinx-testdata), then synthetic sentences again in another voice at a third of the level.
// The program: the pipeline on the real on-device recogniser, each clip one dictation played at the
//   microphone's pace while the key is held, the pasted text scored (the recogniser keeps what it
//   learnt of the voices before, as the program does).
// The recogniser alone: pocketsphinx with its defaults (model, language model, full dictionary,
//   nothing else set), a fresh decoder for each clip, fed the same audio in one utterance.
// Counters (rates over all words of a group): wer / wer_alone over every clip, human_wer /
// human_wer_alone over the human clips, synthetic_wer / synthetic_wer_alone over the others,
// wer_over_alone = wer - wer_alone (goal: no worse, so at most 0).
// Run: bench_on_device_voices (needs flite, sox and pocketsphinx-testdata; about two minutes).
#include "support/FakeTextInserter.h"
#include "support/Pipeline/PipelineFakes.h"
#include "support/RealRecognizerPipeline.h"
#include "support/RecogniserAlone.h"
#include "support/SpeechFixture.h"

#include <benchmark/benchmark.h>

namespace {

struct Clip {
    QString name;
    QString spoken;
    std::vector<float> audio;
    bool human = false;
};

// Whole chunks, with the short silences of a key pressed before and let go after the speech.
std::vector<float> asDictated(const std::vector<float>& speech, float gain = 1.0f) {
    std::vector<float> out = SpeechFixture::silence(0.3);
    for (const float s : speech) out.push_back(s * gain);
    out.resize(out.size() + 4800, 0.0f);
    out.resize(out.size() / 640 * 640);
    return out;
}

// The human clips, as dictated.
std::vector<Clip> libriVoxClips() {
    std::vector<Clip> clips;
    for (const RecogniserAlone::Clip& clip : RecogniserAlone::libriVoxClips())
        clips.push_back({clip.name, clip.spoken, asDictated(clip.samples), true});
    return clips;
}

std::vector<Clip> syntheticClips(const QStringList& sentences, const QString& voice, float gain) {
    std::vector<Clip> clips;
    for (const QString& sentence : sentences) {
        const std::vector<float> speech = SpeechFixture::speak(sentence, voice);
        if (speech.empty()) return {};
        clips.push_back({voice, sentence, asDictated(speech, gain), false});
    }
    return clips;
}

int words(const QString& text) { return int(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()); }

struct Tally {
    double errors = 0;
    double words = 0;
    void add(const QString& spoken, const QString& heard) {
        errors += SpeechFixture::wordErrorRate(spoken, heard) * ::words(spoken);
        words += ::words(spoken);
    }
    double rate() const { return words > 0 ? errors / words : 0; }
};

void BM_OnDeviceRoadAgainstRecogniserAlone(benchmark::State& state) {
    if (!SpeechFixture::toolsAvailable()) return state.SkipWithError("flite and sox are needed");
    const std::vector<Clip> human = libriVoxClips();
    if (human.empty()) return state.SkipWithError("pocketsphinx-testdata is needed");
    const QStringList before = {
        QStringLiteral("please send the report to the team before the meeting tomorrow"),
        QStringLiteral("the weather today is cold and windy with some rain in the evening"),
        QStringLiteral("i would like to book a table for two people at seven"),
        QStringLiteral("we need to buy milk bread and eggs from the store"),
        QStringLiteral("can you call me back when you get home tonight"),
        QStringLiteral("the train leaves the station at half past nine"),
    };
    const QStringList after = {
        QStringLiteral("let us meet for lunch on friday at noon"),
        QStringLiteral("remember to water the plants while i am away"),
        QStringLiteral("the new office is on the third floor of the building"),
        QStringLiteral("thank you for your help with the project last week"),
    };
    std::vector<Clip> clips = syntheticClips(before, QStringLiteral("slt"), 1.0f);
    clips.insert(clips.end(), human.begin(), human.end());
    const std::vector<Clip> later = syntheticClips(after, QStringLiteral("awb"), 0.3f);
    clips.insert(clips.end(), later.begin(), later.end());

    Tally program, alone, humanProgram, humanAlone, syntheticProgram, syntheticAlone;
    for (auto _ : state) {
        RealRecognizerPipeline road(std::make_unique<FakeStreamingLink>());  // no server: the on-device road
        for (const Clip& clip : clips) {
            if (road.dictate(clip.audio) < 0) return state.SkipWithError("a dictation pasted nothing");
            const QString pasted = road.lastPaste();
            const QString reference = RecogniserAlone::recognise(clip.audio);
            program.add(clip.spoken, pasted);
            alone.add(clip.spoken, reference);
            (clip.human ? humanProgram : syntheticProgram).add(clip.spoken, pasted);
            (clip.human ? humanAlone : syntheticAlone).add(clip.spoken, reference);
            fprintf(stderr, "%s\n  program: %s\n  alone:   %s\n", qPrintable(clip.spoken), qPrintable(pasted),
                    qPrintable(reference));
        }
    }
    state.counters["wer"] = program.rate();
    state.counters["wer_alone"] = alone.rate();
    state.counters["wer_over_alone"] = program.rate() - alone.rate();
    state.counters["human_wer"] = humanProgram.rate();
    state.counters["human_wer_alone"] = humanAlone.rate();
    state.counters["synthetic_wer"] = syntheticProgram.rate();
    state.counters["synthetic_wer_alone"] = syntheticAlone.rate();
}
BENCHMARK(BM_OnDeviceRoadAgainstRecogniserAlone)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
