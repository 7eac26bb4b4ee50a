#pragma once

#include "Core/Audio/AbstractAudioServer.h"
#include "Core/Audio/SoundManager.h"

// The desktop's audio server: the one connection the microphone, the device lists and the
// feedback sounds share (PulseAudio, or PipeWire's PulseAudio service). The program's parts get
// it handed from here.
AbstractAudioServer& desktopAudioServer();

// The feedback sounds, played through that server.
SoundManager& desktopSounds();
