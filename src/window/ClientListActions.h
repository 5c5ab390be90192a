#pragma once

#include "core/StationEvents.h"

class CClientList;
class CStation;

// The client list shows the station's client list and carries the operator's actions to the
// station: a click on one of the station's own addresses makes it the listening address while
// connections are switched off; a state chosen for a client admits or refuses it; a cut-off
// wakes and ends the running session. The rows follow the station's events, posted to the
// window's thread. Window's thread only; the station and the list outlive it.
class CClientListFollower {
public:
    CClientListFollower(CClientList* list, CStation& station);
    CClientListFollower(const CClientListFollower&) = delete;
    CClientListFollower& operator=(const CClientListFollower&) = delete;

private:
    void follow(const StationEvent& event);

    CClientList* m_list;
    CStation& m_station;
    CPostedObserver m_observer;
    CStationSubscription m_subscription;
};
