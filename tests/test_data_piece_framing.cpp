// Where a data piece ends: at the receive size, at what the photo still lacks, at the size the
// client's pieces have had, or after a quiet time; and what each ended piece teaches.

#include "server/DataPieceFraming.h"

#include <gtest/gtest.h>
#include <vector>

using End = CDataPieceFraming::End;

TEST(DataPieceFraming, LimitIsTheReceiveSizeUnlessThePhotoLacksLess)
{
    struct Case {
        int receiveSize;
        qint64 expected, received, limit;
    };
    for (const Case c :
        { Case { 65536, 3000000, 0, 65536 }, Case { 65536, 3000000, 2949120, 50880 },
            Case { 65536, 100, 100, 65536 }, // complete already: every piece may be whole
            Case { 65536, 0, 0, 65536 }, // no size declared, or a malformed one
            Case { 64, 100, 64, 36 }, Case { 64, 100, 120, 64 } }) {
        EXPECT_EQ(CDataPieceFraming::Limit(c.receiveSize, c.expected, c.received), c.limit)
            << c.receiveSize << " " << c.expected << " " << c.received;
    }
}

// One client's pieces, each as it ended at the station, with what the station must do with the
// first part of the next piece.
TEST(DataPieceFraming, LearnsTheClientsPieceSizeAndKeepsItAgainstOneOffs)
{
    struct Step {
        qint64 endedBytes; // a piece that ended
        End end;
        qint64 learnt; // the size learnt afterwards
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "pieces of the receive size teach nothing",
            { { 4096, End::Limit, 0 }, { 4096, End::Limit, 0 } } },
        { "a smaller client's first piece, then its size",
            { { 2048, End::Quiet, 2048 }, { 2048, End::LearntSize, 2048 },
                { 100, End::Limit, 2048 } } },
        { "one short piece leaves the size",
            { { 2048, End::Quiet, 2048 }, { 1, End::Quiet, 2048 }, { 2048, End::LearntSize, 2048 },
                { 1, End::Quiet, 2048 } } },
        { "a cut piece and its remainder leave the size",
            { { 2048, End::Quiet, 2048 }, { 1448, End::Quiet, 2048 }, { 600, End::Quiet, 2048 } } },
        { "two short pieces of one size in a row: smaller pieces",
            { { 2048, End::Quiet, 2048 }, { 1024, End::Quiet, 2048 },
                { 1024, End::Quiet, 1024 } } },
        { "larger pieces than learnt are learnt",
            { { 1024, End::Quiet, 1024 }, { 3000, End::Quiet, 3000 } } },
        { "a piece of the receive size beyond the learnt one forgets it",
            { { 1024, End::Quiet, 1024 }, { 4096, End::Limit, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDataPieceFraming framing;
        for (const Step& s : c.steps) {
            framing.PieceEnded(s.endedBytes, s.end);
            EXPECT_EQ(framing.learntSize(), s.learnt) << "after " << s.endedBytes;
        }
    }
}

TEST(DataPieceFraming, PieceIsCompleteAtTheLimitOrTheLearntSizeOnly)
{
    CDataPieceFraming framing;
    EXPECT_FALSE(framing.Complete(1448, 4096)); // nothing learnt: wait for more
    EXPECT_TRUE(framing.Complete(4096, 4096));
    EXPECT_EQ(framing.CompletedBy(4096, 4096), End::Limit);
    framing.PieceEnded(2048, End::Quiet);
    EXPECT_FALSE(framing.Complete(1448, 4096));
    EXPECT_TRUE(framing.Complete(2048, 4096));
    EXPECT_EQ(framing.CompletedBy(2048, 4096), End::LearntSize);
    EXPECT_FALSE(framing.Complete(2896, 4096)); // larger than learnt: wait for the rest
    EXPECT_TRUE(framing.Complete(1000, 1000)); // the photo's last bytes
}
