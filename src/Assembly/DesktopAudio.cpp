#include "Assembly/DesktopAudio.h"

#include "Platform/Audio/PulseAudioClient.h"

AbstractAudioServer& desktopAudioServer() { return PulseAudioClient::shared(); }

SoundManager& desktopSounds() {
    static SoundManager sounds(desktopAudioServer());
    return sounds;
}
