// The X11 back-ends against the virtual desktop: key source, XTest injector, CLIPBOARD service
// and active-window tracker.
#include "Models/Hotkey.h"
#include "Models/KeyCodeTable.h"
#include "Platform/Wayland/WaylandAppIdentity.h"
#include "Platform/X11/PrimarySelectionReader.h"
#include "Platform/X11/X11ActiveWindowTracker.h"
#include "Platform/X11/X11Backend.h"
#include "Platform/X11/X11ClipboardService.h"
#include "Platform/X11/X11KeyInjector.h"
#include "Platform/X11/X11KeySource.h"
#include "Platform/X11/XcbOwned.h"
#include "Platform/X11/XlibErrorHandlers.h"

#include "support/FixtureApp.h"
#include "support/KeyEventLog.h"
#include "support/PrivateXServer.h"
#include "support/SaveTargetsManager.h"
#include "support/TestEnvironment.h"
#include "support/TestSession.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#undef None
#undef Bool
#undef Status

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

void PrintTo(X11KeySource::Preference p, std::ostream* os) {
    *os << (p == X11KeySource::Preference::RecordOnly ? "RECORD" : "XInput2");
}

namespace {

using namespace std::chrono_literals;

class KeySourceTest : public ::testing::TestWithParam<X11KeySource::Preference> {};

TEST_P(KeySourceTest, SeesInjectedKeysWithHeldModifiersAndCharacters) {
    X11KeySource source{testXDisplay()};
    KeyEventLog log;
    ASSERT_TRUE(source.start(log.handler(), GetParam())) << source.lastError();
    EXPECT_EQ(source.backend(), GetParam() == X11KeySource::Preference::RecordOnly ? X11KeySource::Backend::Record
                                                                                   : X11KeySource::Backend::XInput2);
    // Starting again keeps the one listener.
    EXPECT_TRUE(source.start(log.handler(), GetParam()));

    X11KeyInjector keys{testXDisplay()};
    ASSERT_TRUE(keys.isAvailable());
    const uint8_t rightAlt = KeyCodeTable::xKeycodeFor(61);
    const uint8_t a = KeyCodeTable::xKeycodeFor(0);
    ASSERT_EQ(rightAlt, 108);
    // Record contexts start delivering a moment after they are enabled: knock with F12 until
    // heard, and leave its events out below (the server keeps the order of injected keys).
    const uint8_t f12 = KeyCodeTable::xKeycodeFor(111);
    ASSERT_TRUE(waitUntil(
        [&] {
            keys.sendKey(f12, true);
            keys.sendKey(f12, false);
            return log.size() >= 2;
        },
        testDeadline(5s)));

    keys.sendKey(rightAlt, true);
    keys.sendKey(rightAlt, false);
    keys.sendKey(KeyCodeTable::xKeycodeFor(56), true);  // Left Shift
    keys.sendKey(a, true);
    keys.sendKey(a, true);  // auto-repeat
    keys.sendKey(a, false);
    keys.sendKey(KeyCodeTable::xKeycodeFor(56), false);
    auto withoutKnocks = [&] {
        std::vector<KeySourceEvent> out;
        for (const auto& e : log.events())
            if (e.keyCode != 111) out.push_back(e);
        return out;
    };
    // A press of a key already down is what XInput2 reports for auto-repeat; RECORD sees only
    // the server's own repeats, which XTest cannot produce.
    const bool record = GetParam() == X11KeySource::Preference::RecordOnly;
    const size_t want = record ? 6 : 7;
    ASSERT_TRUE(waitUntil([&] { return withoutKnocks().size() >= want; }, testDeadline(5s))) << withoutKnocks().size();
    const auto ev = withoutKnocks();
    using T = KeySourceEvent::Type;
    struct Expect {
        T type;
        uint16_t code;
        uint64_t flags;
        bool repeat;
        const char* chars;
    };
    std::vector<Expect> expected = {
        {T::FlagsChanged, 61, Hotkey::optionFlag, false, ""},
        {T::FlagsChanged, 61, 0, false, ""},
        {T::FlagsChanged, 56, Hotkey::shiftFlag, false, ""},
        {T::KeyDown, 0, Hotkey::shiftFlag, false, "A"},
        {T::KeyDown, 0, Hotkey::shiftFlag, true, "A"},
        {T::KeyUp, 0, Hotkey::shiftFlag, false, ""},
        {T::FlagsChanged, 56, 0, false, ""},
    };
    if (record) expected.erase(expected.begin() + 4);
    ASSERT_EQ(ev.size(), expected.size());
    for (size_t i = 0; i < ev.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ev[i].type, expected[i].type);
        EXPECT_EQ(ev[i].keyCode, expected[i].code);
        EXPECT_EQ(ev[i].flags, expected[i].flags);
        EXPECT_EQ(ev[i].isRepeat, expected[i].repeat);
        EXPECT_EQ(ev[i].characters, QString::fromLatin1(expected[i].chars));
    }

