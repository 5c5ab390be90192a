#pragma once

// A real network link on this machine, for the tests and benches that must see what TCP does
// on Ethernet (MTU 1500: a large write arrives in several parts): two network namespaces of
// their own, joined by a veth pair, each end shaped by tbf to the given rate. The station's
// side has kStationAddress, the client's kClientAddress. Making them needs root and iproute2;
// where they cannot be made, ok() is false and whyNot() says why.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

class CEmulatedLink {
public:
    static constexpr const char* kStationAddress = "10.213.0.1";
    static constexpr const char* kClientAddress = "10.213.0.2";
    enum class Side { Station, Client };

    // rate as tc writes it: "100mbit", "1gbit".
    explicit CEmulatedLink(const QString& rate)
    {
        static std::atomic<int> made { 0 };
        const QString stem
            = QStringLiteral("vt%1n%2").arg(QCoreApplication::applicationPid()).arg(made++);
        m_station = stem + QLatin1Char('s');
        m_client = stem + QLatin1Char('c');
        if (::geteuid() != 0) {
            m_why = QStringLiteral("network namespaces need root");
            return;
        }
        const QString stationEnd = m_station, clientEnd = m_client; // interface names too
        const QString shape = QStringLiteral("tbf rate %1 burst 32kb latency 50ms").arg(rate);
        m_ok = ip({ "netns", "add", m_station }) && (m_made = 1, ip({ "netns", "add", m_client }))
            && (m_made = 2,
                ip({ "link", "add", stationEnd, "netns", m_station, "type", "veth", "peer", "name",
                    clientEnd, "netns", m_client }))
            && in(m_station, { "link", "set", "lo", "up" })
            && in(m_client, { "link", "set", "lo", "up" })
            && in(m_station,
                { "addr", "add", QStringLiteral("%1/24").arg(kStationAddress), "dev", stationEnd })
            && in(m_client,
                { "addr", "add", QStringLiteral("%1/24").arg(kClientAddress), "dev", clientEnd })
            && in(m_station, { "link", "set", stationEnd, "up" })
            && in(m_client, { "link", "set", clientEnd, "up" }) && tc(m_station, stationEnd, shape)
            && tc(m_client, clientEnd, shape);
    }

    ~CEmulatedLink()
    {
        // The veth pair goes with its namespaces.
        if (m_made >= 2)
            ip({ "netns", "delete", m_client });
        if (m_made >= 1)
            ip({ "netns", "delete", m_station });
    }

    CEmulatedLink(const CEmulatedLink&) = delete;
    CEmulatedLink& operator=(const CEmulatedLink&) = delete;

    bool ok() const { return m_ok; }
    QString whyNot() const { return m_why; }
    QString name(Side side) const { return side == Side::Station ? m_station : m_client; }

    // A program and its arguments, run inside side's namespace: give them to QProcess::start.
    QStringList command(Side side, const QString& program, const QStringList& arguments) const
    {
        return QStringList { QStringLiteral("netns"), QStringLiteral("exec"), name(side), program }
        + arguments;
    }
    static QString ipProgram() { return QStringLiteral("ip"); }

    // The calling thread works in side's namespace until this ends; threads it starts meanwhile
    // stay there. Sockets keep the namespace they were made in.
    class CEntered {
    public:
        CEntered(const CEmulatedLink& link, Side side)
        {
            m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            const QByteArray path = "/run/netns/" + link.name(side).toLocal8Bit();
            const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            m_ok = m_previous >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
            if (target >= 0)
                ::close(target);
        }
        ~CEntered()
        {
            if (m_previous >= 0) {
                ::setns(m_previous, CLONE_NEWNET);
                ::close(m_previous);
            }
        }
        CEntered(const CEntered&) = delete;
        CEntered& operator=(const CEntered&) = delete;
        bool ok() const { return m_ok; }

    private:
        int m_previous = -1;
        bool m_ok = false;
    };

private:
    bool ip(const QStringList& arguments)
    {
        QProcess run;
        run.start(ipProgram(), arguments);
        if (!run.waitForStarted(5000)) {
            m_why = QStringLiteral("iproute2's ip cannot be run");
            return false;
        }
        if (!run.waitForFinished(10000) || run.exitStatus() != QProcess::NormalExit
            || run.exitCode() != 0) {
            m_why = QStringLiteral("ip %1: %2")
                        .arg(arguments.join(QLatin1Char(' ')),
                            QString::fromLocal8Bit(run.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }
    bool in(const QString& space, const QStringList& arguments)
    {
        return ip(QStringList { QStringLiteral("-n"), space } + arguments);
    }
    bool tc(const QString& space, const QString& device, const QString& shape)
    {
        return ip(command(space == m_station ? Side::Station : Side::Client, QStringLiteral("tc"),
            QStringList { QStringLiteral("qdisc"), QStringLiteral("replace"), QStringLiteral("dev"),
                device, QStringLiteral("root") }
                + shape.split(QLatin1Char(' '))));
    }

    QString m_station;
    QString m_client;
    QString m_why;
    int m_made = 0; // namespaces made so far, to be deleted
    bool m_ok = false;
};
