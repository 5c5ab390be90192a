#pragma once

#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class CStationCore;

// The outcome of one move, handed from the mover to whoever waits for it.
class MoveOutcomeChannel {
public:
    void set(bool moved);
    bool wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<bool> m_moved;
};

// Waits for the outcome of the move it was handed with.
class MoveOutcomeWaiter {
public:
    explicit MoveOutcomeWaiter(std::shared_ptr<MoveOutcomeChannel> channel)
        : m_channel(std::move(channel))
    {
    }
    // True once the photo is in the save folder, false once the move has failed.
    bool wait() { return m_channel->wait(); }

private:
    std::shared_ptr<MoveOutcomeChannel> m_channel;
};

// The start record of one mover.
struct MoveTask {
    QString source; // the temporary file in the image folder
    QString target; // the save folder, "/", and the photo's name
    QString name; // the photo's name, as the client gave it
    QString clientAddress; // who sent it
    std::shared_ptr<MoveOutcomeChannel> outcome;
};

// Moves one photo into the save folder under the core's mover lock then its transfer lock by
// the same-name rule in force (PlaceReceivedPhoto: an older photo of the name is kept in
// "replaced/", or the newer one saved under a numbered name); reports the outcome as soon as the
// photo is in place or the move has failed, then makes the thumbnail and shows the photo. Runs on
// a mover thread of its own.
void PhotoMoverProc(CStationCore& core, std::unique_ptr<MoveTask> task);

// Starts a mover on a worker thread of the core for the task and returns the waiter of its outcome.
MoveOutcomeWaiter StartPhotoMover(CStationCore& core, MoveTask task);

// What follows the target in the "未能移动新照片:" line: " (" cause ")", or nothing.
QString MoveFailureCauseText(const QString& cause);

// A photo name that may be joined to the save folder: not empty, not "." or "..", and without
// "\", "/" or ":".
bool IsPlainPhotoName(const QString& name);
