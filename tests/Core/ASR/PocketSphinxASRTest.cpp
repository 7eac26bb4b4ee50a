#include "Core/ASR/PocketSphinxASR.h"
#include "Core/Audio/AudioEngine.h"
#include "Foundation/Logger.h"
#include "support/AwaitTask.h"
#include "support/InstalledManualClock.h"
#include "support/SpeechFixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

// The sentence between short silences, cut to whole chunks as the microphone delivers them.
std::vector<float> padded(const std::vector<float>& speech) {
    std::vector<float> out = SpeechFixture::silence(0.3);
    out.insert(out.end(), speech.begin(), speech.end());
    const std::vector<float> tail = SpeechFixture::silence(0.3);
    out.insert(out.end(), tail.begin(), tail.end());
    out.resize(out.size() / AudioChunker::kChunkSize * AudioChunker::kChunkSize);
    return out;
}

void feedInChunks(ASREngineProtocol& engine, const std::vector<float>& samples) {
    AudioChunker chunker;
    chunker.push(samples.data(), samples.size(), [&](AudioChunk&& chunk) { engine.feedAudioChunk(chunk); });
}

QString logText() {
    Logger::flush();
    QFile file(Logger::shared().logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The batch deadline guards against a decoder that never ends: a case that asks for the whole text
// scales it like every wait, since a busy machine or a sanitizer build decodes the same audio slower.
void scaleBatchDeadline(PocketSphinxASR& engine) {
    const double scale = testTimeScale();
    engine.setBatchDeadline(
        std::chrono::duration_cast<std::chrono::milliseconds>(PocketSphinxASR::kBatchDeadlineBase * scale),
        PocketSphinxASR::kBatchDeadlinePerAudioSecond * scale);
}

ASRError expectError(QCoro::Task<ASRResult> task) {
    try {
        AwaitTask::run(std::move(task));
    } catch (const ASRError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return ASRError(ASRError::Code::noActiveSession);
}

class PocketSphinxASRTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
        ASSERT_TRUE(engine.isAvailable());
        ASSERT_TRUE(engine.waitUntilIdle());
        scaleBatchDeadline(engine);
    }
    PocketSphinxASR engine;
};

}  // namespace

TEST_F(PocketSphinxASRTest, BatchRecognisesSpokenSentences) {
    double total = 0;
    const QStringList sentences = SpeechFixture::sentences();
    for (const QString& sentence : sentences) {
        const ASRResult result = AwaitTask::run(engine.transcribe(padded(SpeechFixture::speak(sentence))));
        const double wer = SpeechFixture::wordErrorRate(sentence, result.text);
        total += wer;
        EXPECT_LT(wer, 0.4) << sentence.toStdString() << " -> " << result.text.toStdString();
        EXPECT_EQ(result.language, "en-US");
        EXPECT_GT(result.confidence, 0.0f);
        EXPECT_LE(result.confidence, 1.0f);
        EXPECT_FALSE(result.serverFormatted);
        EXPECT_GT(result.latencyMs, 0.0);
    }
    EXPECT_LT(total / sentences.size(), 0.2);
}

TEST_F(PocketSphinxASRTest, BatchWithoutSpeechFailsAsNoSpeechDetected) {
    for (const std::vector<float>& samples : {std::vector<float>{}, SpeechFixture::silence(1.0)}) {
        const ASRError error = expectError(engine.transcribe(samples));
        EXPECT_EQ(error.code(), ASRError::Code::transcriptionFailed);
        EXPECT_STREQ(error.what(), "Transcription failed: No speech detected");
    }
}

