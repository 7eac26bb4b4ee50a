#include "WavDecoding.h"

#include <algorithm>

DecodedWav decodeWav(const QByteArray& wav, qint64 maxSamples) {
    DecodedWav out;
    auto u32 = [&wav](qsizetype at) {
        return static_cast<quint32>(static_cast<quint8>(wav[at])) |
               static_cast<quint32>(static_cast<quint8>(wav[at + 1])) << 8 |
               static_cast<quint32>(static_cast<quint8>(wav[at + 2])) << 16 |
               static_cast<quint32>(static_cast<quint8>(wav[at + 3])) << 24;
    };
    auto u16 = [&wav](qsizetype at) {
        return static_cast<quint16>(static_cast<quint8>(wav[at]) | static_cast<quint8>(wav[at + 1]) << 8);
    };
    if (wav.size() < 12 || wav.left(4) != "RIFF" || wav.mid(8, 4) != "WAVE") {
        out.problem = QStringLiteral("audio is not a RIFF/WAVE file");
        return out;
    }
    bool formatOk = false;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const qsizetype size = u32(at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > wav.size()) break;
            formatOk = u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == 16000 && u16(body + 14) == 16;
            if (!formatOk) {
                out.problem = QStringLiteral("audio must be 16 kHz mono 16-bit PCM");
                return out;
            }
        } else if (id == "data") {
            if (!formatOk) break;
            const qsizetype available = std::min<qsizetype>(size, wav.size() - body) / 2;
            if (available > maxSamples) {
                out.tooLong = true;
                out.problem = QStringLiteral("audio is longer than ten minutes");
                return out;
            }
            out.samples.resize(static_cast<size_t>(available));
            for (qsizetype i = 0; i < available; ++i)
                out.samples[static_cast<size_t>(i)] = static_cast<qint16>(u16(body + 2 * i)) / 32768.0f;
            return out;
        }
        if (size < 0 || size > wav.size()) break;
        at = body + size + (size & 1);
    }
    out.problem = QStringLiteral("audio is not a 16 kHz mono 16-bit PCM WAV file");
    return out;
}
