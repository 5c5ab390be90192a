#pragma once

class CClientList;
class CStation;

// What the server does about the operator's actions in the client list: a click on one of the
// station's own addresses makes it the listening address while connections are switched off; a
// cut-off wakes and ends the running session. Window's thread only.
void ConnectClientListToServer(CClientList* list, CStation& station);
