/*
 * Publishes one DNS-SD service through Avahi from a threaded poll. A timer fires at once and then
 * every second; it asks wanted what to announce and brings the entry group in line. Client and
 * group callbacks run on the poll's thread, and Refresh runs the same follow step under the poll's
 * lock. Sentences go to report, and a repeat of the last one is dropped. With no daemon, the
 * client waits for one, or the timer makes a new client while something is wanted.
 */
#include "platform/ServiceAnnouncer.h"

#include <QSysInfo>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

// Everything below runs on the poll's thread, or under its lock.
struct CServiceAnnouncer::State {
    Wanted wanted;
    Report report;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiTimeout* timer = nullptr;
    std::optional<ServiceAnnouncement> current; // what the group holds (or is registering)
    QString nameInUse; // current's name after any collision
    // Because of this, a state that the one-second timer meets again and again is reported only
    // once.
    QString lastReport;

    void tell(const QString& sentence)
    {
        if (sentence == lastReport)
            return;
        lastReport = sentence;
        if (report)
            report(sentence);
    }

    QString describe() const
    {
        // Callers must have current set; the service type is shown as Latin-1.
        return QStringLiteral("\"%1\" (%2, port %3)")
            .arg(nameInUse, QString::fromLatin1(current->type))
            .arg(current->port);
    }

    void withdraw()
    {
        // A reset empties the group but keeps it for the next registration; the withdrawal is
        // reported only when something was announced.
        if (group)
            avahi_entry_group_reset(group);
        if (current)
            tell(QStringLiteral("DNS-SD announcement withdrawn"));
        current.reset();
    }