TEST_F(PocketSphinxASRTest, StreamingPartialsGrowAndTheStopGivesTheSentence) {
    const QString sentence = SpeechFixture::sentences().at(0);
    const std::vector<float> audio = padded(SpeechFixture::speak(sentence));
    std::vector<QString> partials;  // written on the engine's worker, read after the stop
    engine.startStreaming([&](const QString& text) { partials.push_back(text); });
    feedInChunks(engine, audio);
    const ASRResult result = AwaitTask::run(engine.stopStreaming());

    EXPECT_LT(SpeechFixture::wordErrorRate(sentence, result.text), 0.2) << result.text.toStdString();
    ASSERT_GE(partials.size(), 3u);
    const auto words = [](const QString& t) { return t.split(' ', Qt::SkipEmptyParts).size(); };
    EXPECT_LT(words(partials.front()), words(partials.back()));
    EXPECT_GE(words(partials.back()), words(result.text) - 2);
    EXPECT_EQ(result.language, "en-US");
    EXPECT_TRUE(logText().contains("PocketSphinxASR: Streaming started (auto-rotate every 25s)"));
    EXPECT_TRUE(logText().contains("PocketSphinxASR: Streaming stopped — 1 segment(s)"));

    // The same recording in batch is the stream's own result; other audio is decoded afresh.
    const qsizetype mark = logText().size();
    const ASRResult again = AwaitTask::run(engine.transcribe(audio));
    EXPECT_EQ(again.text.toStdString(), result.text.toStdString());
    EXPECT_TRUE(logText().mid(mark).contains("PocketSphinxASR: The live stream heard all 4."));
    EXPECT_FALSE(logText().mid(mark).contains("Batch recognition of"));
    // The words a full decode of the same audio gives on a recogniser of its own.
    PocketSphinxASR second;
    scaleBatchDeadline(second);
    EXPECT_EQ(AwaitTask::run(second.transcribe(audio)).text.toStdString(), result.text.toStdString());
    const QString other = SpeechFixture::sentences().at(3);
    const ASRResult fresh = AwaitTask::run(engine.transcribe(padded(SpeechFixture::speak(other))));
    EXPECT_LT(SpeechFixture::wordErrorRate(other, fresh.text), 0.4) << fresh.text.toStdString();
    EXPECT_TRUE(logText().mid(mark).contains("Batch recognition of"));
}

