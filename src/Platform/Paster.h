#pragma once

#include "Models/PasteOutcome.h"
#include "Platform/DesktopBackend.h"
#include "Platform/PasteChord.h"
#include "Platform/PasteClipboard.h"
#include "Platform/TextInserter.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

// The paste of every session, over the clipboard and the chord sender its back-end hands it:
// saves the user's clipboard (every format, within the size caps and the time budget), puts the
// text there marked concealed, sends the paste chord (Ctrl+Shift+V in terminals) and, on
// restore(), gives the user's clipboard back, but only while the text is still the clipboard's.
// Where the chord does not go out, or the clipboard tells that no program read the text (no field
// has the focus, a read-only one), the text stays on the clipboard for the user to paste by hand,
// and the log and the outcome's notice say why. That text, saved by the next paste, is given back
// after it like any copy of the user's, although it carries the concealed mark.
//
// All calls but lastOutcome() come from one worker thread, one paste at a time, as a paste
// worker's do; they block for a few round trips with the display server.
class Paster final : public AbstractPasteWorker {
public:
    // The application in front (terminals get Ctrl+Shift+V); nothing when unknown.
    using FrontApp = std::function<std::optional<ActiveWindowInfo>()>;

    // The focused element of the application with process `pid` (0: the one in front) as the
    // accessibility bus describes it: what tells whether a paste went in where the clipboard
    // cannot, the text only read by the desktop's own clipboard keeper.
    struct FocusedText {
        enum class Kind : uint8_t {
            unknown,  // nothing can be read (no accessibility bus, the application not on it, a password field)
            none,     // the application shows no focused element
            element,
        };
        Kind kind = Kind::unknown;
        qint64 pid = 0;
        QString role;
        bool editable = false;
        QString text;  // a window around the caret in a huge text
        int selectionLocation = 0;
        int selectionLength = 0;
        bool sameAs(const FocusedText& other) const {
            return kind == other.kind && pid == other.pid && role == other.role && text == other.text &&
                   selectionLocation == other.selectionLocation && selectionLength == other.selectionLength;
        }
    };
    using FocusedField = std::function<FocusedText(qint64 pid)>;
    // Over the accessibility bus (blocking: the paste worker's thread).
    static FocusedText focusedTextOverAccessibility(qint64 pid);

    struct Parts {
        std::unique_ptr<PasteClipboard> clipboard;  // null: no way to the clipboard
        std::unique_ptr<PasteChord> chord;          // null: no way to send keys
        FrontApp frontApp;                          // may be empty
        // How long a paste waits for a program to read the text, where the clipboard tells.
        std::chrono::milliseconds readWait = Paster::readWait;
        FocusedField focusedField;  // empty: a read by a keeper of the desktop counts as the field's
        // How long the keys wait at most for the field's state before them (read beside the
        // clipboard's save); a field slower than that tells nothing.
        std::chrono::milliseconds fieldWait = Paster::fieldWait;
        // How long the save of the user's clipboard may take; the formats not read by then stay out.
        std::chrono::milliseconds saveBudget = TextInserter::saveBudget;
    };
    using OpenParts = std::function<Parts()>;

    // Opens its parts with `open` at the first paste, on the worker's thread (opening connects to
    // the display server); the clipboard comes started.
    explicit Paster(OpenParts open);
    // Over ready parts: starts the clipboard (dropped when it cannot be used) and drops a chord
    // that is not available.
    explicit Paster(Parts parts);
    ~Paster() override;
    Paster(const Paster&) = delete;
    Paster& operator=(const Paster&) = delete;

    Result paste(const QString& text, const std::optional<QString>& html = std::nullopt) override;
    // The paste itself waited for the field to read the text (within readWait): on a busy machine
    // the field may handle the paste keys after the restore delay, and would paste the user's copy.
    void restore(uint64_t generation) override;
    // At the end of the program.
    void restorePending() override { restore(m_generation); }
    std::optional<PasteOutcome> lastOutcome() const override;
    // Told when a paste waits for the user's answer to a desktop's dialog (at the paste's start)
    // and of that answer (allowed: as the keys go out).
    void setConsentWait(std::function<void(PasteConsent)> onWait) override;

    // Which way the clipboard goes ("data-control", "XWayland", "X11"; empty before the first
    // paste or when none works) and whether keys can be sent; for the log and the tests.
    QString clipboardWay() const;
    bool canSendKeys() const { return m_chord != nullptr; }

    static constexpr std::chrono::milliseconds readWait{2000};
    static constexpr std::chrono::milliseconds fieldWait{150};

private:
    QString awaitConsent(const std::optional<ActiveWindowInfo>& appBefore, bool toldAsking);
    bool frontReturned(const std::optional<ActiveWindowInfo>& appBefore) const;
    void tellConsent(PasteConsent consent);
    // Whether a program read the text of `ticket` within the read wait; `before` is the focused
    // element as it was before the chord, or comes from `late` when its read was still under way.
    bool awaitRead(uint64_t ticket, FocusedText before, std::future<FocusedText>* late);
    // Whether the focused element changed from `before` (text inserted, the caret moved);
    // nothing when it cannot be read now.
    std::optional<bool> fieldChanged(const FocusedText& before) const;
    void ensureStarted();
    std::optional<ActiveWindowInfo> front() const;
    QString noticeFor(bool written) const;
    // Milliseconds from `startedAt` until a program first read the write `ticket`; none when unknown.
    std::optional<double> readDelayMs(uint64_t ticket, std::chrono::steady_clock::time_point startedAt);

    OpenParts m_open;
    bool m_started = false;
    std::unique_ptr<PasteClipboard> m_clipboard;
    std::unique_ptr<PasteChord> m_chord;
    std::function<void(PasteConsent)> m_consentWait;
    FrontApp m_frontApp;
    std::chrono::milliseconds m_readWait = readWait;
    FocusedField m_focusedField;
    std::chrono::milliseconds m_fieldWait = fieldWait;
    std::chrono::milliseconds m_saveBudget = TextInserter::saveBudget;

    bool m_holdsUserCopy = false;  // the clipboard keeps the user's copy while a restore is pending
    PasteClipboard::Saved m_saved;
    uint64_t m_ticket = 0;  // our write that holds the clipboard
    QString m_writtenText;
    uint64_t m_generation = 0;  // bumped by every paste whose clipboard goes back later
    QString m_leftForUser;      // the text of the last paste that stayed on the clipboard
    bool m_reportedNoChord = false;

    mutable std::mutex m_outcomeMutex;
    std::optional<PasteOutcome> m_latestOutcome;
    uint64_t m_lastOutcomeGeneration = 0;
    std::chrono::steady_clock::time_point m_pasteStartedAt;  // of the paste the next restore undoes
};