    // Registers current under nameInUse; the group's callback tells how it went.
    void registerService()
    {
        if (!client || !current)
            return;
        // With no daemon, a NO_FAIL client stays in CONNECTING; this sentence is reported once and
        // nothing is registered.
        if (avahi_client_get_state(client) == AVAHI_CLIENT_CONNECTING)
            tell(QStringLiteral("not announced by DNS-SD yet: no Avahi daemon is running; "
                                "connections work as before"));
        if (avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING)
            return;
        if (!group)
            group = avahi_entry_group_new(client, &State::onGroup, this);
        if (!group) {
            tell(QStringLiteral("not announced by DNS-SD: %1")
                     .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client)))));
            return;
        }
        // The reset comes first, so a new registration after a collision or a changed announcement
        // replaces the group's service instead of adding a second one.
        avahi_entry_group_reset(group);
        AvahiStringList* txt = nullptr;
        for (const QByteArray& record : current->txt)
            txt = avahi_string_list_add(txt, record.constData());
        // Announces on every interface, over IPv4 only; domain and host are left to Avahi.
        int rc = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
            AvahiPublishFlags(0), nameInUse.toUtf8().constData(), current->type.constData(),
            nullptr, nullptr, current->port, txt);
        avahi_string_list_free(txt);
        // When a local name is taken, the next alternative is tried (for example "X" becomes "X
        // #2") until the add succeeds or fails for another reason.
        if (rc == AVAHI_ERR_COLLISION) {
            takeAlternativeName();
            return registerService();
        }
        // The group is committed only after the add succeeded; the outcome of the commit arrives
        // later in onGroup.
        if (rc >= 0)
            rc = avahi_entry_group_commit(group);
        if (rc < 0)
            tell(QStringLiteral("not announced by DNS-SD: %1")
                     .arg(QString::fromUtf8(avahi_strerror(rc))));
    }

    void takeAlternativeName()
    {
        char* next = avahi_alternative_service_name(nameInUse.toUtf8().constData());
        nameInUse = QString::fromUtf8(next);
        avahi_free(next);
    }

    void makeClient()
    {
        int error = 0;
        // NO_FAIL: with a bus but no daemon yet, the client waits for the daemon to appear.
        client = avahi_client_new(
            avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &State::onClient, this, &error);
        // When client creation fails, client stays null, and the timer tries again while current
        // is set.
        if (!client)
            tell(QStringLiteral("not announced by DNS-SD: %1 (no Avahi daemon reachable over the "
                                "system D-Bus); connections work as before")
                     .arg(QString::fromUtf8(avahi_strerror(error))));
    }

    void dropClient()
    {
        // The group is freed before the client it was made from.
        if (group) {
            avahi_entry_group_free(group);
            group = nullptr;
        }
        if (client) {
            avahi_client_free(client);
            client = nullptr;
        }
    }

    // Brings the announcement in line with what is wanted.
    void follow()
    {
        // Without a wanted callback, nothing is wanted, so any announcement is withdrawn.
        const std::optional<ServiceAnnouncement> want = wanted ? wanted() : std::nullopt;
        // When the wish is unchanged, follow does nothing, so the one-second timer costs little.
        if (want == current)
            return;
        if (!want) {
            withdraw();
            return;
        }
        // A name taken after a collision is kept while the wanted name stays the same, so a change
        // of port or records alone does not return to the taken name.
        if (!current || current->name != want->name)
            nameInUse = want->name;
        current = want;
        if (!client)
            makeClient(); // a daemon may have come since the last try
        registerService();
    }

    static void onTimer(AvahiTimeout* timeout, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        // While there is no client, every tick tries again, so a daemon that starts later is
        // found; follow alone would skip this when the wish is unchanged.
        if (!self->client && self->current) {
            self->makeClient();
            self->registerService();
        }
        self->follow();
        timeval next {};
        // Sets the timer one second ahead, since each update sets a single expiry.
        avahi_elapse_time(&next, 1000, 0);
        avahi_threaded_poll_get(self->poll)->timeout_update(timeout, &next);
    }

    static void onClient(AvahiClient* client, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        // The client is stored first, because during avahi_client_new this field is not yet
        // assigned and registerService reads it.
        self->client = client; // the callback may run inside avahi_client_new
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->registerService();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is being settled; the service is added again once running.
            if (self->group)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->registerService(); // says why nothing is announced yet
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away (or restarted): start again with a fresh client, which
            // waits for the daemon to come back.
            if (self->current)
                self->tell(QStringLiteral("DNS-SD announcement lost: %1")
                               .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client)))));
            self->group = nullptr; // freed with the client
            avahi_client_free(client);
            self->client = nullptr;
            // The fresh client reports RUNNING once the daemon is back, and registerService then
            // announces the kept current again.
            self->makeClient();
            break;
        }
    }

    static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        // Stored here as well, for a callback that arrives before avahi_entry_group_new has
        // returned.
        self->group = group;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: {
            QString txt;
            for (const QByteArray& record : self->current->txt)
                txt += QLatin1Char(' ') + QString::fromUtf8(record);
            self->tell(QStringLiteral("announced by DNS-SD as %1,%2").arg(self->describe(), txt));
            break;
        }
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another host holds the name: the group moves to the next alternative and registers
            // again.
            self->takeAlternativeName();
            self->registerService();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->tell(QStringLiteral("not announced by DNS-SD: %1")
                           .arg(QString::fromUtf8(avahi_strerror(
                               avahi_client_errno(avahi_entry_group_get_client(group))))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

// The first tick is due at once, so the first announcement needs no Refresh. If the poll cannot be
// made or started, poll stays null and every other member returns early.
CServiceAnnouncer::CServiceAnnouncer(Wanted wanted, Report report)
    : m_state(std::make_unique<State>())
{
    m_state->wanted = std::move(wanted);
    m_state->report = std::move(report);
    m_state->poll = avahi_threaded_poll_new();
    if (!m_state->poll)
        return;
    timeval first {};
    avahi_elapse_time(&first, 0, 0);
    m_state->timer = avahi_threaded_poll_get(m_state->poll)
                         ->timeout_new(avahi_threaded_poll_get(m_state->poll), &first,
                             &State::onTimer, m_state.get());
    if (avahi_threaded_poll_start(m_state->poll) < 0) {
        avahi_threaded_poll_free(m_state->poll);
        m_state->poll = nullptr;
    }
}

CServiceAnnouncer::~CServiceAnnouncer()
{
    if (!m_state->poll)
        return;
    // Stops and joins the poll's thread, so no callback runs during the cleanup below.
    avahi_threaded_poll_stop(m_state->poll);
    // The thread has ended: the state is this thread's now.
    if (m_state->current && m_state->group)
        avahi_entry_group_reset(m_state->group);
    m_state->dropClient();
    avahi_threaded_poll_free(m_state->poll); // frees the timer with the poll
}

void CServiceAnnouncer::Refresh()
{
    if (!m_state->poll)
        return;
    // The lock keeps follow from running alongside a callback on the poll's thread.
    avahi_threaded_poll_lock(m_state->poll);
    m_state->follow();
    avahi_threaded_poll_unlock(m_state->poll);
}

// Takes the first label of the host name; for example, "station.local" gives "station". An empty
// label falls back to "localhost".
QString LocalHostLabel()
{
    const QString host = QSysInfo::machineHostName();
    const QString label = host.section(QLatin1Char('.'), 0, 0);
    return label.isEmpty() ? QStringLiteral("localhost") : label;
}