// A program ending with the key held: the recogniser finishes what it heard at once, to the last
// word; one still far behind what it was fed when its time runs out gives nothing rather than a
// text cut short.
TEST_F(PocketSphinxASRTest, FinishingAtOnceGivesTheWholeTextOrNothing) {
    const QString sentence = SpeechFixture::sentences().at(2);
    const std::vector<float> audio = padded(SpeechFixture::speak(sentence));
    struct Case {
        const char* name;
        int repeats;  // of the sentence fed
        std::chrono::milliseconds budget;
        bool finished;
    };
    const std::vector<Case> cases = {
        {"the decoder has caught up", 1, testDeadline(std::chrono::seconds(2)), true},
        {"the decoder is far behind", 8, std::chrono::milliseconds(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.startStreaming([](const QString&) {});
        for (int i = 0; i < c.repeats; ++i) feedInChunks(engine, audio);
        if (c.finished) engine.waitUntilIdle();  // the speech ended a while ago
        const std::optional<QString> text = engine.finishWithin(c.budget);
        ASSERT_EQ(text.has_value(), c.finished);
        if (text) {
            EXPECT_LT(SpeechFixture::wordErrorRate(sentence, *text), 0.2) << text->toStdString();
            EXPECT_TRUE(text->endsWith(sentence.section(' ', -1))) << text->toStdString();
        }
        engine.waitUntilIdle();       // a finish that came too late still ends the stream
        feedInChunks(engine, audio);  // the stream took no more chunks once it was ended
        EXPECT_EQ(AwaitTask::run(engine.stopStreaming()).text, "");
    }
}

// A recording the last stream heard only part of (the microphone delivered before the stream
// began, or went on after it ended): the stream's result stands for what it heard, and only the
// audio before and after that is decoded.
TEST_F(PocketSphinxASRTest, BatchDecodesOnlyWhatTheLastStreamMissed) {
    const QStringList sentences = SpeechFixture::sentences();
    const std::vector<float> before = padded(SpeechFixture::speak(sentences.at(2), QStringLiteral("rms")));
    const std::vector<float> heard = padded(SpeechFixture::speak(sentences.at(1)));
    const std::vector<float> after = padded(SpeechFixture::speak(sentences.at(3), QStringLiteral("awb")));
    engine.startStreaming([](const QString&) {});
    feedInChunks(engine, heard);
    const QString live = AwaitTask::run(engine.stopStreaming()).text;

    struct Case {
        const char* name;
        std::vector<float> recording;
        QString spoken;
        const char* logged;
    };
    const auto join = [](std::initializer_list<const std::vector<float>*> parts) {
        std::vector<float> out;
        for (const auto* part : parts) out.insert(out.end(), part->begin(), part->end());
        return out;
    };
    const std::vector<float> lead = SpeechFixture::silence(0.64);  // silence before the key, whole chunks
    const std::vector<Case> cases = {
        {"silence before", join({&lead, &heard}), sentences.at(1), "decoded the 0.6s it missed"},
        {"speech before and after", join({&before, &heard, &after}),
         sentences.at(2) + ' ' + sentences.at(1) + ' ' + sentences.at(3), "it missed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype mark = logText().size();
        const ASRResult result = AwaitTask::run(engine.transcribe(c.recording));
        EXPECT_TRUE(result.text.contains(live)) << result.text.toStdString();
        EXPECT_LT(SpeechFixture::wordErrorRate(c.spoken, result.text), 0.2) << result.text.toStdString();
        const QString log = logText().mid(mark);
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_FALSE(log.contains("Batch recognition of")) << log.toStdString();
    }
    // Audio that does not hold the stream's is decoded whole.
    const qsizetype mark = logText().size();
    const ASRResult other = AwaitTask::run(engine.transcribe(join({&before, &after})));
    EXPECT_LT(SpeechFixture::wordErrorRate(sentences.at(2) + ' ' + sentences.at(3), other.text), 0.2)
        << other.text.toStdString();
    EXPECT_TRUE(logText().mid(mark).contains("Batch recognition of"));

    // The audio the stream missed runs out of time: the stream's words stand, and the text is
    // marked partial, as a batch cut short is, never passed off as the whole.
    engine.setBatchDeadline(std::chrono::milliseconds(1), 0);
    const ASRResult cut = AwaitTask::run(engine.transcribe(join({&before, &heard, &after})));
    EXPECT_TRUE(cut.partial);
    EXPECT_TRUE(cut.text.contains(live)) << cut.text.toStdString();
}

// A freshly loaded recogniser starts from the model's default cepstral mean, which is far from
// most microphones' levels: its first utterance must come back about as well as the same clip
// later on, streamed or in batch, at a loud and at a quiet level.
TEST(PocketSphinxASRFirstUtteranceTest, TheFirstUtteranceIsRecognisedAsWellAsLaterOnes) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    const QStringList sentences = SpeechFixture::sentences();
    struct Case {
        QString sentence;
        QString voice;
        float gain;
    };
    const std::vector<Case> cases = {
        {sentences.at(1), QStringLiteral("slt"), 0.1f},
        {sentences.at(0), QStringLiteral("rms"), 1.0f},
        {sentences.at(3), QStringLiteral("slt"), 0.3f},
        {sentences.at(2), QStringLiteral("awb"), 1.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> clip = padded(SpeechFixture::speak(c.sentence, c.voice));
        for (float& s : clip) s *= c.gain;
        for (const bool streamed : {true, false}) {
            SCOPED_TRACE(
                (c.voice + QStringLiteral(" x%1 ").arg(c.gain) + (streamed ? "streamed: " : "batch: ") + c.sentence)
                    .toStdString());
            PocketSphinxASR engine;
            ASSERT_TRUE(engine.waitUntilIdle());
            scaleBatchDeadline(engine);
            const auto recognise = [&] {
                if (!streamed) return AwaitTask::run(engine.transcribe(clip)).text;
                engine.startStreaming([](const QString&) {});
                feedInChunks(engine, clip);
                return AwaitTask::run(engine.stopStreaming()).text;
            };
            const QString first = recognise();
            const QString later = recognise();
            EXPECT_LE(SpeechFixture::wordErrorRate(c.sentence, first),
                      SpeechFixture::wordErrorRate(c.sentence, later) + 0.1)
                << "first: " << first.toStdString() << "\nlater: " << later.toStdString();
        }
    }
}

// A recogniser that has learnt one voice at one level from a few dictations, then hears another
// speaker, a muffled microphone or the same voice far quieter: the first utterance after the change
// comes back about as well as on a recogniser that never heard the first voice, streamed or in batch.
TEST(PocketSphinxASRFirstUtteranceTest, AChangeOfVoiceMicrophoneOrLevelIsHeardAsByAFreshRecogniser) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    const QStringList sentences = SpeechFixture::sentences();
    const auto muffled = [](std::vector<float> clip) {  // a microphone that loses the high frequencies
        float low = 0;
        for (float& s : clip) s = low = low + 0.15f * (s - low);
        for (float& s : clip) s *= 2.5f;
        return clip;
    };
    const auto quieter = [](std::vector<float> clip) {
        for (float& s : clip) s *= 0.1f;
        return clip;
    };
    struct Case {
        const char* change;
        std::vector<float> clip;
        QString sentence;
    };
    const std::vector<Case> cases = {
        {"another speaker", padded(SpeechFixture::speak(sentences.at(2), QStringLiteral("kal"))), sentences.at(2)},
        {"a muffled microphone", muffled(padded(SpeechFixture::speak(sentences.at(1)))), sentences.at(1)},
        {"a level 20 dB lower", quieter(padded(SpeechFixture::speak(sentences.at(3)))), sentences.at(3)},
    };
    const std::vector<float> learnt = padded(SpeechFixture::speak(sentences.at(0)));
    for (const bool streamed : {true, false}) {
        const auto recognise = [&](PocketSphinxASR& engine, const std::vector<float>& clip) {
            if (!streamed) return AwaitTask::run(engine.transcribe(clip)).text;
            engine.startStreaming([](const QString&) {});
            feedInChunks(engine, clip);
            return AwaitTask::run(engine.stopStreaming()).text;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.change) + (streamed ? ", streamed" : ", batch"));
            PocketSphinxASR used;
            PocketSphinxASR fresh;
            ASSERT_TRUE(used.waitUntilIdle());
            ASSERT_TRUE(fresh.waitUntilIdle());
            scaleBatchDeadline(used);
            scaleBatchDeadline(fresh);
            for (int i = 0; i < 3; ++i) recognise(used, learnt);
            const QString afterTheChange = recognise(used, c.clip);
            const QString onAFreshOne = recognise(fresh, c.clip);
            EXPECT_LE(SpeechFixture::wordErrorRate(c.sentence, afterTheChange),
                      SpeechFixture::wordErrorRate(c.sentence, onAFreshOne) + 0.1)
                << "after the change: " << afterTheChange.toStdString()
                << "\non a fresh recogniser: " << onAFreshOne.toStdString();
        }
    }
}

