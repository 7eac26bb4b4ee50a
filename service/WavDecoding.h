#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// 16 kHz mono 16-bit PCM from a WAV file; the reason on failure.
struct DecodedWav {
    std::vector<float> samples;
    QString problem;
    bool tooLong = false;
};

// At most `maxSamples` samples: a longer recording is refused (`tooLong`), not cut.
DecodedWav decodeWav(const QByteArray& wav, qint64 maxSamples);
