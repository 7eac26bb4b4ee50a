#include "Platform/Paster.h"

#include "Core/Formatting/TextUnits.h"
#include "Foundation/Clock.h"
#include "Foundation/Logger.h"
#include "Models/AppClassification.h"
#include "Models/AppIdentifier.h"
#include "Platform/Atspi/AtspiClient.h"
#include "Platform/LogCategories.h"
#include "Platform/TextInserter.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

int characters(const QString& text) { return int(TextUnits::characterCount(text)); }

// How long after the chord the application in front is looked at again. An application that the
// keys brought forward (a launcher, a dialog) is there by then; no event says that none came, so
// this is a plain wait. It is not what keeps the clipboard for the target: the restore comes at
// least TextInserter::minRestoreDelay after the paste returns, and only while the text is ours.
constexpr auto kFocusCheckDelay = 20ms;

constexpr auto kNothingTookIt =
    "No field that accepts text had the focus. The text is on the clipboard and in the history: press Ctrl+V "
    "to paste it.";

constexpr auto kUnanswered =
    "No answer came to the paste permission dialog, so Vantrose did not paste. The text is on the clipboard and in "
    "the history: press Ctrl+V to paste it.";

constexpr auto kWindowChanged =
    "Another window came to the front while Vantrose waited for the paste permission, so it did not paste there. "
    "The text is on the clipboard and in the history: press Ctrl+V to paste it.";

// After the user answered a dialog, how long the application the paste began in has to come back
// to the front (the dialog gives the focus back as it closes; the window tracker hears of it a
// moment later), and how often it is looked at meanwhile.
constexpr auto kFrontReturnWait = 1500ms;
constexpr auto kFrontReturnPoll = 50ms;

// How often the focused field is looked at while the paste waits to know whether it took the text.
constexpr auto kFieldLook = 100ms;

constexpr auto kNoWayToSendKeys =
    "This desktop offers neither a remote desktop portal nor a virtual keyboard, so Vantrose cannot "
    "press the paste keys.";

}  // namespace

Paster::Paster(OpenParts open) : m_open(std::move(open)) {}

Paster::Paster(Parts parts)
    : m_started(true),
      m_clipboard(std::move(parts.clipboard)),
      m_chord(std::move(parts.chord)),
      m_frontApp(std::move(parts.frontApp)),
      m_readWait(parts.readWait),
      m_focusedField(std::move(parts.focusedField)),
      m_fieldWait(parts.fieldWait),
      m_saveBudget(parts.saveBudget) {
    if (m_clipboard && !m_clipboard->start()) {
        VLOG_WARNING(lcTextInserter) << "The clipboard cannot be used (" << m_clipboard->name() << ")";
        m_clipboard.reset();
    }
    if (m_chord && !m_chord->isAvailable()) m_chord.reset();
}

Paster::~Paster() = default;

void Paster::ensureStarted() {
    if (m_started) return;
    m_started = true;
    if (!m_open) return;
    Parts parts = m_open();
    m_clipboard = std::move(parts.clipboard);
    m_chord = std::move(parts.chord);
    m_frontApp = std::move(parts.frontApp);
    m_readWait = parts.readWait;
    m_focusedField = std::move(parts.focusedField);
    m_fieldWait = parts.fieldWait;
    m_saveBudget = parts.saveBudget;
}

Paster::FocusedText Paster::focusedTextOverAccessibility(qint64 pid) {
    const AtspiFocusRead read = AtspiClient::shared().readFocusedField(pid);
    FocusedText focused;
    switch (read.status) {
    case AtspiFocusRead::Status::Ok:
        focused.kind = FocusedText::Kind::element;
        focused.pid = read.field.pid;
        focused.role = read.field.role;
        focused.editable = read.field.isEditable;
        focused.text = read.field.value;
        focused.selectionLocation = read.field.selectionLocation;
        focused.selectionLength = read.field.selectionLength;
        break;
    case AtspiFocusRead::Status::NoFocusedElement:
        // An application that did not answer in time says nothing either way.
        if (read.errorCode == 0) focused.kind = FocusedText::Kind::none;
        break;
    case AtspiFocusRead::Status::NotTrusted:
    case AtspiFocusRead::Status::NoApplication:
    case AtspiFocusRead::Status::PasswordField: break;
    }
    static constexpr const char* kStatusNames[] = {"ok", "not trusted", "no application", "no focused element",
                                                   "password field"};
    VLOG_DEBUG(lcTextInserter) << "Focused element of pid " << pid << ": " << kStatusNames[int(read.status)]
                               << " (error " << read.errorCode << ") role=" << focused.role
                               << " editable=" << focused.editable;
    return focused;
}