// Loud noise as the first thing a fresh recogniser hears (a stream or a recording of noise alone)
// must not become the level every later frame is normalised by: the dictations after it come back
// as well as on a recogniser that never heard the noise.
TEST(PocketSphinxASRFirstUtteranceTest, NoiseHeardFirstDoesNotSpoilTheNextDictations) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    std::vector<float> noise(std::size_t(3 * 16000));
    uint32_t state = 12345;
    for (float& s : noise) {
        state = state * 1103515245u + 12345u;
        s = (float((state >> 16) & 0x7fff) / 32768.0f - 0.5f);  // white, at half of full scale
    }
    const QStringList sentences = SpeechFixture::sentences();
    const QStringList spoken = {sentences.at(1), sentences.at(0)};
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "batch");
        const auto recognise = [&](PocketSphinxASR& engine, const std::vector<float>& audio) -> QString {
            if (!streamed) {
                try {
                    return AwaitTask::run(engine.transcribe(audio)).text;
                } catch (const ASRError&) {
                    return QString();  // noise alone: no speech
                }
            }
            engine.startStreaming([](const QString&) {});
            feedInChunks(engine, audio);
            return AwaitTask::run(engine.stopStreaming()).text;
        };
        PocketSphinxASR clean;
        PocketSphinxASR noisy;
        ASSERT_TRUE(clean.waitUntilIdle());
        ASSERT_TRUE(noisy.waitUntilIdle());
        scaleBatchDeadline(clean);
        scaleBatchDeadline(noisy);
        recognise(noisy, noise);
        for (const QString& sentence : spoken) {
            const std::vector<float> clip = padded(SpeechFixture::speak(sentence));
            const QString afterNoise = recognise(noisy, clip);
            const QString unspoiled = recognise(clean, clip);
            EXPECT_LE(SpeechFixture::wordErrorRate(sentence, afterNoise),
                      SpeechFixture::wordErrorRate(sentence, unspoiled) + 0.1)
                << "after the noise: " << afterNoise.toStdString() << "\nwithout it: " << unspoiled.toStdString();
        }
    }
}

