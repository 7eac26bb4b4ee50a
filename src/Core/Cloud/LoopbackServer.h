#pragma once

#include <QString>
#include <QUrl>

#include <sys/types.h>

// A server on this computer's loopback address is reached on a port that any local account can
// take while the server does not hold it. Before anything of the user's goes to such an address
// (a request, a token, audio, text), the kernel is asked who holds that port: the user, root and
// the system accounts below the login range (where packaged servers run) are trusted; another
// login user is not, and is sent nothing. An address off this computer is the user's own choice
// and is used as it is.
namespace LoopbackServer {

enum class Holder {
    elsewhere,    // not a loopback address
    trusted,      // held by the user, root or a system account
    nobody,       // nothing listens there (and a port found free may be taken before a connection)
    anotherUser,  // another login user holds it
};

struct Check {
    Holder holder = Holder::elsewhere;
    // Where to connect: the address given, or for a name such as "localhost" the one of its
    // addresses that a trusted server holds.
    QUrl url;
    uid_t owner = 0;    // anotherUser: who
    QString authority;  // "127.0.0.1:8787", as the user configured it

    bool sendable() const { return holder == Holder::elsewhere || holder == Holder::trusted; }
};

// Who holds the address `url` names (http, https, ws or wss). Also keeps what the hub shows.
Check check(const QUrl& url);

// The same, said in the log once while another login user holds an address (again once the
// holder changes): "The server at 127.0.0.1:8787 is held by uid N, another login user: nothing
// is sent to it".
Check checkAndReport(const QUrl& url);

// What the hub says while another login user holds an address the program was about to use
// (as found at the latest check of each address); empty when none.
QString notice();

}  // namespace LoopbackServer