    source.stop();
    EXPECT_FALSE(source.isRunning());
    const size_t after = log.size();
    keys.sendKey(a, true);
    keys.sendKey(a, false);
    // Nothing may arrive once stopped; give a live source ample time to prove otherwise.
    X11KeySource probe{testXDisplay()};
    KeyEventLog probeLog;
    ASSERT_TRUE(probe.start(probeLog.handler()));
    ASSERT_TRUE(waitUntil(
        [&] {
            keys.sendKey(a, true);
            keys.sendKey(a, false);
            return probeLog.size() >= 2;
        },
        testDeadline(5s)));
    EXPECT_EQ(log.size(), after);
}

INSTANTIATE_TEST_SUITE_P(Backends, KeySourceTest,
                         ::testing::Values(X11KeySource::Preference::XInput2Only, X11KeySource::Preference::RecordOnly),
                         [](const auto& info) {
                             return std::string(info.param == X11KeySource::Preference::RecordOnly ? "Record"
                                                                                                   : "XInput2");
                         });

TEST(KeyInjectorTest, WaitsForHeldModifiersWithinItsBound) {
    X11KeyInjector keys{testXDisplay()};
    ASSERT_TRUE(keys.isAvailable());
    EXPECT_FALSE(keys.modifierKeyHeld());
    keys.sendKey(KeyCodeTable::xKeycodeFor(55), true);  // Super held by "the user"
    EXPECT_TRUE(keys.modifierKeyHeld());
    EXPECT_FALSE(keys.waitForModifiersReleased(50ms));
    keys.sendKey(KeyCodeTable::xKeycodeFor(55), false);
    EXPECT_TRUE(keys.waitForModifiersReleased(testDeadline(1s)));
    EXPECT_NE(keys.keycodeForKeysym(0x76 /* v */), 0);
}

// Runs `meet` on one thread and, once it has returned, `then` on another while the first still
// lives (an ended thread hands its identity on to the next one, which Xlib would take for it).
// False when `then` has not finished by the deadline; its thread is then left waiting.
bool thenFinishesOnAnotherThread(const std::function<void()>& meet, std::function<void()> then) {
    std::promise<void> met;
    std::promise<void> release;
    std::thread first([&] {
        meet();
        met.set_value();
        release.get_future().wait();
    });
    met.get_future().wait();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([then = std::move(then), done] {
        then();
        done->set_value();
    }).detach();
    const bool inTime = finished.wait_for(testDeadline(10s)) == std::future_status::ready;
    release.set_value();
    first.join();
    return inTime;
}

// A thread that meets the server's end inside Xlib leaves the display locked for itself for
// good: what another thread does with that display afterwards (the listener's end, the program's
// shut-down) must not wait for it.
TEST(XlibAfterTheServerTest, ADisplayWhoseServerWentAwayClosesFromAnotherThread) {
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    XlibErrorHandlers::installHandlers();
    Display* display = XOpenDisplay(server.display().toLocal8Bit().constData());
    ASSERT_NE(display, nullptr);
    XlibErrorHandlers::keepProcessOnIOError(display);
    server.kill();
    EXPECT_TRUE(thenFinishesOnAnotherThread([display] { XSync(display, 0); },
                                            [display] { XlibErrorHandlers::closeDisplay(display); }));
}

TEST(XlibAfterTheServerTest, TheKeyInjectorAnswersAndEndsOnAnotherThread) {
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    auto* keys = new X11KeyInjector(server.display().toLocal8Bit());
    ASSERT_TRUE(keys->isAvailable());
    server.kill();
    EXPECT_TRUE(thenFinishesOnAnotherThread([keys] { keys->sendKey(KeyCodeTable::xKeycodeFor(55), true); },
                                            [keys] {
                                                EXPECT_FALSE(keys->isAvailable());
                                                EXPECT_FALSE(keys->modifierKeyHeld());
                                                delete keys;
                                            }));
}