TEST_F(PocketSphinxASRTest, LongStreamsRotateIntoSegmentsThatJoinInOrder) {
    engine.setRotationInterval(std::chrono::seconds(2));
    const QStringList sentences = SpeechFixture::sentences().mid(0, 3);
    std::vector<float> audio;
    for (const QString& s : sentences) {
        const std::vector<float> part = padded(SpeechFixture::speak(s));
        audio.insert(audio.end(), part.begin(), part.end());
    }
    std::vector<QString> partials;
    engine.startStreaming([&](const QString& text) { partials.push_back(text); });
    feedInChunks(engine, audio);
    const ASRResult result = AwaitTask::run(engine.stopStreaming());

    EXPECT_LT(SpeechFixture::wordErrorRate(sentences.join(" "), result.text), 0.2) << result.text.toStdString();
    const QString log = logText();
    EXPECT_TRUE(log.contains("PocketSphinxASR: Session rotated — captured"));
    EXPECT_FALSE(result.text.contains("  "));
    // After a rotation each partial starts with the text of the closed segments.
    ASSERT_FALSE(partials.empty());
    const QString firstWords = result.text.section(' ', 0, 2);
    EXPECT_TRUE(partials.back().startsWith(firstWords)) << partials.back().toStdString();
}

TEST_F(PocketSphinxASRTest, BatchDuringAnOpenStreamLeavesTheStreamIntact) {
    const QString first = SpeechFixture::sentences().at(1);
    const QString second = SpeechFixture::sentences().at(2);
    engine.startStreaming([](const QString&) {});
    const std::vector<float> firstAudio = padded(SpeechFixture::speak(first));
    feedInChunks(engine, std::vector<float>(firstAudio.begin(), firstAudio.begin() + firstAudio.size() / 2));
    const ASRResult batch = AwaitTask::run(engine.transcribe(padded(SpeechFixture::speak(second))));
    feedInChunks(engine, std::vector<float>(firstAudio.begin() + firstAudio.size() / 2, firstAudio.end()));
    const ASRResult streamed = AwaitTask::run(engine.stopStreaming());
    EXPECT_LT(SpeechFixture::wordErrorRate(second, batch.text), 0.4) << batch.text.toStdString();
    EXPECT_LT(SpeechFixture::wordErrorRate(first, streamed.text), 0.4) << streamed.text.toStdString();
}

