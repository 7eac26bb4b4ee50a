#include "Models/KeyCodeTable.h"

#include <array>

namespace KeyCodeTable {
namespace {

// A code or X keycode on two rows would make one of them unreachable, a label on two would make
// codeOf() ambiguous, and a right key with no left one would leave its flag without a key.
constexpr bool rowsAreDistinct() {
    for (const Key& a : keys) {
        if (a.code >= 128) return false;
        if (a.side == Side::right && keyCodeFor(a.modifier) == 0) return false;
        for (const Key& b : keys) {
            if (&a == &b) continue;
            if (a.code == b.code || (a.xKeycode != 0 && a.xKeycode == b.xKeycode)) return false;
            if (a.label && b.label && std::string_view(a.label) == b.label) return false;
        }
    }
    return true;
}
static_assert(rowsAreDistinct(), "every key code, X keycode and label is on one row only");

// Both directions indexed once, so the key sources' per-event lookups stay constant time.
struct Index {
    std::array<const Key*, 128> byCode{};
    std::array<uint16_t, 256> byX{};
    Index() {
        byX.fill(kUnmapped);
        for (const Key& key : keys) {
            byCode[key.code] = &key;
            if (key.xKeycode != 0) byX[key.xKeycode] = key.code;
        }
    }
};

const Index& index() {
    static const Index i;
    return i;
}

}  // namespace

const Key* find(uint16_t keyCode) { return keyCode < index().byCode.size() ? index().byCode[keyCode] : nullptr; }

uint8_t xKeycodeFor(uint16_t keyCode) {
    const Key* key = find(keyCode);
    return key ? key->xKeycode : 0;
}

uint16_t keyCodeForX(uint8_t xKeycode) { return index().byX[xKeycode]; }

uint64_t modifierFlag(uint16_t keyCode) {
    const Key* key = find(keyCode);
    return key ? key->modifier : 0;
}

const char* label(uint16_t keyCode) {
    const Key* key = find(keyCode);
    return key ? key->label : nullptr;
}

}  // namespace KeyCodeTable
