/*
 * Browses for one DNS-SD service type through an Avahi client that runs on a private simple poll
 * loop, and resolves each reported service to an IPv4 address. onBrowsed and onResolved share one
 * Browse record. Each new service starts a resolver and raises the resolving count, and each
 * resolver's answer lowers it. BrowseServices iterates the loop until the browser has said all it
 * has for now with no resolver pending, or the browse fails, or the time runs out.
 */
#include "platform/ServiceBrowser.h"

#include <QElapsedTimer>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <memory>

// Only a record longer than key with '=' right after it matches. For key "id", "id=7" gives "7",
// while "ids=7" and "id" give nothing. "id=" gives an empty value, the same as no record.
QByteArray FoundService::txtValue(QByteArrayView key) const
{
    for (const QByteArray& record : txt) {
        if (record.size() > key.size() && record.startsWith(key) && record.at(key.size()) == '=')
            return record.mid(key.size() + 1);
    }
    return {};
}

namespace {

// State shared by the callbacks and the polling loop; found points at the caller's list.
struct Browse {
    AvahiClient* client = nullptr;
    QList<FoundService>* found = nullptr;
    // Resolvers started and not yet answered; the loop waits for this to reach 0.
    int resolving = 0;
    bool allForNow = false;
    bool failed = false;
    QString error;
};

void onResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
    AvahiResolverEvent event, const char* name, const char*, const char*, const char* hostName,
    const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
    void* userdata)
{
    auto* browse = static_cast<Browse*>(userdata);
    // Only found events with an IPv4 address add a service. Failed or other answers add nothing,
    // but the resolver is still freed and counted down below.
    if (event == AVAHI_RESOLVER_FOUND && address && address->proto == AVAHI_PROTO_INET) {
        FoundService service;
        service.name = QString::fromUtf8(name);
        service.hostName = QString::fromUtf8(hostName);
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        service.address = QString::fromLatin1(text);
        service.port = port;
        for (AvahiStringList* record = txt; record; record = avahi_string_list_get_next(record))
            service.txt.append(
                QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(record)),
                    qsizetype(avahi_string_list_get_size(record))));
        // The same service can be reported more than once, for example on several interfaces. One
        // with the same name, address and port is listed only once.
        bool seen = false;
        for (const FoundService& other : *browse->found)
            seen = seen
                || (other.name == service.name && other.address == service.address
                    && other.port == service.port);
        if (!seen)
            browse->found->append(service);
    }
    avahi_service_resolver_free(resolver);
    --browse->resolving;
}

void onBrowsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
    AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
    AvahiLookupResultFlags, void* userdata)
{
    auto* browse = static_cast<Browse*>(userdata);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        // A resolver that cannot be made is not counted, so the loop never waits for an answer
        // that cannot come.
        if (avahi_service_resolver_new(browse->client, interface, protocol, name, type, domain,
                AVAHI_PROTO_INET, AvahiLookupFlags(0), onResolved, browse))
            ++browse->resolving;
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        browse->allForNow = true;
        break;
    case AVAHI_BROWSER_FAILURE:
        browse->failed = true;
        browse->error = QString::fromUtf8(avahi_strerror(avahi_client_errno(browse->client)));
        break;
    // Removals are ignored, since the list is a single snapshot.
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

} // namespace

namespace vt {

bool BrowseServices(
    const QByteArray& type, int timeoutMs, QList<FoundService>* found, QString* error)
{
    // Cleared first so that entries from an earlier call never mix in.
    found->clear();
    const std::unique_ptr<AvahiSimplePoll, void (*)(AvahiSimplePoll*)> poll(
        avahi_simple_poll_new(), avahi_simple_poll_free);
    if (!poll) {
        *error = QStringLiteral("out of memory");
        return false;
    }
    Browse browse;
    browse.found = found;
    int rc = 0;
    // Declared after poll, so it is freed before the poll it runs on.
    const std::unique_ptr<AvahiClient, void (*)(AvahiClient*)> client(
        avahi_client_new(
            avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), nullptr, nullptr, &rc),
        avahi_client_free);
    if (!client) {
        *error = QString::fromUtf8(avahi_strerror(rc));
        return false;
    }
    browse.client = client.get();
    if (!avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
            type.constData(), nullptr, AvahiLookupFlags(0), onBrowsed, &browse)) {
        *error = QString::fromUtf8(avahi_strerror(avahi_client_errno(client.get())));
        return false;
    }
    // The browser and its resolvers go with the client.
    QElapsedTimer clock;
    clock.start();
    // For example, with timeoutMs 2000 and 1500 elapsed, the next iteration blocks at most 500 ms.
    // Running out of time, or a poll error, returns true with what was found so far.
    while (!browse.failed && !(browse.allForNow && browse.resolving == 0)) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        if (avahi_simple_poll_iterate(poll.get(), int(left)) != 0)
            break;
    }
    // A failure returns false, but found keeps any services added before it.
    if (browse.failed) {
        *error = browse.error;
        return false;
    }
    return true;
}

} // namespace vt