// Minutes of speech come back whole, in order; a deadline too short for the audio gives the text
// it reached, marked partial, never a short text passed off as the whole.
TEST_F(PocketSphinxASRTest, MinutesOfSpeechAreDecodedWholeOrMarkedPartial) {
    QString transcript;
    const std::vector<float> audio = SpeechFixture::longSpeech(180, &transcript);
    ASSERT_FALSE(audio.empty());
    // The fixture's engine has the suite's time for the whole text.
    QElapsedTimer decoding;
    decoding.start();
    const ASRResult whole = AwaitTask::run(engine.transcribe(audio), testDeadline(std::chrono::seconds(240)));
    const auto wholeTook = std::chrono::milliseconds(decoding.elapsed());
    EXPECT_FALSE(whole.partial);
    EXPECT_LT(SpeechFixture::wordErrorRate(transcript, whole.text), 0.25) << whole.text.toStdString();
    const QString lastSentence = transcript.section(' ', -10);
    EXPECT_LT(SpeechFixture::wordErrorRate(lastSentence, whole.text.section(' ', -10)), 0.5)
        << "the end of the recording: " << whole.text.right(200).toStdString();

    // A quarter of the time this machine took for the whole: a fixed time would reach no word at
    // all on a slow one (a sanitizer build beside other work).
    const auto quarter = std::max(std::chrono::milliseconds(500), wholeTook / 4);
    engine.setBatchDeadline(quarter, 0);
    const ASRResult cut = AwaitTask::run(engine.transcribe(audio));
    EXPECT_TRUE(cut.partial);
    const int words = int(cut.text.split(' ', Qt::SkipEmptyParts).size());
    EXPECT_GT(words, 0);
    EXPECT_LT(words, int(transcript.split(' ').size()) * 9 / 10) << cut.text.toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("PocketSphinxASR: Batch recognition hit its %1s deadline after")
                                       .arg(QString::number(quarter.count() / 1000.0, 'f', 1))))
        << logText().toStdString();
}

TEST(PocketSphinxASRAvailabilityTest, ALocaleWithoutAModelIsUnavailable) {
    PocketSphinxASR german{QLocale(QLocale::German, QLocale::Germany)};
    EXPECT_FALSE(german.isAvailable());
    EXPECT_EQ(german.localeIdentifier(), "de-DE");
    try {
        german.startStreaming([](const QString&) {});
        FAIL() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.code(), ASRError::Code::recognizerUnavailable);
        EXPECT_STREQ(error.what(), "Speech recognizer unavailable");
    }
    EXPECT_EQ(expectError(german.transcribe(std::vector<float>(16000, 0.1f))).code(),
              ASRError::Code::recognizerUnavailable);
    // Chunks and a stop without a stream are harmless.
    german.feedAudioChunk(std::vector<float>(640, 0.0f));
    EXPECT_EQ(AwaitTask::run(german.stopStreaming()).text, "");

    PocketSphinxASR missingModel{QLocale(QLocale::English, QLocale::UnitedStates), "/nonexistent"};
    EXPECT_FALSE(missingModel.isAvailable());
}

TEST_F(PocketSphinxASRTest, StopWithoutAStreamGivesAnEmptyText) {
    const ASRResult result = AwaitTask::run(engine.stopStreaming());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.language, "en-US");
}

// Hint words bias the streaming decoder; words without a pronunciation are dropped.
TEST_F(PocketSphinxASRTest, VocabularyHintsBiasTheStreamAndUnknownWordsAreDropped) {
    const QString sentence = QStringLiteral("the quick brown fox jumps over the lazy dog");
    const std::vector<float> audio = padded(SpeechFixture::speak(sentence));
    const auto stream = [&] {
        engine.startStreaming([](const QString&) {});
        feedInChunks(engine, audio);
        return AwaitTask::run(engine.stopStreaming()).text;
    };
    const QString plain = stream();
    engine.setVocabularyHints({QStringLiteral("Jumps"), QStringLiteral("Kubernetesx"), QStringLiteral("lazy dog")});
    const QString hinted = stream();
    EXPECT_FALSE(plain.split(' ').contains("jumps")) << plain.toStdString();
    EXPECT_TRUE(hinted.split(' ').contains("jumps")) << hinted.toStdString();
    EXPECT_TRUE(logText().contains("PocketSphinxASR: Vocabulary hints: 3 word(s) in the decoder's vocabulary"));
}

