#pragma once

#include "Core/Audio/AbstractAudioServer.h"

// The desktop's audio server: the one connection the microphone, the device lists and the
// feedback sounds share (PulseAudio, or PipeWire's PulseAudio service).
AbstractAudioServer& desktopAudioServer();

// Makes it the process's audio server (AudioServer::install), which the feedback sounds and the
// microphone lists without an engine use. The program does so at start, before anything plays.
void installDesktopAudioServer();
