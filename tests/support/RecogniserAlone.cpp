#include "support/RecogniserAlone.h"

#include <QFile>
#include <QRegularExpression>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

const QString kLibriVox = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");

// A 16-bit mono WAVE file's samples; empty when it is not one.
std::vector<float> readWave(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return {};
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        quint32 size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (bytes.mid(at, 4) == "data") {
            std::vector<float> samples;
            const qsizetype end = std::min<qsizetype>(bytes.size(), at + 8 + qsizetype(size));
            for (qsizetype i = at + 8; i + 1 < end; i += 2) {
                qint16 s = 0;
                std::memcpy(&s, bytes.constData() + i, 2);
                samples.push_back(float(s) / 32768.0f);
            }
            return samples;
        }
        at += 8 + qsizetype(size) + (size & 1);
    }
    return {};
}

}  // namespace

namespace RecogniserAlone {

std::vector<Clip> libriVoxClips() {
    // "<s> words </s> (name)" a line.
    QFile transcription(kLibriVox + QStringLiteral("/transcription"));
    if (!transcription.open(QIODevice::ReadOnly)) return {};
    static const QRegularExpression line(QStringLiteral("^<s> (.*) </s> \\((\\S+)\\)$"));
    std::vector<Clip> clips;
    for (const QByteArray& raw : transcription.readAll().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw).trimmed());
        if (!m.hasMatch()) continue;
        std::vector<float> samples = readWave(kLibriVox + QLatin1Char('/') + m.captured(2) + QStringLiteral(".wav"));
        if (samples.empty()) return {};
        clips.push_back({m.captured(2), m.captured(1), std::move(samples)});
    }
    return clips;
}

QString recognise(const std::vector<float>& samples) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    const QByteArray dir = QByteArrayLiteral(POCKETSPHINX_MODEL_DIR);
    const QByteArray hmm = dir + "/en-us", lm = dir + "/en-us.lm.bin", dict = dir + "/cmudict-en-us.dict";
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), nullptr);
    ps_decoder_t* ps = config ? ps_init(config) : nullptr;
    if (config) cmd_ln_free_r(config);
    if (!ps) return {};
    std::vector<int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    ps_start_utt(ps);
    for (std::size_t at = 0; at < pcm.size(); at += 2048)
        ps_process_raw(ps, pcm.data() + at, std::min<std::size_t>(2048, pcm.size() - at), FALSE, FALSE);
    ps_end_utt(ps);
    int32 score = 0;
    const char* hyp = ps_get_hyp(ps, &score);
    QString text = hyp ? QString::fromUtf8(hyp) : QString();
    ps_free(ps);
    return text;
}

}  // namespace RecogniserAlone
