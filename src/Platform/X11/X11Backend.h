#pragma once

#include "Platform/DesktopBackend.h"
#include "Platform/X11/X11KeyInjector.h"

// The desktop services of an X11 session (also XWayland): XInput2/RECORD for keys, XTest for
// synthetic ones, the CLIPBOARD and PRIMARY selections, the window manager's active window and
// screen grabs, each on connections of its own.
class X11Backend final : public DesktopBackend {
public:
    // `display`: the X display, as DISPLAY names it; empty: none.
    explicit X11Backend(QByteArray display) : m_display(std::move(display)), m_keys(m_display) {}
    const QByteArray& display() const { return m_display; }

    Kind kind() const override { return Kind::x11; }
    std::optional<QString> unavailableReason() const override;
    std::unique_ptr<AbstractWindowTracker> makeWindowTracker() override;
    std::unique_ptr<AbstractKeySource> makeKeySource() override;
    std::unique_ptr<AbstractPasteWorker> makePasteWorker() override;
    bool keyInputAvailable() override;
    void simulateKeyPress(uint16_t keyCode, uint64_t flags) override;
    bool canCaptureScreen() override;
    std::optional<QImage> grabMonitorUnderPointer(QString* error) override;
    std::optional<QString> readSelection(qint64 ownerPid, std::chrono::milliseconds timeout) override;
    bool setWindowInputRegion(QWindow* window, const QRegion& region) override;
    bool activateWindow(QWindow* window, const QString& startupId) override;
    void installConnectionHandlers(std::function<void()> toolkitConnectionLost) override;
    void setConnectionLostHook(std::function<void()> hook) override;

private:
    QByteArray m_display;
    X11KeyInjector m_keys;  // simulateKeyPress's connection, opened at its first use
};
