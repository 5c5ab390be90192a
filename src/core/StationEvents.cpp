#include "core/StationEvents.h"

#include "core/ClientStates.h"

#include <QDateTime>
#include <algorithm>

bool ClientRecord::local() const
{
    return state == ClientState::Local;
}

void CStationEvents::Subscribe(IStationObserver* observer)
{
    std::lock_guard lock(m_mutex);
    m_observers.push_back(observer);
}

void CStationEvents::Unsubscribe(IStationObserver* observer)
{
    std::lock_guard lock(m_mutex);
    m_observers.erase(
        std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void CStationEvents::Publish(StationEvent event)
{
    event.wallMs = QDateTime::currentMSecsSinceEpoch();
    // One event at a time, so that every observer sees them in one order. Observers return at
    // once, so the lock is never held for long; an observer that publishes in turn re-enters.
    std::lock_guard lock(m_mutex);
    const std::vector<IStationObserver*> observers = m_observers;
    for (IStationObserver* observer : observers)
        observer->OnStationEvent(event);
}

CPostedObserver::CPostedObserver(QObject* context, std::function<void(const StationEvent&)> handler)
    : m_context(context)
    , m_handler(std::make_shared<std::function<void(const StationEvent&)>>(std::move(handler)))
{
}

void CPostedObserver::OnStationEvent(const StationEvent& event)
{
    QMetaObject::invokeMethod(
        m_context, [handler = m_handler, event] { (*handler)(event); }, Qt::QueuedConnection);
}
