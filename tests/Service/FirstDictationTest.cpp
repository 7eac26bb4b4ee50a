// The first dictation a freshly started local service hears is recognised about as well as the
// same clip afterwards: its recogniser is new, and starts from the model's default cepstral mean.
#include "Auth/AuthManager.h"
#include "Core/Cloud/NetworkSession.h"
#include "Core/Cloud/StreamingTransport.h"
#include "Foundation/UserDefaults.h"
#include "support/SignedInService.h"
#include "support/SpeechFixture.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

TEST(ServiceFirstDictationTest, TheFirstDictationIsRecognisedAsWellAsTheSameClipLater) {
    if (!SpeechFixture::toolsAvailable()) GTEST_SKIP() << "flite and sox are needed";
    const QStringList sentences = SpeechFixture::sentences();
    struct Case {
        QString sentence;
        QString voice;
        float gain;  // the microphone's level
    };
    const std::vector<Case> cases = {
        {sentences.at(1), QStringLiteral("slt"), 0.1f},
        {sentences.at(0), QStringLiteral("rms"), 1.0f},
        {sentences.at(2), QStringLiteral("awb"), 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.voice + QStringLiteral(" x%1: ").arg(c.gain) + c.sentence).toStdString());
        for (const QString& key : {AuthManager::accessTokenKey, AuthManager::refreshTokenKey, AuthManager::userDataKey})
            UserDefaults::shared().remove(key);
        SignedInService fresh;
        ASSERT_TRUE(fresh.start());
        std::vector<float> clip = SpeechFixture::silence(0.3);
        const std::vector<float> speech = SpeechFixture::speak(c.sentence, c.voice);
        clip.insert(clip.end(), speech.begin(), speech.end());
        clip.resize(clip.size() + 16000 / 2);
        for (float& s : clip) s *= c.gain;

        StreamingTransport transport(fresh.service->baseUrl(), StreamingTransport::Tuning{},
                                     {[] { return QStringLiteral("dev-1"); },
                                      [token = fresh.accessToken]() -> std::optional<QString> { return token; },
                                      {}});
        QStringList results;
        transport.onFinalResult = [&](const QString& raw, const QString&, const QJsonObject&) { results << raw; };
        transport.connect();
        ASSERT_TRUE(
            waitUntil([&] { return transport.state() == StreamingTransport::State::connected; }, testDeadline(30s)));
        const auto dictate = [&]() -> QString {
            const qsizetype before = results.size();
            transport.beginNewSession();
            for (std::size_t at = 0, n = 0; at < clip.size(); at += 640, ++n) {
                transport.sendAudioChunk(
                    std::vector<float>(clip.begin() + long(at), clip.begin() + long(std::min(clip.size(), at + 640))));
                if (n % 25 == 24) waitUntil([] { return false; }, 100ms);  // at about a microphone's pace
            }
            transport.commit(QJsonObject{}, QStringLiteral("en"));
            if (!waitUntil([&] { return results.size() > before; }, testDeadline(60s)))
                return QStringLiteral("<no result>");
            return results.last();
        };
        const QString first = dictate();
        const QString later = dictate();
        EXPECT_LE(SpeechFixture::wordErrorRate(c.sentence, first),
                  SpeechFixture::wordErrorRate(c.sentence, later) + 0.1)
            << "first: " << first.toStdString() << "\nlater: " << later.toStdString();
        EXPECT_LT(SpeechFixture::wordErrorRate(c.sentence, later), 0.4) << later.toStdString();
        transport.disconnect();
        EXPECT_TRUE(waitUntil([] { return NetworkSession::requestsInFlight() == 0; }));
    }
}
