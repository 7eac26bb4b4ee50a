#include "Platform/X11/X11Backend.h"

#include "Core/LogCategories.h"
#include "Foundation/Logger.h"
#include "Models/Hotkey.h"
#include "Models/KeyCodeTable.h"
#include "Platform/Linux/DisplayConnectionGuard.h"
#include "Platform/LogCategories.h"
#include "Platform/Paster.h"
#include "Platform/TextInserter.h"
#include "Platform/X11/PrimarySelectionReader.h"
#include "Platform/X11/ScreenGrabber.h"
#include "Platform/X11/X11ActiveWindowTracker.h"
#include "Platform/X11/X11ClipboardService.h"
#include "Platform/X11/X11KeyInjector.h"
#include "Platform/X11/X11KeySource.h"
#include "Platform/X11/X11WindowActivation.h"
#include "Platform/X11/XcbOwned.h"
#include "Platform/X11/XlibErrorHandlers.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <utility>
#include <vector>

namespace {

// The CLIPBOARD through a connection of its own, as a paste uses it.
class X11PasteClipboard final : public PasteClipboard {
public:
    explicit X11PasteClipboard(const QByteArray& display) : m_service(display) {}
    bool start() override {
        if (m_service.start()) return true;
        VLOG_WARNING(lcTextInserter) << "No X11 display; the clipboard cannot be used";
        return false;
    }
    bool isConnected() override { return m_service.isConnected(); }
    const char* name() const override { return "X11"; }
    Saved save(const SaveLimits& limits) override {
        m_saved = m_service.snapshot(limits.maxBytes, limits.budget, limits.maxFormatBytes);
        return {m_saved->complete, m_saved->isEmpty(), m_saved->isConcealed(), m_saved->plainText()};
    }
    uint64_t write(const QString& text, const std::optional<QString>& html) override {
        return m_service.setContents(X11ClipboardService::textItems(text, /*concealed=*/true, html));
    }
    uint64_t rewrite(uint64_t ticket, const QString& text, const std::optional<QString>& html) override {
        return m_service.replaceContents(ticket, X11ClipboardService::textItems(text, /*concealed=*/true, html));
    }
    bool giveBack(uint64_t ticket) override { return m_saved && m_service.replaceContents(ticket, m_saved->items); }
    bool release(uint64_t ticket) override { return m_service.release(ticket); }
    bool owns(uint64_t ticket) override { return m_service.owns(ticket); }
    void forget() override { m_saved.reset(); }
    bool wasRead(uint64_t ticket) override { return m_service.wasRead(ticket); }
    bool wasKept(uint64_t ticket) override { return m_service.wasKept(ticket); }
    std::optional<std::chrono::steady_clock::time_point> firstReadAt(uint64_t ticket) override {
        return m_service.firstReadAt(ticket);
    }

private:
    X11ClipboardService m_service;
    std::optional<ClipboardSnapshot> m_saved;  // the user's clipboard while a restore is pending
};

// Ctrl+V (Ctrl+Shift+V in terminals) through XTest, once the user's own keys are up.
class XTestPasteChord final : public PasteChord {
public:
    XTestPasteChord(const QByteArray& display, std::shared_ptr<InjectedKeys> injected)
        : m_keys(display),
          m_injected(std::move(injected)) {}
    bool isAvailable() override { return m_keys.isAvailable(); }
    bool sendPaste(bool terminal) override {
        const uint8_t ctrl = m_keys.keycodeForKeysym(XK_Control_L);
        const uint8_t shift = m_keys.keycodeForKeysym(XK_Shift_L);
        uint8_t v = m_keys.keycodeForKeysym(XK_v);
        if (!v) v = KeyCodeTable::xKeycodeFor(KeyCodeTable::codeOf("V"));  // layouts without a Latin v: its position
        // The user's own keys first (the hotkey that asked for this paste, as often as not): a
        // modifier still down turns the chord into another one, which the field ignores and
        // which may even be a hotkey, and a V still down swallows the chord's own V. Keys held
        // past the wait are let go of for the chord and the modifiers among them pressed again
        // after, as a tool that clears the modifiers does.
        std::vector<uint8_t> release, pressAgain;
        if (!m_keys.waitForModifiersReleased(TextInserter::modifierReleaseBound, {v})) {
            VLOG_INFO(lcTextInserter) << QStringLiteral("Keys still held after %1 ms; sending the paste keys anyway")
                                             .arg(TextInserter::modifierReleaseBound.count());
            release = m_keys.heldKeys({v}, &pressAgain);
            VLOG_INFO(lcTextInserter) << "The keys held are let go for the paste keys, and the modifiers among them "
                                         "pressed again after";
        }
        std::vector<uint8_t> modifiers{ctrl};
        if (terminal) modifiers.push_back(shift);
        if (m_injected) {
            std::vector<InjectedKeys::Transition> events;
            events.reserve(release.size() + 2 * modifiers.size() + 2 + pressAgain.size());
            for (const uint8_t key : release) events.push_back({KeyCodeTable::keyCodeForX(key), false});
            for (const uint8_t modifier : modifiers) events.push_back({KeyCodeTable::keyCodeForX(modifier), true});
            events.push_back({KeyCodeTable::keyCodeForX(v), true});
            events.push_back({KeyCodeTable::keyCodeForX(v), false});
            // Reversed by hand: clang 14 cannot compile std::views::reverse over libstdc++ 12.
            for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)  // NOLINT(modernize-loop-convert)
                events.push_back({KeyCodeTable::keyCodeForX(*it), false});
            for (const uint8_t key : pressAgain) events.push_back({KeyCodeTable::keyCodeForX(key), true});
            m_injected->announce(std::move(events));
        }
        // V before the modifiers and in one go: a V still down once they are up repeats as a "v"
        // into the user's field.
        m_keys.sendKeys(release, false);
        const bool sent = ctrl && m_keys.pressKeys(modifiers, v);
        m_keys.sendKeys(pressAgain, true);
        if (!sent) VLOG_WARNING(lcTextInserter) << "The paste keys could not be sent through XTest";
        return sent;
    }

private:
    X11KeyInjector m_keys;
    std::shared_ptr<InjectedKeys> m_injected;
};