void Paster::setConsentWait(std::function<void(PasteConsent)> onWait) { m_consentWait = std::move(onWait); }

void Paster::tellConsent(PasteConsent consent) {
    if (m_consentWait) m_consentWait(consent);
}

bool Paster::frontReturned(const std::optional<ActiveWindowInfo>& appBefore) const {
    if (!appBefore || appBefore->appId.isEmpty() || !m_frontApp) return true;  // nothing to compare with
    // The dialog itself was in front as the paste began (the one asked at start-up still open):
    // the portal's own window is nobody's field, and the focus goes back where the user was.
    if (appBefore->appId.startsWith(QLatin1String("xdg-desktop-portal"), Qt::CaseInsensitive)) return true;
    // Real time: the dialog's closing and the focus's return happen in other programs.
    const auto deadline = std::chrono::steady_clock::now() + kFrontReturnWait;
    for (;;) {
        const std::optional<ActiveWindowInfo> now = front();
        if (now && isSameApplication(now->appId, appBefore->appId)) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            VLOG_WARNING(lcTextInserter) << "The application in front changed while the paste waited for permission ("
                                         << appBefore->appId << " → " << (now ? now->appId : QStringLiteral("none"))
                                         << "); the text stays on the clipboard to paste by hand";
            return false;
        }
        std::this_thread::sleep_for(kFrontReturnPoll);
    }
}

// Waits for the user's answer where the chord asks for one first. The dictation's text goes
// only into the application it was meant for: allowed, the keys wait until that one is in front
// again. Empty when the keys may go; otherwise why they do not.
QString Paster::awaitConsent(const std::optional<ActiveWindowInfo>& appBefore, bool toldAsking) {
    if (!toldAsking) tellConsent(PasteConsent::asking);
    const PasteChord::ConsentAnswer answer = m_chord->awaitConsent();
    QString notice;
    if (answer == PasteChord::ConsentAnswer::unanswered)
        notice = QString::fromLatin1(kUnanswered);
    else if (answer == PasteChord::ConsentAnswer::declined)
        notice = noticeFor(true);
    else if (!frontReturned(appBefore))
        notice = QString::fromLatin1(kWindowChanged);
    tellConsent(notice.isEmpty() ? PasteConsent::allowed : PasteConsent::declined);
    return notice;
}

QString Paster::clipboardWay() const { return m_clipboard ? QString::fromLatin1(m_clipboard->name()) : QString(); }

std::optional<ActiveWindowInfo> Paster::front() const { return m_frontApp ? m_frontApp() : std::nullopt; }

std::optional<PasteOutcome> Paster::lastOutcome() const {
    std::lock_guard lock(m_outcomeMutex);
    return m_latestOutcome;
}

// Never a silent lost dictation: the user hears where the text is.
QString Paster::noticeFor(bool written) const {
    if (!written)
        return QStringLiteral(
            "Vantrose could not use the clipboard, so nothing was pasted. The text is in the history.");
    QString notice = m_chord ? m_chord->unavailableReason() : QString();
    if (notice.isEmpty())
        notice = (m_chord ? QStringLiteral("Vantrose could not press the paste keys.")
                          : QString::fromLatin1(kNoWayToSendKeys)) +
                 QStringLiteral(" The text is on the clipboard and in the history: press Ctrl+V to paste it.");
    return notice;
}

