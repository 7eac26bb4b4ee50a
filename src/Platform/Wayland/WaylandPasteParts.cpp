#include "Platform/Wayland/WaylandPasteParts.h"

#include "Foundation/Logger.h"
#include "Platform/LogCategories.h"
#include "Platform/Wayland/DataControlClipboard.h"
#include "Platform/Wayland/WaylandConnection.h"
#include "Platform/Wayland/WaylandVirtualKeyboard.h"
#include "Platform/Wayland/XWaylandClipboard.h"

#include <algorithm>
#include <vector>

namespace {

// The ways to send the chord, best first: each paste takes the first that is available then (the
// portal's consent may come after start-up).
class ChordChain final : public PasteChord {
public:
    explicit ChordChain(std::vector<std::unique_ptr<PasteChord>> chords) : m_chords(std::move(chords)) {}
    bool isAvailable() override {
        return std::any_of(m_chords.begin(), m_chords.end(), [](const auto& chord) { return chord->isAvailable(); });
    }
    bool sendPaste(bool terminal) override {
        for (const auto& chord : m_chords)
            if (chord->isAvailable() && chord->sendPaste(terminal)) return true;
        return false;
    }
    QString unavailableReason() override {
        if (isAvailable()) return {};
        for (const auto& chord : m_chords)
            if (QString reason = chord->unavailableReason(); !reason.isEmpty()) return reason;
        return {};
    }
    // The consent of the first chord a paste would take; refused, a later chord that needs none
    // sends the keys instead.
    bool awaitsConsent() override {
        PasteChord* first = firstAvailable();
        return first && first->awaitsConsent();
    }
    ConsentAnswer awaitConsent() override {
        PasteChord* first = firstAvailable();
        if (!first) return ConsentAnswer::declined;
        const ConsentAnswer answer = first->awaitConsent();
        if (answer == ConsentAnswer::allowed) return answer;
        const bool another = std::any_of(m_chords.begin(), m_chords.end(), [first](const auto& chord) {
            return chord.get() != first && chord->isAvailable() && !chord->awaitsConsent();
        });
        return another ? ConsentAnswer::allowed : answer;
    }

private:
    PasteChord* firstAvailable() {
        for (const auto& chord : m_chords)
            if (chord->isAvailable()) return chord.get();
        return nullptr;
    }

    std::vector<std::unique_ptr<PasteChord>> m_chords;
};

}  // namespace

Paster::Parts openWaylandPasteParts(const QString& socket, const QByteArray& xDisplay, Paster::FrontApp frontApp,
                                    std::unique_ptr<PasteChord> preferredChord, std::shared_ptr<HeldKeys> heldKeys) {
    Paster::Parts parts;
    parts.frontApp = std::move(frontApp);
    parts.focusedField = &Paster::focusedTextOverAccessibility;
    // The keyboard and the clipboard on connections of their own: a compositor that refuses the
    // virtual keyboard ends that connection with a protocol error, and the clipboard goes on.
    auto clipboardConnection = std::make_shared<WaylandConnection>(QStringLiteral("com.vantrose.wl-clipboard"));
    if (!clipboardConnection->connect(socket)) VLOG_WARNING(lcTextInserter) << "No Wayland compositor answers";
    auto dataControl = std::make_unique<DataControlClipboard>(clipboardConnection);
    if (clipboardConnection->isConnected() && dataControl->start()) {
        parts.clipboard = std::move(dataControl);
    } else {
        auto bridge = std::make_unique<XWaylandClipboard>(xDisplay);
        if (bridge->start())
            parts.clipboard = std::move(bridge);
        else
            VLOG_WARNING(lcTextInserter) << "Neither data-control nor XWayland: the clipboard cannot be used";
    }
    std::vector<std::unique_ptr<PasteChord>> chords;
    const bool portal = preferredChord != nullptr;
    if (preferredChord) chords.push_back(std::move(preferredChord));
    bool virtualKeyboard = false;
    auto keysConnection = std::make_shared<WaylandConnection>(QStringLiteral("com.vantrose.wl-keys"));
    if (keysConnection->connect(socket)) {
        auto keyboard = std::make_unique<WaylandVirtualKeyboard>(keysConnection, std::move(heldKeys));
        virtualKeyboard = keyboard->isAvailable();
        if (virtualKeyboard) chords.push_back(std::move(keyboard));
    }
    if (chords.size() == 1)
        parts.chord = std::move(chords.front());
    else if (!chords.empty())
        parts.chord = std::make_unique<ChordChain>(std::move(chords));
    const char* keys = portal && virtualKeyboard ? "the remote desktop portal, else the virtual keyboard"
                       : portal                  ? "the remote desktop portal"
                       : virtualKeyboard         ? "the virtual keyboard"
                                                 : "nothing";
    VLOG_INFO(lcTextInserter) << "Wayland paste: clipboard through "
                              << (parts.clipboard ? parts.clipboard->name() : "nothing") << ", keys through " << keys;
    return parts;
}

std::unique_ptr<Paster> makeWaylandPaster(QString socket, QByteArray xDisplay, Paster::FrontApp frontApp,
                                          std::unique_ptr<PasteChord> preferredChord,
                                          std::shared_ptr<HeldKeys> heldKeys) {
    // The chord is handed over at the first paste: a function object must be copyable.
    auto chord = std::make_shared<std::unique_ptr<PasteChord>>(std::move(preferredChord));
    return std::make_unique<Paster>([socket = std::move(socket), xDisplay = std::move(xDisplay),
                                     frontApp = std::move(frontApp), chord, heldKeys = std::move(heldKeys)] {
        return openWaylandPasteParts(socket, xDisplay, frontApp, std::move(*chord), heldKeys);
    });
}