// Stands between clients and the test desktop's X server: lets each connection's setup through,
// then ends the connection at the client's first request. The server going away in the middle of
// a client's first calls, at the same point every time.
class ServerGoneAtFirstRequest {
public:
    ServerGoneAtFirstRequest() {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The abstract name is the one xcb tries first; nothing is left on disk.
        for (int n = 600; n < 700 && m_display.isEmpty(); ++n) {
            const Address address = abstractAddress(n);
            if (::bind(m_listener, address.get(), address.length) == 0) m_display = ":" + QByteArray::number(n);
        }
        if (m_display.isEmpty() || ::listen(m_listener, 4) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) return;
        m_thread = std::thread([this] { serve(); });
    }
    ~ServerGoneAtFirstRequest() {
        if (m_thread.joinable()) {
            (void)!::write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (const int fd : {m_listener, m_stop[0], m_stop[1]})
            if (fd >= 0) ::close(fd);
    }
    ServerGoneAtFirstRequest(const ServerGoneAtFirstRequest&) = delete;
    ServerGoneAtFirstRequest& operator=(const ServerGoneAtFirstRequest&) = delete;

    QByteArray display() const { return m_display; }
    int connectionsCut() const { return m_cut.load(); }

private:
    // An abstract name is as long as the length given says, trailing zeros included.
    struct Address {
        sockaddr_un address{};
        socklen_t length = 0;
        const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
    };
    static Address abstractAddress(int display) {
        Address a;
        a.address.sun_family = AF_UNIX;
        const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(display);
        std::memcpy(a.address.sun_path + 1, name.constData(), size_t(name.size()));
        a.length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
        return a;
    }
    // False when the stop came or the deadline passed first.
    bool readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        return ::poll(fds, 2, int(testDeadline(10s).count())) > 0 && !(fds[1].revents & POLLIN) &&
               (fds[0].revents & (POLLIN | POLLHUP));
    }
    bool readExactly(int fd, char* into, size_t size) const {
        for (size_t done = 0; done < size;) {
            if (!readable(fd)) return false;
            const ssize_t n = ::read(fd, into + done, size - done);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    static bool writeAll(int fd, const QByteArray& bytes) {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    static quint16 card16(const QByteArray& bytes, int at, bool littleEndian) {
        const auto lo = quint8(bytes[littleEndian ? at : at + 1]), hi = quint8(bytes[littleEndian ? at + 1 : at]);
        return quint16(lo | (hi << 8));
    }
    static int padded(int size) { return (size + 3) & ~3; }

    void serve() {
        while (readable(m_listener)) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const Address real = abstractAddress(testXDisplay().mid(1).split('.').first().toInt());
            if (::connect(server, real.get(), real.length) == 0) pass(client, server);
            ::close(server);
            ::close(client);
        }
    }
    // The setup both ways, then the client's first request ends it.
    void pass(int client, int server) {
        QByteArray setup(12, '\0');
        if (!readExactly(client, setup.data(), 12)) return;
        const bool little = setup[0] == 'l';
        QByteArray rest(padded(card16(setup, 6, little)) + padded(card16(setup, 8, little)), '\0');
        if (!readExactly(client, rest.data(), size_t(rest.size())) || !writeAll(server, setup + rest)) return;
        QByteArray reply(8, '\0');
        if (!readExactly(server, reply.data(), 8)) return;
        QByteArray body(qsizetype(4) * card16(reply, 6, little), '\0');
        if (!readExactly(server, body.data(), size_t(body.size())) || !writeAll(client, reply + body)) return;
        // A request, not a client that hung up before asking anything.
        char first = 0;
        if (readable(client) && ::recv(client, &first, 1, MSG_PEEK) == 1) ++m_cut;
    }

    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    QByteArray m_display;
    std::atomic<int> m_cut{0};
    std::thread m_thread;
};

// The key check runs on a worker: a server that goes away in the middle of it makes it answer no,
// and the process carries on (Xlib would end it from that worker, under every other thread).
TEST(XlibAfterTheServerTest, TheKeyCheckAnswersNoWhenTheServerGoesAwayInTheMiddle) {
    EXPECT_TRUE(X11Backend{testXDisplay()}.keyInputAvailable());
    ServerGoneAtFirstRequest server;
    ASSERT_FALSE(server.display().isEmpty());
    EXPECT_FALSE(X11Backend{server.display()}.keyInputAvailable());
    EXPECT_EQ(server.connectionsCut(), 1);
}

// The key listener opens its display at start, the key injector on the paste worker at its first
// paste. A server that goes away in the middle of that open makes them answer no, and the process
// carries on with Xlib still at work: Xlib would end it from that thread, under every other.
TEST(XlibAfterTheServerTest, ADisplayWhoseServerGoesAwayInTheMiddleOfItsOpenIsNoDisplay) {
    ServerGoneAtFirstRequest server;
    ASSERT_FALSE(server.display().isEmpty());
    KeyEventLog log;
    X11KeySource keys{server.display()};
    EXPECT_FALSE(keys.start(log.handler(), X11KeySource::Preference::XInput2Only));
    EXPECT_STREQ(keys.lastError(), "no X11 display");
    bool injectorAvailable = true;
    std::thread([&] { injectorAvailable = X11KeyInjector{server.display()}.isAvailable(); }).join();
    EXPECT_FALSE(injectorAvailable);
    EXPECT_EQ(server.connectionsCut(), 2);

    X11KeySource real{testXDisplay()};
    EXPECT_TRUE(real.start(log.handler(), X11KeySource::Preference::XInput2Only)) << real.lastError();
    std::thread([&] { injectorAvailable = X11KeyInjector{testXDisplay()}.isAvailable(); }).join();
    EXPECT_TRUE(injectorAvailable);
}

QByteArray xclipOut(const QString& target = "UTF8_STRING") {
    return runTool("xclip", {"-selection", "clipboard", "-o", "-t", target});
}

TEST(ClipboardServiceTest, SnapshotsAnotherOwnersTargetsAndServesItsOwn) {
    X11ClipboardService clipboard{testXDisplay()};
    ASSERT_TRUE(clipboard.start());

    auto xclip = startTool("xclip", {"-selection", "clipboard", "-i"}, "from xclip");
    ASSERT_TRUE(waitUntil([] { return xclipOut() == "from xclip"; }));
    const ClipboardSnapshot snap = clipboard.snapshot(1 << 20, testDeadline(2s));
    EXPECT_TRUE(snap.hadOwner);
    EXPECT_EQ(snap.plainText().value_or(""), "from xclip");
    EXPECT_FALSE(snap.isConcealed());

    const uint64_t ticket = clipboard.setContents(X11ClipboardService::textItems("héllo", true));
    ASSERT_NE(ticket, 0u);
    EXPECT_TRUE(clipboard.owns(ticket));
    EXPECT_EQ(QString::fromUtf8(xclipOut()), "héllo");
    EXPECT_EQ(xclipOut("x-kde-passwordManagerHint"), "secret");
    const QByteArray targets = xclipOut("TARGETS");
    EXPECT_TRUE(targets.contains("text/plain;charset=utf-8")) << targets.constData();

    // Someone else copying ends our ownership.
    auto other = startTool("xclip", {"-selection", "clipboard", "-i"}, "user copy");
    ASSERT_TRUE(waitUntil([] { return xclipOut() == "user copy"; }));
    EXPECT_FALSE(clipboard.owns(ticket));
    EXPECT_FALSE(clipboard.release(ticket));
    EXPECT_EQ(xclipOut(), "user copy");
}

TEST(ClipboardServiceTest, LargeContentTravelsInPiecesBothWays) {
    X11ClipboardService owner{testXDisplay()}, reader{testXDisplay()};
    ASSERT_TRUE(owner.start());
    ASSERT_TRUE(reader.start());
    QByteArray blob(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < blob.size(); ++i) blob[i] = char((i * 131) % 251);
    const uint64_t ticket =
        owner.setContents({{"image/png", "image/png", 8, blob}, {"UTF8_STRING", "UTF8_STRING", 8, "x"}});
    ASSERT_NE(ticket, 0u);

    const ClipboardSnapshot snap = reader.snapshot(8 << 20, testDeadline(5s));
    ASSERT_EQ(snap.items.size(), 2u);
    EXPECT_EQ(snap.items[0].target, "image/png");
    EXPECT_EQ(snap.items[0].data, blob);
    EXPECT_TRUE(snap.complete);
    EXPECT_EQ(xclipOut("image/png"), blob);

    // Over the size cap the large target is left out, not the whole clipboard.
    const ClipboardSnapshot capped = reader.snapshot(1 << 20, testDeadline(5s));
    ASSERT_EQ(capped.items.size(), 1u);
    EXPECT_EQ(capped.items[0].target, "UTF8_STRING");
    EXPECT_FALSE(capped.complete);

    EXPECT_TRUE(owner.release(ticket));
    EXPECT_FALSE(reader.snapshot(1 << 20, 1s).hadOwner);
}

// A blob whose every offset holds a known byte, so a piece of another transfer shows.
QByteArray patterned(qsizetype size, int seed) {
    QByteArray blob(size, '\0');
    for (qsizetype i = 0; i < size; ++i) blob[i] = char((i * 131 + seed) % 251);
    return blob;
}

TEST(ClipboardServiceTest, ATargetOverItsCapIsLeftOutAndTheOthersComeThroughIntact) {
    X11ClipboardService owner{testXDisplay()}, reader{testXDisplay()};
    ASSERT_TRUE(owner.start());
    ASSERT_TRUE(reader.start());
    // Both large ones travel in pieces; the first is given up half-way, its owner still waiting
    // to send the rest while the next target is read.
    constexpr qint64 cap = 512 * 1024;
    const QByteArray over = patterned(4 * cap, 1), atCap = patterned(cap, 2);
    ASSERT_NE(owner.setContents({{"image/bmp", "image/bmp", 8, over},
                                 {"image/png", "image/png", 8, atCap},
                                 {"UTF8_STRING", "UTF8_STRING", 8, "the user's text"}}),
              0u);

    const ClipboardSnapshot snap = reader.snapshot(64 << 20, testDeadline(10s), cap);
    EXPECT_FALSE(snap.complete);
    ASSERT_EQ(snap.items.size(), 2u);
    EXPECT_EQ(snap.items[0].target, "image/png");
    EXPECT_TRUE(snap.items[0].data == atCap) << "size " << snap.items[0].data.size();
    EXPECT_EQ(snap.plainText().value_or(""), "the user's text");

    // The reader stays usable for the next snapshot.
    ASSERT_NE(owner.setContents(X11ClipboardService::textItems("next", false)), 0u);
    EXPECT_EQ(reader.snapshot(64 << 20, testDeadline(5s), cap).plainText().value_or(""), "next");
}

TEST(ClipboardServiceTest, AnOwnerListingTooManyTargetsStillGivesItsText) {
    X11ClipboardService owner{testXDisplay()}, reader{testXDisplay()};
    ASSERT_TRUE(owner.start());
    ASSERT_TRUE(reader.start());
    std::vector<ClipboardItem> items;
    for (int i = 0; i < X11ClipboardService::maxTargets + 40; ++i) {
        const QByteArray name = "x-vantrose-many-" + QByteArray::number(i);
        items.push_back({name, name, 8, "v"});
    }
    items.push_back({"UTF8_STRING", "UTF8_STRING", 8, "kept"});
    ASSERT_NE(owner.setContents(items), 0u);

    const ClipboardSnapshot snap = reader.snapshot(64 << 20, testDeadline(20s));
    EXPECT_FALSE(snap.complete);
    EXPECT_LE(snap.items.size(), size_t(X11ClipboardService::maxTargets) + 1);
    EXPECT_EQ(snap.plainText().value_or(""), "kept");
}

// The text around the cursor takes the PRIMARY selection only in one piece: a selection so large
// that its owner hands it over in pieces is not read, and the reader does not wait for it.
TEST(PrimarySelectionCapTest, OnlyASelectionInOnePieceIsRead) {
    const qint64 self = QCoreApplication::applicationPid();  // the owner below is this process
    X11ClipboardService owner(testXDisplay(), "PRIMARY");
    ASSERT_TRUE(owner.start());
    const QString onePiece(200 * 1024, 'p');
    ASSERT_NE(owner.setContents(X11ClipboardService::textItems(onePiece, false)), 0u);
    EXPECT_TRUE(PrimarySelectionReader::read(testXDisplay(), self, testDeadline(2s)).value_or("") == onePiece);

    ASSERT_NE(owner.setContents(X11ClipboardService::textItems(QString(4 << 20, 'q'), false)), 0u);
    EXPECT_FALSE(PrimarySelectionReader::read(testXDisplay(), self, std::chrono::seconds(2)).has_value());

    // The owner is not left stuck: the next small selection is read.
    ASSERT_NE(owner.setContents(X11ClipboardService::textItems("small", false)), 0u);
    EXPECT_EQ(PrimarySelectionReader::read(testXDisplay(), self, testDeadline(2s)).value_or(""), "small");
}

// Whether some client owns the X selection `name`.
bool selectionOwned(const char* name) {
    X11ClipboardService probe(testXDisplay(), name);
    return probe.start() && probe.snapshot(0, 300ms).hadOwner;
}

// The clipboard we hold when we go away (at quit): a clipboard manager is asked to take every
// target over; without one the selection is given up at once instead of left to a vanishing window.
enum class Manager { none, saveTargetsOnly, xfce4Clipman };

void PrintTo(Manager m, std::ostream* os) {
    *os << (m == Manager::none ? "no manager" : m == Manager::saveTargetsOnly ? "SAVE_TARGETS only" : "xfce4-clipman");
}

class ClipboardHandOffTest : public ::testing::TestWithParam<Manager> {};

TEST_P(ClipboardHandOffTest, ContentsOutliveTheServiceOnlyThroughAClipboardManager) {
    const bool withManager = GetParam() != Manager::none;
    std::unique_ptr<QProcess> clipman;
    std::unique_ptr<SaveTargetsManager> saver;
    if (GetParam() == Manager::xfce4Clipman) {
        clipman = startTool("xfce4-clipman", {});
        ASSERT_TRUE(waitUntil([] { return selectionOwned("CLIPBOARD_MANAGER"); }, testDeadline(20s)))
            << "no clipboard manager";
    } else if (GetParam() == Manager::saveTargetsOnly) {
        saver = std::make_unique<SaveTargetsManager>();
        ASSERT_TRUE(waitUntil([] { return selectionOwned("CLIPBOARD_MANAGER"); }, testDeadline(20s)));
    } else {
        ASSERT_FALSE(selectionOwned("CLIPBOARD_MANAGER"));
    }
    // "\x01" ends before "binary": one literal would read "\x01b" as a single character.
    const QByteArray picture(
        "\x89PNG\r\n\x1a\n\0\x01"
        "binary",
        16);
    {
        X11ClipboardService clipboard{testXDisplay()};
        ASSERT_TRUE(clipboard.start());
        auto items = X11ClipboardService::textItems("kept after quitting", false);
        items.push_back({"image/png", "image/png", 8, picture});
        ASSERT_NE(clipboard.setContents(std::move(items)), 0u);
        ASSERT_EQ(xclipOut(), "kept after quitting");
    }
    if (withManager) {
        EXPECT_EQ(xclipOut(), "kept after quitting");
        EXPECT_EQ(xclipOut("image/png"), picture);
    } else {
        EXPECT_FALSE(selectionOwned("CLIPBOARD"));
        EXPECT_TRUE(xclipOut().isEmpty());
    }
    if (saver) {
        EXPECT_EQ(saver->saves(), 1);
    }
    if (clipman) {
        clipman->kill();
        clipman->waitForFinished(5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, ClipboardHandOffTest,
                         ::testing::Values(Manager::none, Manager::saveTargetsOnly, Manager::xfce4Clipman),
                         [](const auto& info) {
                             switch (info.param) {
                             case Manager::none: return "NoManager";
                             case Manager::saveTargetsOnly: return "SaveTargetsManager";
                             default: return "Xfce4Clipman";
                             }
                         });

TEST(ActiveWindowTrackerTest, FollowsTheActiveWindowWithPidAndIdentifier) {
    FixtureApp first("TrackerFirst", "first");
    ASSERT_TRUE(first.start());

    X11ActiveWindowTracker tracker{testXDisplay()};
    std::mutex mutex;
    std::vector<ActiveWindowInfo> seen;
    ASSERT_TRUE(tracker.start([&](const ActiveWindowInfo& info) {
        std::lock_guard lock(mutex);
        seen.push_back(info);
    }));
    ASSERT_TRUE(tracker.latest().has_value());
    EXPECT_EQ(tracker.latest()->pid, first.pid());
    // One spelling on every session: a window's class is a name, in lower case.
    EXPECT_EQ(tracker.latest()->appId, "trackerfirst");
    EXPECT_EQ(tracker.latest()->title, "first");

    FixtureApp second("TrackerSecond", "second");
    ASSERT_TRUE(second.start());
    auto lastSeen = [&]() -> ActiveWindowInfo {
        std::lock_guard lock(mutex);
        return seen.empty() ? ActiveWindowInfo{} : seen.back();
    };
    ASSERT_TRUE(waitUntil([&] { return lastSeen().appId == "trackersecond"; }));
    EXPECT_EQ(lastSeen().pid, second.pid());
    EXPECT_EQ(lastSeen().appName, "Trackersecond");

    ASSERT_TRUE(first.activate());
    ASSERT_TRUE(waitUntil([&] { return lastSeen().appId == "trackerfirst"; }));
    EXPECT_EQ(lastSeen().pid, first.pid());
    EXPECT_EQ(tracker.queryNow().value_or(ActiveWindowInfo{}).appId, "trackerfirst");

    // _GTK_APPLICATION_ID outranks WM_CLASS; a desktop-file id with an installed entry keeps its
    // spelling, and its entry names the application.
    ASSERT_TRUE(TestEnvironment::installDesktopEntry("org.example.First", "Example First", "first"));
    runTool("xprop", {"-id", QString::number(first.windowId()), "-f", "_GTK_APPLICATION_ID", "8u", "-set",
                      "_GTK_APPLICATION_ID", "org.example.First"});
    EXPECT_TRUE(
        waitUntil([&] { return tracker.queryNow().value_or(ActiveWindowInfo{}).appId == "org.example.First"; }));
    EXPECT_EQ(tracker.queryNow().value_or(ActiveWindowInfo{}).appName, "Example First");
    tracker.stop();
}

// One program, one identifier and one name on every session: zenity on X11 (its class "Zenity")
// is what the Wayland sources make of the same process (its executable through the accessibility
// bus, a native window's app id), so its history rows and dashboard line are one.
TEST(ActiveWindowTrackerTest, AProgramIsSpeltAndNamedAsOnEverySession) {
    QProcess zenity;
    zenity.start(QStringLiteral("zenity"), {"--entry", "--title", "spelt once"});
    ASSERT_TRUE(zenity.waitForStarted(int(kDefaultWait.count())));
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.kill();
            p.waitForFinished(5000);
        }
    } stop{zenity};
    X11ActiveWindowTracker tracker{testXDisplay()};
    ASSERT_TRUE(tracker.start({}));
    ActiveWindowInfo info;
    ASSERT_TRUE(waitUntil(
        [&] {
            info = tracker.queryNow().value_or(ActiveWindowInfo{});
            return info.pid == zenity.processId();
        },
        testDeadline(std::chrono::seconds(10))));
    tracker.stop();
    EXPECT_EQ(info.appId, "zenity");
    EXPECT_EQ(info.appName, "Zenity");
    for (const WaylandFrontApp& other : {WaylandAppIdentity::forProcess(zenity.processId(), QStringLiteral("zenity")),
                                         WaylandAppIdentity::forAppId(QStringLiteral("zenity")),
                                         WaylandAppIdentity::forAppId(QStringLiteral("Zenity"))}) {
        EXPECT_EQ(other.appId, info.appId);
        EXPECT_EQ(other.appName, info.appName);
    }
}

// Sets a window property from a connection of the test's own, byte for byte.
bool setProperty(uint32_t window, const char* name, const char* type, const QByteArray& value) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto intern = [c](const char* atom) {
        const auto r = xcbOwned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(atom)), atom), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    xcb_void_cookie_t cookie = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, intern(name), intern(type),
                                                           8, uint32_t(value.size()), value.constData());
    const bool failed = xcbOwned(xcb_request_check(c, cookie)) != nullptr;
    xcb_disconnect(c);
    return !failed;
}

