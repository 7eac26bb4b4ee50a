#include "Core/Cloud/LoopbackServer.h"

#include "Core/LogCategories.h"
#include "Foundation/Logger.h"
#include "Foundation/PeerCredentials.h"

#include <QHostAddress>
#include <QStringList>

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace LoopbackServer {
namespace {

std::mutex g_lock;
// Addresses found held by another login user, by authority: what the hub shows, and what was
// last said in the log about each.
std::map<QString, std::pair<QUrl, uid_t>> g_refused;
std::map<QString, uid_t> g_reported;

int defaultPort(const QString& scheme) {
    return scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? 443 : 80;
}

// The numeric addresses a connection to `host` goes to when it is this computer's own: itself,
// or both loopback addresses for "localhost". Empty for any other host.
QStringList loopbackAddresses(const QString& host) {
    const QString lowered = host.toLower();
    if (lowered == QLatin1String("localhost") || lowered.endsWith(QLatin1String(".localhost")))
        return {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    const QHostAddress address(host);
    if (address.isNull()) return {};
    // A connection to the wildcard address goes to the loopback one of its family.
    if (address == QHostAddress(QHostAddress::AnyIPv4)) return {QStringLiteral("127.0.0.1")};
    if (address == QHostAddress(QHostAddress::AnyIPv6)) return {QStringLiteral("::1")};
    if (!address.isLoopback()) return {};
    return {address.toString()};
}

Holder holderOf(const std::vector<uid_t>& owners, uid_t* foreign) {
    if (owners.empty()) return Holder::nobody;
    const uid_t self = ::getuid();
    const uid_t loginMin = PeerCredentials::loginUidMin();
    for (const uid_t owner : owners) {
        if (PeerCredentials::trustedServerOwner(owner, self, loginMin)) continue;
        *foreign = owner;
        return Holder::anotherUser;
    }
    return Holder::trusted;
}

QString refusalText(const Check& check) {
    return QStringLiteral("The server at %1 is held by uid %2, another login user: nothing is sent to it")
        .arg(check.authority, QString::number(check.owner));
}

}  // namespace

Check check(const QUrl& url) {
    Check out;
    out.url = url;
    const QString scheme = url.scheme().toLower();
    const int port = url.port(defaultPort(scheme));
    out.authority = url.host().contains(QLatin1Char(':'))
                        ? QLatin1Char('[') + url.host() + QStringLiteral("]:%1").arg(port)
                        : url.host() + QStringLiteral(":%1").arg(port);
    const QStringList addresses = loopbackAddresses(url.host());
    if (addresses.isEmpty() || port <= 0 || port > 65535) return out;

    out.holder = Holder::nobody;
    for (const QString& address : addresses) {
        uid_t foreign = 0;
        const Holder holder = holderOf(
            PeerCredentials::listenerOwnersFor(address.toStdString(), static_cast<std::uint16_t>(port)), &foreign);
        if (holder == Holder::trusted) {
            // A name goes to the address the user's own server holds, never to the other one.
            if (addresses.size() > 1) out.url.setHost(address);
            out.holder = Holder::trusted;
            break;
        }
        if (holder == Holder::anotherUser && out.holder != Holder::anotherUser) {
            out.holder = Holder::anotherUser;
            out.owner = foreign;
        }
    }
    if (out.holder == Holder::trusted) out.owner = ::getuid();

    const std::lock_guard lock(g_lock);
    if (out.holder == Holder::anotherUser)
        g_refused[out.authority] = {url, out.owner};
    else
        g_refused.erase(out.authority);
    return out;
}

Check checkAndReport(const QUrl& url) {
    Check out = check(url);
    bool say = false;
    {
        const std::lock_guard lock(g_lock);
        if (out.holder == Holder::anotherUser) {
            const auto [at, added] = g_reported.try_emplace(out.authority, out.owner);
            say = added || std::exchange(at->second, out.owner) != out.owner;
        } else if (out.holder != Holder::elsewhere) {
            g_reported.erase(out.authority);
        }
    }
    if (say) VLOG_WARNING(lcNetworkSession) << refusalText(out);
    return out;
}

QString notice() {
    std::vector<QUrl> held;
    {
        const std::lock_guard lock(g_lock);
        for (const auto& [authority, refused] : g_refused) held.push_back(refused.first);
    }
    // Asked again: the hub's line goes once the address is free or the user's own again.
    QStringList lines;
    for (const QUrl& url : held) {
        const Check now = check(url);
        if (now.holder == Holder::anotherUser)
            lines << QStringLiteral(
                         "Another account on this computer (uid %1) holds %2: Vantrose sends nothing "
                         "there.")
                         .arg(QString::number(now.owner), now.authority);
    }
    return lines.join(QLatin1Char(' '));
}

}  // namespace LoopbackServer