// An engine that loads its decoder when first needed and lets it go when unused: nothing is held
// before the first stream, the chunks fed while the model loads are all heard (the first word is
// kept), a release check that a newer use has overtaken does nothing, and the next stream after a
// release loads the decoder again.
TEST(PocketSphinxASROnDemandTest, LoadsOnFirstUseAndReleasesWhenUnused) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    InstalledManualClock clock;  // the release checks wait on it
    PocketSphinxASR engine{QLocale(QLocale::English, QLocale::UnitedStates),
                           PocketSphinxASR::OnDemand{std::chrono::seconds(30)}};
    ASSERT_TRUE(engine.isAvailable());
    scaleBatchDeadline(engine);
    EXPECT_EQ(engine.loadedDecoders(), 0);
    EXPECT_FALSE(engine.waitUntilIdle());

    const QString sentence = SpeechFixture::sentences().at(0);
    const std::vector<float> speech = SpeechFixture::speak(sentence);
    const auto stream = [&](const std::vector<float>& audio) {
        engine.startStreaming([](const QString&) {});
        feedInChunks(engine, audio);  // queued at once, while the decoder is still loading
        return AwaitTask::run(engine.stopStreaming()).text;
    };
    // Speech from the very first chunk: nothing before the first word.
    std::vector<float> fromThePress = speech;
    const std::vector<float> tail = SpeechFixture::silence(0.3);
    fromThePress.insert(fromThePress.end(), tail.begin(), tail.end());
    const QString first = stream(fromThePress);
    EXPECT_LT(SpeechFixture::wordErrorRate(sentence, first), 0.2) << first.toStdString();
    EXPECT_TRUE(first.startsWith(sentence.section(' ', 0, 0).toLower())) << first.toStdString();
    EXPECT_EQ(engine.loadedDecoders(), 1);
    ASSERT_EQ(clock.pending(), 1);

    // A check scheduled before a newer use does nothing; the newer use's own check releases, 30 s
    // after that use.
    clock.advance(std::chrono::seconds(10));
    const QString other = SpeechFixture::sentences().at(3);
    const ASRResult batch = AwaitTask::run(engine.transcribe(padded(SpeechFixture::speak(other))));
    EXPECT_LT(SpeechFixture::wordErrorRate(other, batch.text), 0.4) << batch.text.toStdString();
    clock.advance(std::chrono::seconds(29));  // the stream's check came due 10 s ago
    EXPECT_EQ(engine.loadedDecoders(), 1);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(engine.loadedDecoders(), 0);
    EXPECT_TRUE(logText().contains("PocketSphinxASR: Decoder released after 30s unused"));

    // The next press loads it again.
    engine.startStreaming([](const QString&) {});
    feedInChunks(engine, padded(speech));
    const QString reloaded = AwaitTask::run(engine.stopStreaming()).text;
    EXPECT_LT(SpeechFixture::wordErrorRate(sentence, reloaded), 0.2) << reloaded.toStdString();
}