// Titles and WM_CLASS come from any client: what the tracker keeps of them is capped, and a
// character the cap cuts in two is left out, not turned into a replacement character.
struct TitleCase {
    const char* name;
    QByteArray title;
    QString expected;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class TitleCapTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleCapTest, TheTitleIsKeptUpToTheCap) {
    FixtureApp app("TitleCap", "short");
    ASSERT_TRUE(app.start());
    X11ActiveWindowTracker tracker{testXDisplay()};
    ASSERT_TRUE(tracker.start({}));
    ASSERT_TRUE(waitUntil([&] { return tracker.queryNow().value_or(ActiveWindowInfo{}).title == "short"; }));

    ASSERT_TRUE(setProperty(uint32_t(app.windowId()), "_NET_WM_NAME", "UTF8_STRING", GetParam().title));
    QString title;
    ASSERT_TRUE(waitUntil([&] {
        title = tracker.queryNow().value_or(ActiveWindowInfo{}).title;
        return title != "short";
    }));
    EXPECT_EQ(title.size(), GetParam().expected.size());
    EXPECT_TRUE(title == GetParam().expected);
    tracker.stop();
}

constexpr qsizetype kCap = X11ActiveWindowTracker::maxPropertyBytes;

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleCapTest,
    ::testing::Values(TitleCase{"ExactlyAtTheCap", QByteArray(kCap, 't'), QString(kCap, 't')},
                      TitleCase{"LongAsciiCut", QByteArray(1 << 20, 'u'), QString(kCap, 'u')},
                      // "a" then two-byte characters: the cap falls inside one.
                      TitleCase{"CutInsideACharacter", "a" + QString(kCap, QChar(0xE9)).toUtf8(),
                                "a" + QString(kCap / 2 - 1, QChar(0xE9))},
                      // Four-byte characters (two UTF-16 units each): the cap falls after two of a character's bytes.
                      TitleCase{"CutInsideAnEmoji",
                                "ab" + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(kCap).toUtf8(),
                                "ab" + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(kCap / 4 - 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActiveWindowTrackerTest, AnOversizedClassIsCappedNotCopied) {
    FixtureApp app("ClassCap", "class cap");
    ASSERT_TRUE(app.start());
    X11ActiveWindowTracker tracker{testXDisplay()};
    ASSERT_TRUE(tracker.start({}));
    ASSERT_TRUE(setProperty(uint32_t(app.windowId()), "WM_CLASS", "STRING",
                            "inst" + QByteArray(1, '\0') + QByteArray(1 << 20, 'C') + QByteArray(1, '\0')));
    ActiveWindowInfo info;
    ASSERT_TRUE(waitUntil([&] {
        info = tracker.queryNow().value_or(ActiveWindowInfo{});
        return info.appName.startsWith("Cccc");  // named from its identifier, a name in lower case
    }));
    EXPECT_LE(info.appName.toUtf8().size(), kCap);
    EXPECT_LE(info.appId.toUtf8().size(), kCap);
    tracker.stop();
}

// A session that names no X display reaches none, though the environment names a live one:
// Xlib and xcb, handed no name, would take DISPLAY's.
TEST(X11SessionTest, ASessionWithoutADisplayReachesNoneThoughTheEnvironmentNamesOne) {
    ASSERT_FALSE(testXDisplay().isEmpty()) << "run under scripts/with-desktop.sh";
    X11Backend backend{QByteArray()};
    EXPECT_TRUE(backend.unavailableReason().has_value());
    EXPECT_FALSE(backend.keyInputAvailable());
    EXPECT_FALSE(backend.canCaptureScreen());
    EXPECT_FALSE(backend.readSelection(getpid(), 200ms).has_value());
    const auto tracker = backend.makeWindowTracker();
    EXPECT_FALSE(tracker->start({}));
    const auto keys = backend.makeKeySource();
    EXPECT_FALSE(keys->start([](const KeySourceEvent&) {}, AbstractKeySource::Method::Preferred, {}));
    EXPECT_FALSE(keys->start([](const KeySourceEvent&) {}, AbstractKeySource::Method::Fallback, {}));
    X11ClipboardService clipboard{QByteArray()};
    EXPECT_FALSE(clipboard.start());
    X11KeyInjector injector{QByteArray()};
    EXPECT_FALSE(injector.isAvailable());
}

}  // namespace
