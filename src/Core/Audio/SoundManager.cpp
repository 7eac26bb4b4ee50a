#include "Core/Audio/SoundManager.h"

#include "Core/Audio/AbstractAudioServer.h"
#include "Foundation/AppPaths.h"
#include "Foundation/MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

std::mutex g_dirMutex;
QString g_soundsDir;

struct Pcm {
    QByteArray samples;  // signed 16-bit little-endian
    int sampleRate = 0;
    int channels = 0;
};

quint32 le32(const char* p) {
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16 |
           quint32(quint8(p[3])) << 24;
}
quint16 le16(const char* p) { return quint16(quint8(p[0]) | quint8(p[1]) << 8); }

// The samples of a 16-bit PCM WAV file; nothing for any other file.
std::optional<Pcm> readWav(const QString& path) {
    QFile file(path);
    // Ours are short; a file far larger is not one of them.
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64(16) * 1024 * 1024) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return std::nullopt;
    Pcm pcm;
    bool formatSeen = false;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = qsizetype(le32(bytes.constData() + at + 4));
        const qsizetype body = at + 8;
        if (size < 0 || size > bytes.size() - body) return std::nullopt;
        if (id == "fmt " && size >= 16) {
            const char* f = bytes.constData() + body;
            if (le16(f) != 1 || le16(f + 14) != 16) return std::nullopt;  // 16-bit PCM only
            pcm.channels = le16(f + 2);
            pcm.sampleRate = int(le32(f + 4));
            formatSeen = true;
        } else if (id == "data" && formatSeen) {
            pcm.samples = bytes.mid(body, size - size % qsizetype(2 * std::max(pcm.channels, 1)));
            return pcm;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace

void SoundManager::setSoundsDirectory(const QString& dir) {
    std::lock_guard lock(g_dirMutex);
    g_soundsDir = dir;
}

QStringList SoundManager::searchDirectories() {
    {
        std::lock_guard lock(g_dirMutex);
        if (!g_soundsDir.isEmpty()) return {g_soundsDir};
    }
    QStringList dirs;
    for (const QString& root : AppPaths::resourceRoots()) dirs << root + QStringLiteral("/sounds");
    return dirs;
}

QString SoundManager::resolve(const QString& name, const QString& ext) {
    // Names come from the program itself; still, never let one leave the sounds folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || ext.contains(QLatin1Char('/'))) return {};
    QStringList files{name + QLatin1Char('.') + ext};
    if (ext.compare(QStringLiteral("wav"), Qt::CaseInsensitive) != 0) files << name + QStringLiteral(".wav");
    for (const QString& dir : searchDirectories())
        for (const QString& file : files) {
            const QFileInfo info(dir + QLatin1Char('/') + file);
            if (info.isFile()) return info.absoluteFilePath();
        }
    return {};
}

namespace {

// Reads and hands the sound over on the main thread; `active` counts it until it has played.
void playOn(AbstractAudioServer& server, const std::shared_ptr<std::atomic<int>>& active, const QString& name,
            const QString& ext, float volume) {
    const QString path = SoundManager::resolve(name, ext);
    if (path.isEmpty()) return;
    std::optional<Pcm> pcm = readWav(path);
    if (!pcm) return;
    ++*active;
    if (!server.play(std::move(pcm->samples), pcm->sampleRate, pcm->channels, volume, [active] { --*active; }))
        --*active;
}

}  // namespace

SoundManager::SoundManager(AbstractAudioServer& server)
    : m_server(server),
      m_active(std::make_shared<std::atomic<int>>(0)) {}

SoundManager::~SoundManager() = default;

void SoundManager::playCustomSound(const QString& name, const QString& ext, float volume) {
    if (!isMainThread()) {
        // The server and the count, not this object: the call may run after it is gone.
        runOnMain(
            [server = &m_server, active = m_active, name, ext, volume] { playOn(*server, active, name, ext, volume); });
        return;
    }
    playOn(m_server, m_active, name, ext, volume);
}

int SoundManager::activeSoundCount() const { return m_active->load(); }
