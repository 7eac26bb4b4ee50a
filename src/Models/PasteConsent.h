#pragma once

#include <cstdint>

// Where a paste stands with the user's consent to its keys, as a desktop that asks in a dialog
// tells it: asking while the dialog waits for the user, then their answer.
enum class PasteConsent : std::uint8_t { asking, allowed, declined };
