#include "WindowTestSupport.h"
#include "server/Station.h"
#include "views/ClientList.h"
#include "views/StatusCombo.h"
#include "window/BlockListDialog.h"
#include "window/ClientListActions.h"

#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

const QString kLocal = QStringLiteral("本机");
const QString kReceive = QStringLiteral("接收");
const QString kRefuse = QStringLiteral("拒收");

} // namespace

// Two local-address rows and one client row of the station's client list, shown in a window of
// their own.
class ClientListTest : public StationTest {
protected:
    void SetUp() override
    {
        testApplication();
        StationTest::SetUp();
        m_list = std::make_unique<CClientList>();
        m_list->resize(290, 280);
        m_list->SetupColumns();
        makeStationFolders();
        m_station = std::make_unique<CStation>(nullptr);
        m_station->clients().ListLocalAddresses(
            { QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7") });
        bool listed = false;
        m_clientKey = m_station->clients().ClaimRow(QStringLiteral("192.168.1.20"), &listed);
        m_follower = std::make_unique<CClientListFollower>(m_list.get(), *m_station);
        m_list->show();
    }

    void TearDown() override
    {
        m_follower.reset();
        m_list.reset();
        m_station.reset();
        StationTest::TearDown();
    }

    // The operator picks entry index in the open drop-down.
    void choose(int index)
    {
        m_list->statusEditor()->setCurrentIndex(index);
        m_list->statusEditor()->hidePopup();
        ASSERT_TRUE(pumpUntil([&] { return !m_list->editorOpen(); }, std::chrono::seconds(5)));
    }

    QStringList entries() const
    {
        QStringList texts;
        for (int i = 0; i < m_list->statusEditor()->count(); ++i)
            texts << m_list->statusEditor()->itemText(i);
        return texts;
    }

    QPoint cellCentre(int row, int column) const
    {
        return m_list->visualRect(m_list->model()->index(row, column)).center();
    }

    std::unique_ptr<CClientList> m_list;
    std::unique_ptr<CStation> m_station;
    std::unique_ptr<CClientListFollower> m_follower;
    quint64 m_clientKey = 0;
};

TEST_F(ClientListTest, ColumnsShareTheClientWidthAndRowsKeepTheirKeys)
{
    EXPECT_EQ(m_list->columnWidth(0), m_list->contentsRect().width() / 2);
    EXPECT_EQ(m_list->columnWidth(1), m_list->columnWidth(0));

    const quint64 key = m_list->ClientRowKey(2);
    EXPECT_NE(key, 0u);
    EXPECT_EQ(m_list->ClientRowStateByKey(key), kReceive);
    m_list->removeRow(0); // the operator removes a row above it
    EXPECT_EQ(m_list->ClientRowKey(1), key);
    m_list->RemoveClientRowByKey(key);
    EXPECT_TRUE(m_list->ClientRowStateByKey(key).isNull());
    EXPECT_EQ(m_list->rowCount(), 1);

    // Missing rows read as empty and are never written.
    EXPECT_EQ(m_list->ClientRowText(5, 0), QStringLiteral(""));
    EXPECT_EQ(m_list->ClientRowKey(-1), 0u);
    m_list->SetClientRowText(5, 1, kRefuse);
    EXPECT_EQ(m_list->rowCount(), 1);
}

TEST_F(ClientListTest, AddressClickChoosesTheListeningAddressOnlyWhileSwitchedOff)
{
    const struct {
        int row;
        bool allowConnect;
        const char* expected;
    } cases[] = {
        { 1, false, "10.0.0.7" }, // a local-address row while switched off
        { 0, false, "" }, // the first row never counts
        { 1, true, "" }, // switched on: nothing changes
        { 2, false, "" }, // a client row is not a local address
    };
    for (const auto& c : cases) {
        m_station->settings().m_bindAddress.set(QByteArray());
        m_station->server().m_bAllowConnect = c.allowConnect;
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, cellCentre(c.row, 0));
        EXPECT_EQ(m_list->clickedRow(), c.row);
        EXPECT_EQ(m_station->settings().m_bindAddress.get(), QByteArray(c.expected))
            << "row " << c.row;
    }
}

TEST_F(ClientListTest, StateEditorOpensOverTheCellAndWritesTheChoiceBack)
{
    for (int round = 0; round < 3; ++round) {
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, cellCentre(2, 1));
        ASSERT_TRUE(m_list->editorOpen());
        CStatusCombo* editor = m_list->statusEditor();
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->parentWidget(), m_list->viewport());
        const QRect cell = m_list->visualRect(m_list->model()->index(2, 1));
        // One pixel inside the cell, as wide as the column.
        const int right = cell.left() + m_list->columnWidth(1) - 1;
        EXPECT_EQ(editor->geometry(),
            QRect(QPoint(cell.left() + 1, cell.top() + 1), QPoint(right - 1, cell.bottom() - 1)));
        EXPECT_EQ(entries(), (QStringList { kReceive, kRefuse }));
        EXPECT_EQ(editor->currentText(), m_list->ClientRowText(2, 1));