Paster::Result Paster::paste(const QString& text, const std::optional<QString>& html) {
    ensureStarted();
    Result result;
    PasteOutcome& o = result.outcome;
    const Clock::TimePoint t0 = Clock::current().monotonicNow();
    // Real time for when the field reads the text: the clipboard stamps its reads with it.
    const auto startedAt = std::chrono::steady_clock::now();
    const std::optional<ActiveWindowInfo> appBefore = front();
    const bool terminal = appBefore && AppType::detect(appBefore->appId, appBefore->appName) == AppType::terminal;
    // A paste that will wait for the user's answer to a dialog says so at once, not after the
    // clipboard's save: the pill shows the wait, not the paste.
    const bool toldAsking = m_chord && m_chord->awaitsConsent();
    if (toldAsking) tellConsent(PasteConsent::asking);
    // The focused element before the keys, read beside the clipboard's save: where only the
    // desktop's clipboard keeper reads the text, whether the field changed tells the paste.
    std::future<FocusedText> fieldBefore;
    if (m_focusedField)
        fieldBefore = std::async(std::launch::async, m_focusedField, qint64(appBefore ? appBefore->pid : 0));

    // Overlapping pastes: while an earlier paste still holds the clipboard, the user's copy is the
    // one kept then; the earlier text is not worth keeping.
    uint64_t ticket = 0;
    if (m_clipboard && m_holdsUserCopy && m_ticket) ticket = m_clipboard->rewrite(m_ticket, text, html);
    if (ticket) {
        o.clipboardSaved = true;
        o.clipboardLengthBefore = characters(m_writtenText);
    } else if (m_clipboard) {
        const PasteClipboard::SaveLimits limits{TextInserter::maxSavedBytes, TextInserter::maxSavedTargetBytes,
                                                m_saveBudget};
        m_saved = m_clipboard->save(limits);
        // Our own text left for the user to paste by hand carries the concealed mark as every
        // dictated text does; it is theirs now and comes back like any copy of theirs.
        if (m_saved.concealed && !m_leftForUser.isEmpty() && m_saved.plainText == m_leftForUser)
            m_saved.concealed = false;
        m_holdsUserCopy = true;
        o.clipboardSaved = m_clipboard->isConnected() && m_saved.complete;
        if (!m_saved.complete)
            VLOG_INFO(lcTextInserter) << "Some clipboard formats could not be saved (too large or too slow)";
        o.clipboardLengthBefore = characters(m_saved.plainText.value_or(QString()));
        ticket = m_clipboard->write(text, html);
    }

    o.clipboardWritten = o.clipboardWriteSuccessful = ticket != 0;
    if (ticket) {
        m_ticket = ticket;
        m_writtenText = text;
        o.clipboardLengthAfter = characters(text);
    } else {
        VLOG_WARNING(lcTextInserter) << "Could not take the clipboard; nothing pasted";
        o.clipboardLengthAfter = o.clipboardLengthBefore;
        if (!m_ticket && m_clipboard) {  // nothing of ours to undo
            m_clipboard->forget();
            m_holdsUserCopy = false;
        }
    }
    std::this_thread::sleep_for(1ms);

    QString refusal;  // why the keys did not go after a wait for the user
    const bool waitsForUser = ticket && m_chord && (toldAsking || m_chord->awaitsConsent());
    if (waitsForUser)
        refusal = awaitConsent(appBefore, toldAsking);
    else if (toldAsking)
        tellConsent(PasteConsent::declined);  // the paste ends without its keys
    FocusedText before;
    bool beforeArrivesLate = false;
    if (fieldBefore.valid()) {
        // A field slow to answer costs the keys no more than a moment; its answer, when it comes,
        // still tells what the keys went to.
        if (fieldBefore.wait_for(m_fieldWait) == std::future_status::ready)
            before = fieldBefore.get();
        else
            beforeArrivesLate = true;
        // After a wait for the user, the field in front now, as it is now.
        if (waitsForUser && refusal.isEmpty()) {
            const std::optional<ActiveWindowInfo> now = front();
            before = m_focusedField(qint64(now ? now->pid : 0));
            beforeArrivesLate = false;
        }
    }
    if (ticket && refusal.isEmpty()) {
        o.pasteSimulated = m_chord && m_chord->sendPaste(terminal);
        if (!o.pasteSimulated && (!m_reportedNoChord || m_chord)) {
            m_reportedNoChord = !m_chord;
            VLOG_WARNING(lcTextInserter) << (m_chord ? "The paste keys could not be sent"
                                                     : "The compositor offers no way to send the paste keys")
                                         << "; the text stays on the clipboard to paste by hand";
        }
    }
    const Clock::TimePoint t1 = Clock::current().monotonicNow();
    o.textLength = characters(text);
    o.hasPrivilegeIssues = !m_chord || !m_chord->isAvailable();
    if (!o.pasteSimulated) o.userNotice = refusal.isEmpty() ? noticeFor(ticket != 0) : refusal;

    std::this_thread::sleep_for(kFocusCheckDelay);
    const std::optional<ActiveWindowInfo> appAfter = front();
    o.focusedControlChanged = (appBefore ? appBefore->appId : QString()) != (appAfter ? appAfter->appId : QString());

    o.pasteOutcomeMs = o.totalTimeMs = toMilliseconds(t1 - t0);
    o.helperPasteProcessingMs = o.pasteOutcomeMs;
    // The keys went out, but a paste that no program read went nowhere: the user pastes it by hand.
    const bool taken =
        !(ticket && o.pasteSimulated) || awaitRead(ticket, before, beforeArrivesLate ? &fieldBefore : nullptr);
    if (ticket) o.dataRequestedMs = readDelayMs(ticket, startedAt);
    if (!taken) o.userNotice = QString::fromLatin1(kNothingTookIt);
    o.success = o.clipboardWritten && o.pasteSimulated && taken;

    if (o.success) {
        VLOG_INFO(lcTextInserter) << "Pasted in " << QString::number(o.pasteOutcomeMs, 'f', 0)
                                  << "ms — restoring clipboard async";
    } else if (!taken) {
        VLOG_WARNING(lcTextInserter) << "No program read the pasted text within " << m_readWait.count()
                                     << " ms; the text stays on the clipboard to paste by hand";
    } else {
        VLOG_WARNING(lcTextInserter) << "Paste failed after " << QString::number(o.pasteOutcomeMs, 'f', 0)
                                     << "ms — nothing was pasted";
    }
    if (ticket && o.success) {
        m_pasteStartedAt = startedAt;
        result.generation = ++m_generation;
        result.scheduleRestore = true;
        // The text left for the user comes back with its concealed mark: it stays known as
        // theirs for as long as it is the copy each paste saves and gives back.
        if (m_saved.plainText != m_leftForUser) m_leftForUser.clear();
    } else if (ticket) {
        // The user pastes the text by hand: it stays, and so does any earlier restore's silence.
        m_clipboard->forget();
        m_holdsUserCopy = false;
        m_ticket = 0;
        m_leftForUser = text;
    }
    std::lock_guard lock(m_outcomeMutex);
    m_latestOutcome = o;
    m_lastOutcomeGeneration = result.generation;
    return result;
}