// The paste's parts on X11, opened on the paste worker's thread at its first paste.
Paster::Parts openX11PasteParts(const QByteArray& display, const std::shared_ptr<InjectedKeys>& injected) {
    Paster::Parts parts;
    parts.clipboard = std::make_unique<X11PasteClipboard>(display);
    parts.clipboard->start();  // without a display every write fails, and the outcome says so
    auto windows = std::make_shared<X11ActiveWindowTracker>(display);
    windows->start({});
    parts.frontApp = [windows] { return windows->queryNow(); };
    parts.chord = std::make_unique<XTestPasteChord>(display, injected);
    parts.focusedField = &Paster::focusedTextOverAccessibility;
    return parts;
}

// The key source's two ways to listen: XInput2 raw events, else RECORD.
class X11KeySourceAdapter final : public AbstractKeySource {
public:
    explicit X11KeySourceAdapter(const QByteArray& display) : m_source(display) {}
    bool start(Handler handler, Method method, std::function<void()> onConnectionLost) override {
        const auto preference =
            method == Method::Preferred ? X11KeySource::Preference::XInput2Only : X11KeySource::Preference::RecordOnly;
        return m_source.start(std::move(handler), preference, std::move(onConnectionLost));
    }
    void stop() override { m_source.stop(); }
    QString lastError() const override { return QString::fromLatin1(m_source.lastError()); }

private:
    X11KeySource m_source;
};

}  // namespace

std::optional<QString> X11Backend::unavailableReason() const {
    if (m_display.isEmpty())
        return QStringLiteral("No X11 display: DISPLAY is not set. Vantrose needs an X11 session (or XWayland).");
    xcb_connection_t* connection = xcb_connect(m_display.constData(), nullptr);
    const int error = connection ? xcb_connection_has_error(connection) : 1;
    if (connection) xcb_disconnect(connection);
    if (error)
        return QStringLiteral("Cannot open the X11 display \"%1\". Vantrose needs an X11 session (or XWayland).")
            .arg(QString::fromLocal8Bit(m_display));
    return std::nullopt;
}

std::unique_ptr<AbstractWindowTracker> X11Backend::makeWindowTracker() {
    return std::make_unique<X11ActiveWindowTracker>(m_display);
}

std::unique_ptr<AbstractKeySource> X11Backend::makeKeySource() {
    return std::make_unique<X11KeySourceAdapter>(m_display);
}