        const int pick = round % 2 == 0 ? 1 : 0;
        choose(pick);
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(m_list->ClientRowText(2, 1), pick == 1 ? kRefuse : kReceive);
        EXPECT_EQ(m_list->chosenStatus(), pick == 1 ? kRefuse : kReceive);
    }
}

TEST_F(ClientListTest, ClicksWhileTheEditorIsOpen)
{
    // The same cell again keeps the editor open.
    m_list->OnClickClientList(2, 1);
    m_list->OnClickClientList(2, 1);
    EXPECT_TRUE(m_list->editorOpen());
    EXPECT_EQ(m_list->editRow(), 2);

    // Text typed into the field goes back into the cell when another cell is clicked; a text
    // that is no state is not taken by the station, and the cell shows its state again.
    m_list->statusEditor()->setEditText(QStringLiteral("待定"));
    m_list->OnClickClientList(2, 0);
    EXPECT_FALSE(m_list->editorOpen());
    EXPECT_FALSE(m_list->statusEditor()->isVisible());
    EXPECT_EQ(m_list->ClientRowText(2, 1), kReceive);
    EXPECT_EQ(m_station->clients().StateOf(m_clientKey), kReceive);

    // The state cell of the first row opens nothing.
    m_list->OnClickClientList(0, 1);
    EXPECT_FALSE(m_list->editorOpen());
    EXPECT_EQ(m_list->ClientRowText(0, 1), kLocal);
}

TEST_F(ClientListTest, EditorLeftWithoutAChoiceGetsTheLastChosenState)
{
    // Nothing edited yet: losing the focus writes nowhere.
    m_list->OnKillFocusStatusCombo();
    EXPECT_EQ(m_list->ClientRowText(2, 1), kReceive);

    m_list->OnClickClientList(2, 1);
    m_list->OnKillFocusStatusCombo();
    EXPECT_FALSE(m_list->editorOpen());
    EXPECT_EQ(m_list->ClientRowText(2, 1), kRefuse) << "fresh run: the chosen state starts as 拒收";

    m_list->OnClickClientList(2, 1);
    choose(0);
    m_list->SetClientRowText(2, 1, QStringLiteral("x"));
    m_list->OnKillFocusStatusCombo();
    EXPECT_EQ(m_list->ClientRowText(2, 1), kReceive);
}

TEST_F(ClientListTest, RightDoubleClickOnAnAddressBelowTheFirstRowRemovesIt)
{
    const struct {
        int row;
        int column;
        bool removed;
    } cases[] = {
        { 0, 0, false }, // the first row
        { 2, 1, false }, // the state cell
        { 1, 0, true }, // a local-address row below the first counts too
    };
    for (const auto& c : cases) {
        m_station->server().m_bClientDropped = false;
        const int before = m_list->rowCount();
        const QString address = m_list->ClientRowText(c.row, 0);
        QSignalSpy cutOff(m_list.get(), &CClientList::clientCutOff);
        QTest::mouseDClick(m_list->viewport(), Qt::RightButton, {}, cellCentre(c.row, c.column));
        EXPECT_EQ(m_list->rowCount(), c.removed ? before - 1 : before) << c.row << "," << c.column;
        EXPECT_EQ(!cutOff.isEmpty(), c.removed) << c.row << "," << c.column;
        // No session runs: nothing is left marked to end the next client's session.
        EXPECT_FALSE(m_station->server().m_bClientDropped.load());
        if (c.removed) {
            EXPECT_NE(m_list->ClientRowText(c.row, 0), address);
        }
    }
}

