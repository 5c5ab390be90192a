#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// What a watched folder's photo is known by: its name and what stat says of it, and, once it
// has been read, the SHA-256 of its bytes.
struct PhotoIdentity {
    QString name;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    QByteArray sha256; // hex; empty until read
};

// The journal of a watched folder: one line per photo the station confirmed ("pic_ok"),
// appended and flushed to the disk before the photo counts as sent, so that after a crash, a
// power cut or a restart no confirmed photo is sent again and every other one is. A photo is
// the same one when its name and stat match a line (no need to read it), or its name and its
// bytes' hash (touched or copied again). The journal file is locked while it is open: two
// senders on one folder would send its photos twice.
//
// Line format, UTF-8: "saved<TAB>sha256<TAB>size<TAB>mtime_ns<TAB>name". A torn last line (a
// crash in the middle of the append) is ignored.
class CPhotoJournal {
public:
    CPhotoJournal() = default;
    ~CPhotoJournal();
    CPhotoJournal(const CPhotoJournal&) = delete;
    CPhotoJournal& operator=(const CPhotoJournal&) = delete;

    // Opens (creating it) and reads the journal; false with a sentence in error when it cannot
    // be opened, read or locked.
    bool Open(const QString& path, QString* error);
    QString Path() const { return m_path; }

    bool KnownByStat(const PhotoIdentity& photo) const;
    bool KnownByHash(const PhotoIdentity& photo) const;
    // Appends the confirmed photo and flushes it to the disk; false when that failed.
    bool RecordSaved(const PhotoIdentity& photo);

private:
    void remember(const PhotoIdentity& photo);
    static QString statKey(const PhotoIdentity& photo);
    static QString hashKey(const PhotoIdentity& photo);

    int m_fd = -1;
    QString m_path;
    bool m_bEndsInNewline = true;
    QSet<QString> m_byStat;
    QSet<QString> m_byHash;
};

// Where a folder's journal lives: ".vantego-send.journal" inside the folder when the folder is
// writable, otherwise a file named after the folder's path under the user's state folder
// ($XDG_STATE_HOME, or ~/.local/state, then "vantego-send/").
QString DefaultJournalPath(const QString& folder);
