#pragma once

#include "Models/Hotkey.h"

// Short names for the modifier flags, for the tables of key events the key tests are written in.
inline constexpr quint64 kCmd = Hotkey::commandFlag, kShift = Hotkey::shiftFlag, kOpt = Hotkey::optionFlag,
                         kCtrl = Hotkey::controlFlag, kFn = Hotkey::functionFlag;
