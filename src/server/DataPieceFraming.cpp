#include "server/DataPieceFraming.h"

qint64 CDataPieceFraming::Limit(int receiveSize, qint64 expectedBytes, qint64 receivedBytes)
{
    const qint64 lacking = expectedBytes - receivedBytes;
    return lacking > 0 ? qMin<qint64>(receiveSize, lacking) : receiveSize;
}

bool CDataPieceFraming::Complete(qint64 pieceBytes, qint64 limit) const
{
    return pieceBytes >= limit || (m_nLearnt > 0 && pieceBytes == m_nLearnt);
}

CDataPieceFraming::End CDataPieceFraming::CompletedBy(qint64 pieceBytes, qint64 limit) const
{
    return pieceBytes >= limit ? End::Limit : End::LearntSize;
}

void CDataPieceFraming::PieceEnded(qint64 pieceBytes, End end)
{
    switch (end) {
    case End::Limit:
        // A piece larger than the learnt size: the client's pieces are not what was learnt.
        if (pieceBytes > m_nLearnt)
            m_nLearnt = 0;
        m_nLastShort = 0;
        break;
    case End::LearntSize:
        m_nLastShort = 0;
        break;
    case End::Quiet:
        if (m_nLearnt == 0 || pieceBytes > m_nLearnt) {
            m_nLearnt = pieceBytes;
            m_nLastShort = 0;
        } else if (pieceBytes == m_nLastShort) {
            // Two short pieces of one size in a row: the client's pieces became smaller. A
            // single short one (a piece cut by a long gap, the remainder of such a piece, a
            // one-off short write) leaves the size as it was.
            m_nLearnt = pieceBytes;
            m_nLastShort = 0;
        } else {
            m_nLastShort = pieceBytes;
        }
        break;
    }
}
