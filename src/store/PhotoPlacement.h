#pragma once

#include "core/Settings.h"
#include "platform/Clock.h"

#include <QString>
#include <functional>

// The file-system steps of placing a received photo, each one the only change it makes. A
// station killed before any of them, or after the last, has lost neither the older photo of the
// name nor the newer one.
enum class PlacementStep {
    MoveToFreeName, // the name is free: a move that never replaces
    DropResend, // the same bytes are saved already: the temporary file goes
    KeepOlder, // the older photo gets a second name in "replaced/" (a link or a flushed copy)
    SwapIn, // the newer photo takes the name in one rename (one file system)
    CopyIn, // the newer photo is copied beside the name, hidden (another file system)
    SwapInCopy, // that copy takes the name in one rename
    RemoveSource, // the temporary file of a photo now in place goes
};

// Where a received photo ended up; a value the mover tells apart for its log lines.
struct PhotoPlacement {
    enum class Result {
        Moved, // its name was free
        Replaced, // it took the name; the older photo is kept at keptPath
        KeptBoth, // saved under a numbered name beside the older photo
        Resend, // the same bytes were saved already (at path); nothing new is kept
        Failed, // cause says why; the older photo is where it was, the newer one in its source
    };
    Result result = Result::Failed;
    QString path; // where the photo is now
    QString keptPath; // Replaced: where the older photo is now
    QString cause; // Failed: why, as a log line gives it
};

// The station's folder for photos that a newer one of the same name replaced, beside "image";
// created when first needed.
QString ReplacedFolder();

// The name under which a replaced photo is kept: "IMG_0001.JPG" replaced on 16 December 2026 at
// 08:34:07.123 is kept as "IMG_0001_20261216-083407-123.JPG".
QString KeptPhotoName(const QString& name, const vt::LocalDateTime& when);

// The numbered name of a photo kept beside one of the same name: "IMG_0001.JPG" and 2 give
// "IMG_0001_2.JPG"; a name without a dot gets the number at its end.
QString NumberedPhotoName(const QString& name, int number);

// Puts the received photo source (the temporary file) at target (the save folder and the
// photo's plain name) by the mode's rule for a name that is taken. The older photo is first
// kept in "replaced/", then its name passes to the newer one in one rename; it is never deleted.
// A failure leaves both photos where they were. Runs on
// the mover's thread with the core's mover lock held; beforeStep (a test seam) runs before each
// step.
PhotoPlacement PlaceReceivedPhoto(const QString& source, const QString& target, SameNameMode mode,
    const std::function<void(PlacementStep)>& beforeStep = {});
