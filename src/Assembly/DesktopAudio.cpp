#include "Assembly/DesktopAudio.h"

#include "Platform/Audio/PulseAudioClient.h"

AbstractAudioServer& desktopAudioServer() { return PulseAudioClient::shared(); }

void installDesktopAudioServer() { AudioServer::install(&desktopAudioServer()); }