// The program's recogniser: prepared before the first press and kept however long it sits idle;
// the cepstral mean it learnt outlasts it in a file of the user's own. The next run starts from
// that mean (its first dictation is not decoded twice), a run whose first voice is another is not
// hurt by it, and a file that holds no mean is ignored.
TEST(PocketSphinxASROnDemandTest, PreparedKeptAndItsMeanServesTheNextRun) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    InstalledManualClock clock;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString meanFile = dir.filePath("Vantrose/recogniser-mean.txt");
    const QStringList sentences = SpeechFixture::sentences();
    const std::vector<float> user = padded(SpeechFixture::speak(sentences.at(0)));
    const auto stream = [](PocketSphinxASR& engine, const std::vector<float>& audio) {
        engine.startStreaming([](const QString&) {});
        feedInChunks(engine, audio);
        return AwaitTask::run(engine.stopStreaming()).text;
    };
    const auto run = [&] {
        auto engine = std::make_unique<PocketSphinxASR>(QLocale(QLocale::English, QLocale::UnitedStates),
                                                        PocketSphinxASR::OnDemand{std::nullopt});
        engine->keepMeanIn(meanFile);
        engine->prepare();
        return engine;
    };
    {
        const std::unique_ptr<PocketSphinxASR> first = run();
        EXPECT_TRUE(first->waitUntilIdle());  // loaded before any stream
        stream(*first, user);
        stream(*first, user);
        clock.advance(std::chrono::hours(2));
        EXPECT_EQ(first->loadedDecoders(), 1);
    }
    ASSERT_TRUE(QFile::exists(meanFile));
    EXPECT_EQ(QFileInfo(meanFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    struct Case {
        const char* name;
        std::vector<float> clip;
        QString sentence;
        bool fromTheFile;
        bool decodedOnce;  // its first seconds are not decoded a second time
    };
    const std::vector<Case> cases = {
        {"the same voice", padded(SpeechFixture::speak(sentences.at(1))), sentences.at(1), true, true},
        {"another voice", padded(SpeechFixture::speak(sentences.at(2), QStringLiteral("kal"))), sentences.at(2), true,
         false},
        {"a file without a mean", padded(SpeechFixture::speak(sentences.at(1))), sentences.at(1), false, false},
    };
    const QByteArray kept = [&] {
        QFile file(meanFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(meanFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.fromTheFile ? kept : QByteArray("vantrose-cepstral-mean 1\nnot a mean\n"));
        file.close();
        const qsizetype mark = logText().size();
        const QString heard = stream(*run(), c.clip);
        const QString log = logText().mid(mark);
        PocketSphinxASR fresh;
        const QString onAFreshOne = stream(fresh, c.clip);
        EXPECT_LE(SpeechFixture::wordErrorRate(c.sentence, heard),
                  SpeechFixture::wordErrorRate(c.sentence, onAFreshOne) + 0.1)
            << "next run: " << heard.toStdString() << "\nfresh: " << onAFreshOne.toStdString();
        EXPECT_EQ(log.contains("PocketSphinxASR: Starting from the cepstral mean kept from an earlier run"),
                  c.fromTheFile);
        EXPECT_EQ(!log.contains("decoded again"), c.decodedOnce) << log.toStdString();
    }
}

// The decoder's dictionary holds only the language model's words, made once into the cache folder
// and reused; a cache folder that cannot be written leaves the full dictionary, and recognition
// works either way.
TEST(PocketSphinxASRDictionaryTest, TheLanguageModelsWordsAreCachedOrTheFullDictionaryServes) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString sentence = SpeechFixture::sentences().at(2);
    const std::vector<float> audio = padded(SpeechFixture::speak(sentence));

    struct Case {
        const char* name;
        QString cacheHome;
        bool cached;
    };
    for (const Case& c : {Case{"writable cache", dir.filePath("cache"), true},
                          Case{"cache folder blocked by a file", blocker.fileName(), false}}) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_CACHE_HOME", c.cacheHome.toLocal8Bit());
        QDateTime firstWrite;
        for (int round = 0; round < 2; ++round) {
            PocketSphinxASR engine;
            ASSERT_TRUE(engine.waitUntilIdle());
            scaleBatchDeadline(engine);
            const ASRResult result = AwaitTask::run(engine.transcribe(audio));
            EXPECT_LT(SpeechFixture::wordErrorRate(sentence, result.text), 0.4) << result.text.toStdString();
            const QFileInfoList made = QDir(c.cacheHome + "/Vantrose").entryInfoList({"lm-words-*.dict"}, QDir::Files);
            if (!c.cached) {
                EXPECT_TRUE(made.isEmpty());
                continue;
            }
            ASSERT_EQ(made.size(), 1);
            const QFileInfo full(QStringLiteral(POCKETSPHINX_MODEL_DIR "/cmudict-en-us.dict"));
            EXPECT_GT(made.front().size(), 0);
            EXPECT_LT(made.front().size(), full.size() * 3 / 4);  // the words the model cannot say are gone
            if (round == 0)
                firstWrite = made.front().lastModified();
            else
                EXPECT_EQ(made.front().lastModified(), firstWrite);  // made once, then reused
        }
    }
    qputenv("XDG_CACHE_HOME", savedCache);
}