std::unique_ptr<AbstractPasteWorker> X11Backend::makePasteWorker() {
    return std::make_unique<Paster>(
        [display = m_display, injected = injectedKeys()] { return openX11PasteParts(display, injected); });
}

bool X11Backend::keyInputAvailable() {
    // Through xcb, not Xlib: the check runs on a worker, and Xlib ends the whole process from the
    // thread that meets a server going away (logout, inside XOpenDisplay too), running the exit
    // handlers under the threads still at work. xcb only marks the connection broken.
    // An empty name would make xcb fall back on DISPLAY.
    xcb_connection_t* connection = m_display.isEmpty() ? nullptr : xcb_connect(m_display.constData(), nullptr);
    if (!connection) return false;
    const auto present = [connection](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
        return data && data->present;
    };
    bool ok = !xcb_connection_has_error(connection) && present(&xcb_input_id) && present(&xcb_test_id);
    if (ok) {
        const auto version = xcbOwned(
            xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 0), nullptr));
        ok = version && version->major_version >= 2;
    }
    if (ok)
        ok = xcbOwned(xcb_test_get_version_reply(connection, xcb_test_get_version(connection, 2, 2), nullptr)) !=
             nullptr;
    xcb_disconnect(connection);
    return ok;
}

void X11Backend::simulateKeyPress(uint16_t keyCode, uint64_t flags) {
    const uint8_t key = KeyCodeTable::xKeycodeFor(keyCode);
    if (key == 0 || !m_keys.isAvailable()) {
        VLOG_WARNING(lcKeyboardMonitor) << QStringLiteral("Failed to create XTest event for keycode %1").arg(keyCode);
        return;
    }
    std::vector<uint8_t> modifiers;
    for (const uint64_t flag : Hotkey::chordFlags) {
        // Fn has no X key.
        const uint8_t modifier = (flags & flag) ? KeyCodeTable::xKeycodeFor(Hotkey::keyCodeFor(flag)) : 0;
        if (modifier != 0) modifiers.push_back(modifier);
    }
    m_keys.pressKeys(modifiers, key);
}

bool X11Backend::canCaptureScreen() { return ScreenGrabber::canCapture(m_display); }

std::optional<QImage> X11Backend::grabMonitorUnderPointer(QString* error) {
    return ScreenGrabber::grabMonitorUnderPointer(m_display, error);
}

std::optional<QString> X11Backend::readSelection(qint64 ownerPid, std::chrono::milliseconds timeout) {
    return PrimarySelectionReader::read(m_display, ownerPid, timeout);
}

bool X11Backend::setWindowInputRegion(QWindow* window, const QRegion& region) {
    // The toolkit's own connection: the request must follow the window's creation, which the
    // toolkit may not have sent yet.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    const auto xWindow = static_cast<xcb_window_t>(window->winId());
    // The window's input shape (the shape extension's SK_INPUT kind), set through XFixes as the
    // toolkit sets it for a window that takes no input.
    std::vector<xcb_rectangle_t> rectangles;
    for (const QRect& rect : region)
        rectangles.push_back({static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                              static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height())});
    const xcb_xfixes_region_t shape = xcb_generate_id(connection);
    xcb_xfixes_create_region(connection, shape, static_cast<uint32_t>(rectangles.size()), rectangles.data());
    xcb_xfixes_set_window_shape_region(connection, xWindow, XCB_SHAPE_SK_INPUT, 0, 0, shape);
    xcb_xfixes_destroy_region(connection, shape);
    xcb_flush(connection);
    return true;
}

bool X11Backend::activateWindow(QWindow* window, const QString& startupId) {
    return X11WindowActivation::activate(window, startupId, m_display);
}

void X11Backend::installConnectionHandlers(std::function<void()> toolkitConnectionLost) {
    XlibErrorHandlers::installHandlers();
    // The toolkit's own Xlib display (window titles go through it) would end the process with
    // exit() when the server goes away, running static destructors under the capture thread.
    // It cannot carry on over a dead connection inside that call, so the program ends there, in
    // order, without exit handlers.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        XlibErrorHandlers::endProcessOnIOError(x11->display(), std::move(toolkitConnectionLost));
}

void X11Backend::setConnectionLostHook(std::function<void()> hook) {
    DisplayConnectionGuard::setConnectionLostHook(std::move(hook));
}