// Whether a program read the text of `ticket` within the read wait. Where the clipboard cannot
// tell, and once another copy took the clipboard, nothing says it went nowhere: it counts as read.
// A read by the desktop's own clipboard keeper is no proof (it copies every clipboard, and reads
// for the native program that pastes), nor is one by a read-only field's program (GTK's text view
// reads what it cannot take): the focused element tells then, by a change since `before`; where
// nothing can be read of it, the keeper's read counts.
// The field's state before the keys may still be on its way (`late`, a busy machine): until it
// comes, no read decides. Read after the keys, its text may hold the paste already, so only what
// the element is tells then: an editable field counts as where nothing can be read.
bool Paster::awaitRead(uint64_t ticket, FocusedText before, std::future<FocusedText>* late) {
    using Kind = FocusedText::Kind;
    // Real time: the field's work in another program, which no test clock drives.
    const auto deadline = std::chrono::steady_clock::now() + m_readWait;
    auto nextLook = std::chrono::steady_clock::now();
    bool kept = false;
    bool arrivedLate = false;
    bool seenUnchanged = false;  // a look since the keys found the field as it was
    bool seenUnreadable = false;
    for (;;) {
        if (late && late->wait_for(0ms) == std::future_status::ready) {
            before = late->get();
            late = nullptr;
            arrivedLate = true;
        }
        const bool element = before.kind == Kind::element;
        const bool read = m_clipboard->wasRead(ticket);
        if (!late && read && !(element && !before.editable)) return true;
        if (!m_clipboard->owns(ticket)) return true;
        kept = kept || m_clipboard->wasKept(ticket);
        if (!late && kept && (before.kind == Kind::unknown || (arrivedLate && element && before.editable))) return true;
        const auto now = std::chrono::steady_clock::now();
        if (!late && (kept || read) && element && now >= nextLook) {
            const std::optional<bool> changed = fieldChanged(before);
            if (changed.value_or(false)) return true;
            (changed ? seenUnchanged : seenUnreadable) = true;
            nextLook = std::chrono::steady_clock::now() + kFieldLook;
        }
        if (now >= deadline) {
            // The field never told what it is, or an editable one could not be read once since the
            // keys: nothing says the paste went nowhere. A read-only one takes nothing it does not show.
            if ((late || (seenUnreadable && !seenUnchanged && before.editable)) && (read || kept)) return true;
            if (read)
                VLOG_INFO(lcTextInserter) << "The focused element read the pasted text but cannot take it (read-only) "
                                             "and did not change";
            else if (kept)
                VLOG_INFO(lcTextInserter) << "Only the desktop's clipboard keeper read the pasted text, and the "
                                             "focused field did not change";
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Nothing when the field cannot be read now (a busy application, a search cut short): that tells
// neither way.
std::optional<bool> Paster::fieldChanged(const FocusedText& before) const {
    const FocusedText now = m_focusedField(before.pid);
    if (now.kind == FocusedText::Kind::unknown) return std::nullopt;
    // Another element took the focus.
    if (now.kind == FocusedText::Kind::element && (now.pid != before.pid || now.role != before.role)) return true;
    return !now.sameAs(before);
}

void Paster::restore(uint64_t generation) {
    if (generation != m_generation || !m_holdsUserCopy || !m_clipboard) return;  // a later paste restores instead
    const std::optional<double> readAfterPaste = readDelayMs(m_ticket, m_pasteStartedAt);
    bool restored = false;
    // Anyone else's copy since the paste is the user's newer one: it stays.
    const bool ours = m_clipboard->owns(m_ticket);
    if (ours && m_saved.empty) {
        m_clipboard->release(m_ticket);
        restored = true;
        VLOG_INFO(lcTextInserter) << "No saved clipboard to restore, cleared";
    } else if (ours && m_saved.concealed) {
        // A password manager's copy: it expires it itself; never bring it back.
        m_clipboard->release(m_ticket);
        restored = true;
        VLOG_INFO(lcTextInserter) << "Saved clipboard was marked secret; cleared instead of restoring";
    } else if (ours && m_clipboard->giveBack(m_ticket)) {
        restored = true;
    } else {
        VLOG_INFO(lcTextInserter) << "Clipboard changed since the paste; keeping the new copy";
    }
    m_clipboard->forget();
    m_holdsUserCopy = false;
    m_ticket = 0;
    m_writtenText.clear();
    if (!restored) return;
    std::lock_guard lock(m_outcomeMutex);
    if (m_latestOutcome && m_lastOutcomeGeneration <= generation) {
        m_latestOutcome->clipboardRestored = true;
        // A field that read the text after the paste returned: the record learns when.
        if (!m_latestOutcome->dataRequestedMs && readAfterPaste) m_latestOutcome->dataRequestedMs = readAfterPaste;
    }
}

std::optional<double> Paster::readDelayMs(uint64_t ticket, std::chrono::steady_clock::time_point startedAt) {
    const auto readAt = m_clipboard ? m_clipboard->firstReadAt(ticket) : std::nullopt;
    if (!readAt) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*readAt - startedAt).count();
}
