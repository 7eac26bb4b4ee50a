#pragma once

#include <cstdint>

// What became of the paste of the dictation shown: none yet, under way (its outcome not known),
// in the field, or not pasted. The pill shows the paste as done only once it landed.
enum class PasteProgress : std::uint8_t { none, underWay, landed, missed };