// A session that ends while its row is being edited must not leave the drop-down floating over
// the next row, nor have a later loss of the focus write into it.
TEST_F(ClientListTest, EditorClosesWhenItsRowGoes)
{
    m_list->AppendClientRow(QStringLiteral("192.168.1.21"), kReceive); // row 3
    const quint64 edited = m_list->ClientRowKey(3);

    // A row above the edited one goes: the editor moves up with its row.
    m_list->OnClickClientList(3, 1);
    ASSERT_TRUE(m_list->editorOpen());
    m_list->RemoveClientRowByKey(m_list->ClientRowKey(2));
    EXPECT_TRUE(m_list->editorOpen());
    EXPECT_EQ(m_list->editRow(), 2);
    EXPECT_EQ(m_list->ClientRowKey(2), edited);
    EXPECT_TRUE(m_list->visualRect(m_list->model()->index(2, 1))
                    .contains(m_list->statusEditor()->geometry().center()));

    // The edited row goes: the editor with it.
    m_list->RemoveClientRowByKey(edited);
    EXPECT_FALSE(m_list->editorOpen());
    EXPECT_FALSE(m_list->statusEditor()->isVisible());
    EXPECT_FALSE(m_list->statusEditor()->view()->isVisible());
    m_list->AppendClientRow(QStringLiteral("192.168.1.22"), kReceive); // takes row 2
    m_list->OnKillFocusStatusCombo();
    EXPECT_EQ(m_list->ClientRowText(2, 1), kReceive);
}

// The list shows the station's client list and hands the operator's choice to the station: a
// refusal reaches the session's admission and the block list; changes made elsewhere (the web
// console) show in the list.
TEST_F(ClientListTest, ChoicesGoToTheStationAndItsChangesShow)
{
    m_list->OnClickClientList(2, 1);
    choose(1);
    EXPECT_EQ(m_station->clients().StateOf(m_clientKey), kRefuse);
    EXPECT_TRUE(m_station->clients().IsBlocked(QStringLiteral("192.168.1.20")));
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("拒收客户端:192.168.1.20")));

    ASSERT_TRUE(m_station->SetClientState(m_clientKey, kReceive));
    ASSERT_TRUE(pumpUntil(
        [&] { return m_list->ClientRowText(2, 1) == kReceive; }, std::chrono::seconds(5)));
    EXPECT_FALSE(m_station->clients().IsBlocked(QStringLiteral("192.168.1.20")));

    bool listed = false;
    const quint64 next = m_station->clients().ClaimRow(QStringLiteral("192.168.1.30"), &listed);
    ASSERT_TRUE(pumpUntil([&] { return m_list->rowCount() == 4; }, std::chrono::seconds(5)));
    EXPECT_EQ(m_list->ClientRowText(3, 0), QStringLiteral("192.168.1.30"));
    m_station->clients().RemoveClient(m_clientKey);
    m_station->clients().RemoveClient(next);
    ASSERT_TRUE(pumpUntil([&] { return m_list->rowCount() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(m_list->ClientRowText(1, 0), QStringLiteral("10.0.0.7"));
}

// A refused address no longer has a row once its session ends: the block-list dialog lists it,
// and "重新接收" admits it again.
TEST_F(ClientListTest, BlockListDialogAdmitsARefusedAddressAgain)
{
    ASSERT_TRUE(m_station->SetClientState(m_clientKey, kRefuse));
    m_station->clients().RemoveClient(m_clientKey);
    CBlockListDialog dialog(*m_station, m_list.get());
    ASSERT_EQ(dialog.list()->count(), 1);
    EXPECT_EQ(dialog.list()->item(0)->text(), QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(dialog.admitButton()->isEnabled());
    dialog.list()->setCurrentRow(0);
    ASSERT_TRUE(dialog.admitButton()->isEnabled());
    QTest::mouseClick(dialog.admitButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.list()->count(), 0);
    EXPECT_FALSE(m_station->clients().IsBlocked(QStringLiteral("192.168.1.20")));
    EXPECT_TRUE(todaysLogMessages().contains(QStringLiteral("接收客户端:192.168.1.20")));
}
