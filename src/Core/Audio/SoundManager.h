#pragma once

#include <QString>

#include <atomic>
#include <memory>

class AbstractAudioServer;

// Plays the short feedback sounds that ship in the "sounds" resource folder through the audio
// server it is given. Each call plays its sound once and returns at once.
class SoundManager {
public:
    explicit SoundManager(AbstractAudioServer& server);
    ~SoundManager();

    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // Plays "<name>.<ext>" from the sounds folder once, at half volume unless told otherwise. A
    // missing file, or one that is not a sound, plays nothing and reports nothing. Safe to call
    // from any thread.
    void playCustomSound(const QString& name, const QString& ext, float volume = 0.5f);

    // The file that would play, or an empty string. The sounds are 16-bit PCM WAV files, so a
    // request for another extension falls back to the WAV of the same name.
    static QString resolve(const QString& name, const QString& ext);

    // Where the sounds are looked for: an explicit folder (tests), otherwise the "sounds" folder
    // of every resource root (AppPaths::resourceRoots).
    static void setSoundsDirectory(const QString& dir);
    static QStringList searchDirectories();

    // Sounds handed to the audio server that have not finished playing.
    int activeSoundCount() const;

private:
    AbstractAudioServer& m_server;
    // Shared with the playbacks' completions, which may end after this object.
    std::shared_ptr<std::atomic<int>> m_active;
};
