#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class LoopbackVendorServer;

// The X keycode of Right Alt, the default hotkey, on the virtual desktop's keymap.
inline constexpr uint8_t kRightAlt = 108;

// A signed-in account on `server`, which is also the server every client of the program talks
// to: the account server, the streaming endpoint and the settings' server. Reports a failure to
// the running test when the settings file cannot be written.
void seedSignedInAccount(LoopbackVendorServer& server);

// The sentence as a speaker says it into the microphone: a short silence before, a longer one after.
std::vector<float> spokenSentence(const QString& sentence);

// How many dictations the program's history database holds (the program's data folder). A
// database that is busy or not there yet reads as none.
int savedDictationCount();
// The recognised text of each of them, oldest first (empty when the database cannot be read).
QStringList savedDictationTexts();

// Presses the hotkey through `key(true)`, waits until `listening()` holds, plays `samples` into
// the virtual microphone (the test desktop's, or the one whose FIFO is `micFifo`) and lets the key
// go. On failure the key is released and the reason returned; an empty text on success.
QString holdKeyAndSpeak(const std::function<bool(bool down)>& key, const std::function<bool()>& listening,
                        const std::vector<float>& samples, std::chrono::milliseconds deadline,
                        const QString& micFifo = {});
