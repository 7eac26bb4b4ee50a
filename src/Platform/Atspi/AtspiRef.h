#pragma once

// libatspi's objects as the accessibility client holds them. Everything of libatspi is touched
// on the client's GLib thread only.

// libatspi's headers use the word "signals" as an identifier; Qt's keyword macros are off.
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib.h>

#include <QString>

// Owns one GObject reference.
class Ref {
public:
    Ref() = default;
    explicit Ref(gpointer object) : m_object(object) {}
    ~Ref() { reset(); }
    Ref(Ref&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void reset() {
        if (m_object) g_object_unref(m_object);
        m_object = nullptr;
    }
    AtspiAccessible* accessible() const { return static_cast<AtspiAccessible*>(m_object); }
    explicit operator bool() const { return m_object != nullptr; }

private:
    gpointer m_object = nullptr;
};

// The name on the accessibility bus of the application `element` belongs to; empty when unknown.
inline QString busNameOf(AtspiAccessible* element) {
    return element && element->parent.app ? QString::fromUtf8(element->parent.app->bus_name) : QString();
}
