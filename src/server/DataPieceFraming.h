#pragma once

#include <QtGlobal>

// Where a data piece of a photo ends. A client writes each piece in one go and waits for its
// replies, but TCP may deliver the piece in several parts; the station answers the piece, not
// the parts. A piece is complete once it reaches the session's receive size or what the photo
// still lacks of its declared size, or once it has the size the client's pieces have had in
// this session (learnt from pieces that ended in a quiet time: a client's rate may be below the
// station's). Anything else waits for more bytes, at most a short quiet time.
//
// Runs on the server thread (one per session).
class CDataPieceFraming {
public:
    // How long a piece that is not complete waits for its next part before it is taken as it
    // is. Long enough for the gaps inside one write on a local network (the segments of a
    // burst, a round trip for the sender's window), short enough to cost little where the
    // client's piece was really that short.
    static constexpr int kQuietMs = 50;

    enum class End { Limit, LearntSize, Quiet };

    // The most bytes the piece may have: the receive size, and no more than the photo still
    // lacks while it lacks any.
    static qint64 Limit(int receiveSize, qint64 expectedBytes, qint64 receivedBytes);

    // The piece of pieceBytes bytes needs no more bytes.
    bool Complete(qint64 pieceBytes, qint64 limit) const;
    // Why a piece that Complete() accepted ended.
    End CompletedBy(qint64 pieceBytes, qint64 limit) const;

    // A piece ended; what it tells about the client's piece size is kept.
    void PieceEnded(qint64 pieceBytes, End end);

    qint64 learntSize() const { return m_nLearnt; }

private:
    qint64 m_nLearnt = 0; // 0 while the client's piece size is unknown
    qint64 m_nLastShort = 0; // a quiet-ended piece shorter than the learnt size, just before
};
