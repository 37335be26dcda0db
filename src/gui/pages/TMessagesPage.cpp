// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pages/TMessagesPage.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>
#include <initializer_list>
#include <string>

#include "core/base/StringUtils.h"
#include "core/cabinet/UnitZentik.h"
#include "core/config/TRemoteConfig.h"
#include "core/store/MessageStore.h"
#include "core/store/UnitDM.h"
#include "gui/requests/TRequestRunner.h"
#include "gui/state/TAccountState.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TActionButton.h"
#include "gui/widgets/TDBGrid.h"
#include "gui/widgets/TDBNavigator.h"
#include "gui/widgets/TDBRichEdit.h"
#include "gui/widgets/TWaitCursor.h"

namespace zentik {

namespace {

// Shows the stored messages, fetches those of a chosen period, checks for new ones and sends the
// subscriber's own. Everything meets in one table of the store: loading, checking and sending add
// rows to it, and the grid, navigator and viewer are views on it. These views are built late, so
// code that touches them tests for null first, while the table can be used without them. BindStore
// sets the table's order before the views are built, since they take that order for granted.
// Requests to the cabinet go through the request runner.
constexpr int kStateRead = 0;
// Rows in this state are drawn green until a click on the list turns them to kStateRead.
constexpr int kStateNew = 1;
// Marks the local copy of a message the subscriber sent; as it differs from kStateNew, the copy is
// not drawn as unread.
constexpr int kStateSent = -1;

const std::string kNewestFirst = "[SendDate] DESC"; // the list's first column, its marker up

} // namespace

// Builds only the frame, the period pickers and the sending part. The two holder widgets stay
// empty until BuildViews fills them.
TMessagesPage::TMessagesPage(const TPageContext& context, QWidget* parent)
    : TPage(context, parent), FZentik(context.Zentik), FRunner(context.Runner), FDM(context.Store), FUi(context.Ui),
      FConfig(context.Config), FFormatSettings(context.FormatSettings), FAccount(context.Account) {
    setObjectName("TSMessages");
    auto* page = new QVBoxLayout(this);
    auto* sendSplitter = new QSplitter(Qt::Vertical, this);
    sendSplitter->setObjectName("SplitterSend");
    auto* listSplitter = new QSplitter(Qt::Horizontal, sendSplitter);
    listSplitter->setObjectName("SplitterMessages");

    auto* left = new QWidget(listSplitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* period = new QHBoxLayout;
    const QString dateFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    auto picker = [&](const char* name) {
        auto* p = new QDateEdit(left);
        p->setObjectName(name);
        p->setCalendarPopup(true);
        p->setDisplayFormat(dateFormat);
        return p;
    };
    DTPStartMessages = picker("DTPStartMessages");
    DTPStopMessages = picker("DTPStopMessages");
    ActionLoadMessages = new QAction(QStringLiteral("Получить"), this);
    ActionLoadMessages->setObjectName("ActionLoadMessages");
    connect(ActionLoadMessages, &QAction::triggered, this, [this] { ActionLoadMessagesExecute(); });
    ButtonGetMessages = new TActionButton(ActionLoadMessages, left);
    ButtonGetMessages->setObjectName("ButtonGetMessages");
    period->addWidget(new QLabel(QStringLiteral("От"), left));
    period->addWidget(DTPStartMessages, 1);
    period->addWidget(new QLabel(QStringLiteral("До"), left));
    period->addWidget(DTPStopMessages, 1);
    leftLayout->addLayout(period);
    auto* load = new QHBoxLayout;
    load->addStretch();
    load->addWidget(ButtonGetMessages);
    leftLayout->addLayout(load);
    // Given a layout now because BuildViews adds the grid and the navigator through layout().
    FMessagesGridHolder = new QWidget(left);
    FMessagesGridHolder->setObjectName("PanelMessagesGrid");
    auto* holder = new QVBoxLayout(FMessagesGridHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(FMessagesGridHolder, 1);

    FMessagesViewerHolder = new QWidget(listSplitter);
    FMessagesViewerHolder->setObjectName("PanelMessageViewer");
    auto* viewer = new QVBoxLayout(FMessagesViewerHolder);
    viewer->setContentsMargins(0, 0, 0, 0);
    // Widgets created with a splitter as parent already belong to it; adding them again moves each
    // to the end, which fixes the list at index 0 and the viewer at index 1 for the stretch factor
    // and sizes below.
    listSplitter->addWidget(left);
    listSplitter->addWidget(FMessagesViewerHolder);
    listSplitter->setStretchFactor(1, 1);
    listSplitter->setSizes({305, 245});

    auto* send = new QWidget(sendSplitter);
    auto* sendLayout = new QVBoxLayout(send);
    sendLayout->setContentsMargins(0, 0, 0, 0);
    auto* subjectRow = new QHBoxLayout;
    LEditSubjMessage = new QLineEdit(send);
    LEditSubjMessage->setObjectName("LEditSubjMessage");
    ActionSendMessage = new QAction(QStringLiteral("Отправить"), this);
    ActionSendMessage->setObjectName("ActionSendMessage");
    connect(ActionSendMessage, &QAction::triggered, this, [this] { ActionSendMessageExecute(); });
    Button1 = new TActionButton(ActionSendMessage, send);
    Button1->setObjectName("Button1");
    subjectRow->addWidget(new QLabel(QStringLiteral("Тема сообщения"), send));
    subjectRow->addWidget(LEditSubjMessage, 1);
    subjectRow->addWidget(Button1);
    sendLayout->addLayout(subjectRow);
    MemoBodyMessage = new QPlainTextEdit(send);
    MemoBodyMessage->setObjectName("MemoBodyMessage");
    sendLayout->addWidget(MemoBodyMessage, 1);
    // The same ordering for the outer splitter: the list part becomes index 0 and takes the spare
    // height, while the sending part keeps its own.
    sendSplitter->addWidget(listSplitter);
    sendSplitter->addWidget(send);
    sendSplitter->setStretchFactor(0, 1);
    sendSplitter->setSizes({260, 110});
    page->addWidget(sendSplitter);

    ActionCheckMessage = new QAction(QStringLiteral("Проверка новых сообщений"), this);
    ActionCheckMessage->setObjectName("ActionCheckMessage");
    connect(ActionCheckMessage, &QAction::triggered, this, [this] { ActionCheckMessageExecute(); });
}

TMessagesPage::~TMessagesPage() {
    // The callback captures this page, and the store is only referenced here, not owned. Left in
    // place, it would reach into a destroyed page at the next scroll.
    FDM.OnMessagesBeforeScroll = nullptr;
}

void TMessagesPage::BindStore() {
    // Newest first from the start, also without a stored file, as the list's marker will say.
    FDM.ADODSMessages.SetSort(kNewestFirst);
    // Set before the viewer exists, hence the null test: the table may scroll while the page has
    // never been opened.
    FDM.OnMessagesBeforeScroll = [this] {
        if (DBRichEditMessages)
            DBRichEditMessages->Clear();
    };
    // Stands last because BuildViews draws the sort marker for an order it expects to be set
    // already.
    BuildViewsAtFirstShow();
}

// The list, the navigator and the viewer weigh more than all the rest of the page; a run whose subscriber never
// opens the page never builds them.
void TMessagesPage::BuildViews() {
    TDataTable& messages = FDM.ADODSMessages;
    // SendDate has to stay column 0: both the marker set below and kNewestFirst refer to it.
    auto* model = new TDataTableModel(
        messages, {{"SendDate", QStringLiteral("Дата")}, {"Subject", QStringLiteral("Тема")}}, FFormatSettings);
    DBGridEhMessages = new TDBGrid(model, {TFooterKind::None, TFooterKind::None}, FMessagesGridHolder);
    // The grid's constructor needs the model, so the model is made first and gets its owner
    // afterwards; it is then deleted with the grid.
    model->setParent(DBGridEhMessages);
    DBGridEhMessages->setObjectName("DBGridEhMessages");
    QTableView* view = DBGridEhMessages->View();
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    view->setWordWrap(false);
    DBGridEhMessages->SetSortMarker(0, TSortMarker::smUpEh); // the order BindStore gave the table
    model->ShowCurrentRow(); // the current message shows selected, however late the list is made
    // The column is ignored, so the cells of a row differ in color only through the focused one.
    DBGridEhMessages->SetCellColor([this](int row, int, bool currentRow, bool focusedCell) {
        return DBGridEhMessagesDrawColumnCell(row, currentRow, focusedCell);
    });
    connect(DBGridEhMessages, &TDBGrid::TitleClicked, this,
            [this](int column) { DBGridEhMessagesTitleBtnClick(DBGridEhMessages, column); });
    connect(view, &QTableView::clicked, this, [this] { DBGridEhMessagesCellClick(); });
    FMessagesGridHolder->layout()->addWidget(DBGridEhMessages);

    DBNavigator1 = new TDBNavigator(messages, {}, FMessagesGridHolder);
    DBNavigator1->setObjectName("DBNavigator1");
    FMessagesGridHolder->layout()->addWidget(DBNavigator1);

    DBRichEditMessages = new TDBRichEdit(messages, "Message", FMessagesViewerHolder);
    DBRichEditMessages->setObjectName("DBRichEditMessages");
    QFont font(QStringLiteral("MS Sans Serif"));
    // Lets Qt choose another sans serif font where the named family is not installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    DBRichEditMessages->setFont(font);
    connect(DBRichEditMessages, &TDBRichEdit::URLClick, this,
            [this](const QString& url, Qt::MouseButton button) { DBRichEditMessagesURLClick(url, button); });
    FMessagesViewerHolder->layout()->addWidget(DBRichEditMessages);
    // Added to a page already on screen, they show now rather than a turn of the event loop later.
    for (QWidget* view : std::initializer_list<QWidget*>{DBGridEhMessages, DBNavigator1, DBRichEditMessages})
        view->show();
}

// Sets the period from a week ago to tomorrow: on the 10th it runs from the 3rd to the 11th. Each
// call overwrites dates picked by hand.
void TMessagesPage::TSMessagesShow() {
    const QDate today = QDate::currentDate();
    DTPStartMessages->setDate(today.addDays(-7));
    DTPStopMessages->setDate(today.addDays(1));
}

void TMessagesPage::ActionLoadMessagesExecute() {
    FRunner.Run(ActionLoadMessages, [this] { LoadPeriod(); });
}

void TMessagesPage::LoadPeriod() {
    TWaitCursor wait;
    {
        // The rows come, take their places in the order shown and become current in one change of the list.
        const TControlsDisabled batch(FDM.ADODSMessages);
        // Rows are put in order only when some were added and the grid exists. Without a grid they
        // still go into the table.
        if (LoadMessages(FZentik, FDM.ADODSMessages, DateOf(DTPStartMessages->date()),
                         DateOf(DTPStopMessages->date())) > 0 &&
            DBGridEhMessages)
            DBGridEhMessages->FollowSortMarker(); // the new rows among the others, as the title shows
        // Runs even when nothing new came, and inside the block, so that the move to the first row
        // belongs to the same single change.
        FDM.ADODSMessages.First();
    }
    (void)FDM.Save(FDM.ADODSMessages);
}

// Chooses a row's color. Unread is tested first, so a new message stays green even as the current
// row; otherwise the current row is aqua except for its focused cell.
QColor TMessagesPage::DBGridEhMessagesDrawColumnCell(int row, bool currentRow, bool focusedCell) const {
    const TDataTable& messages = FDM.ADODSMessages;
    const int state = messages.FieldIndex("State");
    // The row range and null are tested before the value is read, as && stops at the first
    // failure. A row with a null State counts as not new.
    if (row >= 0 && row < messages.RecordCount() &&
        !messages.IsNull(static_cast<std::size_t>(row), static_cast<std::size_t>(state)) &&
        messages.IntegerAt(static_cast<std::size_t>(row), static_cast<std::size_t>(state)) == kStateNew)
        return {192, 220, 192}; // money green: not read yet
    if (currentRow && !focusedCell)
        return {0, 255, 255}; // aqua
    // An invalid color: the row has none of its own.
    return {};
}

void TMessagesPage::DBGridEhMessagesTitleBtnClick(TDBGrid* grid, int column) {
    TWaitCursor wait(Qt::BusyCursor);
    const std::string field = "[" + grid->Model()->Column(column).Field + "]";
    // A title without a marker or with smUpEh goes to ascending, one with smDownEh to descending.
    // As the list starts with smUpEh on the date, the first click there puts the oldest message
    // first.
    TSortMarker next = TSortMarker::smDownEh;
    std::string order = field + " ASC";
    if (grid->SortMarker(column) == TSortMarker::smDownEh) {
        next = TSortMarker::smUpEh;
        order = field + " DESC";
    }
    // Order and marker change together, since FollowSortMarker later places new rows by the
    // marker.
    grid->Model()->Table().SetSort(order);
    grid->SetSortMarker(column, next);
}

void TMessagesPage::DBGridEhMessagesCellClick() {
    TDataTable& messages = FDM.ADODSMessages;
    // Outside the browse state a row is being edited or inserted, and Edit and Post here would
    // interfere with that.
    if (messages.IsEmpty() || messages.State() != TDataTable::TState::Browse)
        return;
    // A message already read causes no write and leaves the account's new message flag alone.
    if (messages.FieldByName("State").AsInteger() == kStateRead)
        return;
    messages.Edit();
    messages.FieldByName("State").SetAsInteger(kStateRead);
    messages.Post();
    FAccount.SetNewMessage(false);
}

void TMessagesPage::ActionSendMessageExecute() {
    FRunner.Run(ActionSendMessage, [this] { Send(); });
}

void TMessagesPage::Send() {
    const QString subjectTyped = LEditSubjMessage->text();
    const QString bodyTyped = MemoBodyMessage->toPlainText();
    // The trimmed texts are checked and sent, so a subject of spaces alone is refused. The stored
    // copy is made from the texts as typed.
    const std::string subject = Trim(W(subjectTyped));
    const std::string body = Trim(W(bodyTyped));
    if (subject.empty()) {
        FUi.ShowMessage(QStringLiteral("Заполните тему сообщения!"), QStringLiteral("Ошибка!"), true);
        return;
    }
    if (body.empty()) {
        FUi.ShowMessage(QStringLiteral("Заполните текст сообщения!"), QStringLiteral("Ошибка!"), true);
        return;
    }
    // The inner block ends the wait cursor with the request, before a message box opens.
    bool sent = false;
    {
        TWaitCursor wait;
        sent = FZentik.SendMessage(subject, body);
    }
    // Level 1 writes the outcome and the subject, level 2 the body as well; other levels write
    // nothing.
    auto log = [this, &subject, &body](const std::string& first) {
        if (FZentik.DebugLevel != 1 && FZentik.DebugLevel != 2)
            return;
        FZentik.WriteLog(first);
        FZentik.WriteLog(subject);
        if (FZentik.DebugLevel == 2)
            FZentik.WriteLog(body);
    };
    // Has to come before the plain failure test, because sent is false in both cases and the
    // subscriber would otherwise be told that the sending failed.
    if (!sent && FZentik.AnswerLost()) {
        // The cabinet may have taken it: neither failed nor sent, and the text stays for the subscriber to decide.
        log("WARNING the answer to the message was lost: " + FZentik.LastError);
        FUi.ShowMessage(QStringLiteral("Ответ на отправку сообщения не пришел: оно могло дойти до провайдера. "
                                       "Прежде чем отправлять его снова, дождитесь ответа провайдера."),
                        QStringLiteral("Внимание"), true);
        return;
    }
    if (!sent) {
        log(W(QStringLiteral("ERROR Ошибка отправки сообщения! - ")) + FZentik.LastError);
        FUi.ShowMessage(QStringLiteral("Ошибка отправки сообщения!"), QStringLiteral("Ошибка!"), true);
        return;
    }
    log(W(QStringLiteral("Сообшение успешно отправлено")));
    TDataTable& messages = FDM.ADODSMessages;
    const TDateTime now = Now();
    // Reached only after a confirmed sending, so the list holds no copy of a message that failed
    // or whose answer was lost.
    messages.Insert();
    messages.FieldByName("SendDate").SetAsDateTime(now);
    messages.FieldByName("ReadDate").SetAsDateTime(now);
    messages.FieldByName("Subject").SetAsString("Sent: " + W(subjectTyped));
    messages.FieldByName("Message").SetAsString(W(QStringLiteral("Исходящее сообщение:\n") + bodyTyped));
    messages.FieldByName("State").SetAsInteger(kStateSent);
    messages.Post();
    if (DBGridEhMessages)
        DBGridEhMessages->FollowSortMarker();
    FUi.ShowMessage(QStringLiteral("Сообшение успешно отправлено."), QStringLiteral("Информация"), false);
    // The fields are emptied on success alone; each earlier return keeps what was typed for
    // another try.
    LEditSubjMessage->clear();
    MemoBodyMessage->clear();
}

void TMessagesPage::ActionCheckMessageExecute() {
    // A check that falls due while another request waits (a refresh) runs right after it; due again meanwhile, it
    // runs once.
    FRunner.RunOnce(ActionCheckMessage, [this] {
        // Tested inside the job, since the connection may have gone while the check waited its
        // turn.
        if (!FZentik.Connected)
            return;
        // The flag is only raised here. A check that finds nothing leaves it set from an earlier
        // one, until a click on an unread message clears it.
        if (CheckNewMessages(FZentik, FDM.ADODSMessages, Now()) > 0)
            FAccount.SetNewMessage(true);
        (void)FDM.Save(FDM.ADODSMessages);
        // Asks for the flag, not for what this check found, so the balloon comes again at later
        // checks while the flag stays set.
        if (!FAccount.NewMessage() || !FConfig.ShowBalloonHint)
            return; // without balloons the tray's image tells of it
        FUi.Balloon(QStringLiteral("Кликните сюда для прочтения"), QStringLiteral("Zentik Новое сообщение!"), 30,
                    TBalloonIcon::Information);
        emit NewMessageBalloon();
    });
}

void TMessagesPage::DBRichEditMessagesURLClick(const QString& url, Qt::MouseButton button) {
    // Clicks with other buttons on a link are ignored.
    if (button == Qt::LeftButton)
        FUi.OpenUrl(url);
}

} // namespace zentik
