// The messages page of the main window: the period load, the list with its colours and order, the viewer,
// sending, and the periodic check for new messages with its balloon.
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

#include "core/base/StringUtils.h"
#include "core/store/MessageStore.h"
#include "gui/widgets/QtText.h"
#include "gui/widgets/TWaitCursor.h"
#include "gui/app/UnitFormMain.h"

namespace zentik {

namespace {

constexpr int kStateRead = 0;
constexpr int kStateNew = 1;
constexpr int kStateSent = -1;

} // namespace

void TFormMain::BuildMessagesPage() {
    auto* page = new QVBoxLayout(TSMessages);
    auto* sendSplitter = new QSplitter(Qt::Vertical, TSMessages);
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
    ButtonGetMessages = new QPushButton(ActionLoadMessages->text(), left);
    ButtonGetMessages->setObjectName("ButtonGetMessages");
    connect(ButtonGetMessages, &QPushButton::clicked, ActionLoadMessages, &QAction::trigger);
    period->addWidget(new QLabel(QStringLiteral("От"), left));
    period->addWidget(DTPStartMessages, 1);
    period->addWidget(new QLabel(QStringLiteral("До"), left));
    period->addWidget(DTPStopMessages, 1);
    leftLayout->addLayout(period);
    auto* load = new QHBoxLayout;
    load->addStretch();
    load->addWidget(ButtonGetMessages);
    leftLayout->addLayout(load);
    FMessagesGridHolder = new QWidget(left);
    FMessagesGridHolder->setObjectName("PanelMessagesGrid");
    auto* holder = new QVBoxLayout(FMessagesGridHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(FMessagesGridHolder, 1);

    FMessagesViewerHolder = new QWidget(listSplitter);
    FMessagesViewerHolder->setObjectName("PanelMessageViewer");
    auto* viewer = new QVBoxLayout(FMessagesViewerHolder);
    viewer->setContentsMargins(0, 0, 0, 0);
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
    Button1 = new QPushButton(ActionSendMessage->text(), send);
    Button1->setObjectName("Button1");
    connect(Button1, &QPushButton::clicked, ActionSendMessage, &QAction::trigger);
    subjectRow->addWidget(new QLabel(QStringLiteral("Тема сообщения"), send));
    subjectRow->addWidget(LEditSubjMessage, 1);
    subjectRow->addWidget(Button1);
    sendLayout->addLayout(subjectRow);
    MemoBodyMessage = new QPlainTextEdit(send);
    MemoBodyMessage->setObjectName("MemoBodyMessage");
    sendLayout->addWidget(MemoBodyMessage, 1);
    sendSplitter->addWidget(listSplitter);
    sendSplitter->addWidget(send);
    sendSplitter->setStretchFactor(0, 1);
    sendSplitter->setSizes({260, 110});
    page->addWidget(sendSplitter);

    ActionCheckMessage = new QAction(QStringLiteral("Проверка новых сообщений"), this);
    ActionCheckMessage->setObjectName("ActionCheckMessage");
    connect(ActionCheckMessage, &QAction::triggered, this, [this] { ActionCheckMessageExecute(); });

    connect(PageControlMain, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControlMain->widget(index) == TSMessages)
            TSMessagesShow();
    });
}

void TFormMain::BindMessagesPage() {
    TDataTable& messages = DM->ADODSMessages;
    auto* model = new TDataTableModel(
        messages, {{"SendDate", QStringLiteral("Дата")}, {"Subject", QStringLiteral("Тема")}}, FFormatSettings);
    DBGridEhMessages = new TDBGrid(model, {TFooterKind::None, TFooterKind::None}, FMessagesGridHolder);
    model->setParent(DBGridEhMessages);
    DBGridEhMessages->setObjectName("DBGridEhMessages");
    QTableView* view = DBGridEhMessages->View();
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    view->setWordWrap(false);
    DBGridEhMessages->SetSortMarker(0, TSortMarker::smUpEh);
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
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    DBRichEditMessages->setFont(font);
    connect(DBRichEditMessages, &TDBRichEdit::URLClick, this,
            [this](const QString& url, Qt::MouseButton button) { DBRichEditMessagesURLClick(url, button); });
    FMessagesViewerHolder->layout()->addWidget(DBRichEditMessages);
    DM->OnMessagesBeforeScroll = [this] { DBRichEditMessages->Clear(); };

    FBoundViews.insert(FBoundViews.end(), {DBGridEhMessages, DBNavigator1, DBRichEditMessages});
}

void TFormMain::TSMessagesShow() {
    const QDate today = QDate::currentDate();
    DTPStartMessages->setDate(today.addDays(-7));
    DTPStopMessages->setDate(today.addDays(1));
}

void TFormMain::ActionLoadMessagesExecute() {
    if (!Zentik || !DM || Deferred(ActionLoadMessages, [this] { ActionLoadMessagesExecute(); }))
        return;
    TWaitCursor wait;
    (void)LoadMessages(*Zentik, DM->ADODSMessages, DateOf(DTPStartMessages->date()), DateOf(DTPStopMessages->date()));
    DM->ADODSMessages.SaveToFile(DM->FMessagesFileName);
    DM->ADODSMessages.First();
}

QColor TFormMain::DBGridEhMessagesDrawColumnCell(int row, bool currentRow, bool focusedCell) const {
    const TDataTable& messages = DM->ADODSMessages;
    const int state = messages.FieldIndex("State");
    if (row >= 0 && row < messages.RecordCount() &&
        !messages.IsNull(static_cast<std::size_t>(row), static_cast<std::size_t>(state)) &&
        messages.IntegerAt(static_cast<std::size_t>(row), static_cast<std::size_t>(state)) == kStateNew)
        return {192, 220, 192}; // money green: not read yet
    if (currentRow && !focusedCell)
        return {0, 255, 255}; // aqua
    return {};
}

void TFormMain::DBGridEhMessagesTitleBtnClick(TDBGrid* grid, int column) {
    TWaitCursor wait(Qt::BusyCursor);
    const std::string field = "[" + grid->Model()->Column(column).Field + "]";
    TSortMarker next = TSortMarker::smDownEh;
    std::string order = field + " ASC";
    if (grid->SortMarker(column) == TSortMarker::smDownEh) {
        next = TSortMarker::smUpEh;
        order = field + " DESC";
    }
    grid->Model()->Table().SetSort(order);
    grid->SetSortMarker(column, next);
}

void TFormMain::DBGridEhMessagesCellClick() {
    TDataTable& messages = DM->ADODSMessages;
    if (messages.IsEmpty() || messages.State() != TDataTable::TState::Browse)
        return;
    if (messages.FieldByName("State").AsInteger() == kStateRead)
        return;
    messages.Edit();
    messages.FieldByName("State").SetAsInteger(kStateRead);
    messages.Post();
    FNewMessage = false;
    if (!Deferred(this, [this] { UpdateVisuals(); }))
        UpdateVisuals();
}

void TFormMain::ActionSendMessageExecute() {
    if (!Zentik || !DM || Deferred(ActionSendMessage, [this] { ActionSendMessageExecute(); }))
        return;
    const QString subjectTyped = LEditSubjMessage->text();
    const QString bodyTyped = MemoBodyMessage->toPlainText();
    const std::string subject = Trim(W(subjectTyped));
    const std::string body = Trim(W(bodyTyped));
    if (subject.empty()) {
        FUserInterface->ShowMessage(QStringLiteral("Заполните тему сообщения!"), QStringLiteral("Ошибка!"), true);
        return;
    }
    if (body.empty()) {
        FUserInterface->ShowMessage(QStringLiteral("Заполните текст сообщения!"), QStringLiteral("Ошибка!"), true);
        return;
    }
    bool sent = false;
    {
        TWaitCursor wait;
        sent = Zentik->SendMessage(subject, body);
    }
    auto log = [this, &subject, &body](const std::string& first) {
        if (Zentik->DebugLevel != 1 && Zentik->DebugLevel != 2)
            return;
        Zentik->WriteLog(first);
        Zentik->WriteLog(subject);
        if (Zentik->DebugLevel == 2)
            Zentik->WriteLog(body);
    };
    if (!sent) {
        log(W(QStringLiteral("ERROR Ошибка отправки сообщения! - ")) + Zentik->LastError);
        FUserInterface->ShowMessage(QStringLiteral("Ошибка отправки сообщения!"), QStringLiteral("Ошибка!"), true);
        return;
    }
    log(W(QStringLiteral("Сообшение успешно отправлено")));
    TDataTable& messages = DM->ADODSMessages;
    const TDateTime now = Now();
    messages.Insert();
    messages.FieldByName("SendDate").SetAsDateTime(now);
    messages.FieldByName("ReadDate").SetAsDateTime(now);
    messages.FieldByName("Subject").SetAsString("Sent: " + W(subjectTyped));
    messages.FieldByName("Message").SetAsString(W(QStringLiteral("Исходящее сообщение:\n") + bodyTyped));
    messages.FieldByName("State").SetAsInteger(kStateSent);
    messages.Post();
    FUserInterface->ShowMessage(QStringLiteral("Сообшение успешно отправлено."), QStringLiteral("Информация"), false);
    LEditSubjMessage->clear();
    MemoBodyMessage->clear();
}

void TFormMain::ActionCheckMessageExecute() {
    if (!Zentik || !Zentik->Connected || !DM || Busy())
        return; // a check that falls due while another request waits comes again at the next interval
    if (CheckNewMessages(*Zentik, DM->ADODSMessages, Now()) > 0)
        FNewMessage = true;
    DM->ADODSMessages.SaveToFile(DM->FMessagesFileName);
    if (!FNewMessage)
        return;
    if (FConfig.ShowBalloonHint)
        FUserInterface->Balloon(QStringLiteral("Кликните сюда для прочтения"),
                                QStringLiteral("Zentik Новое сообщение!"), 30, TBalloonIcon::Information);
    else
        SetTrayImage(3);
}

void TFormMain::FWTrayIconBalloonUserClick() {
    if (!FNewMessage)
        return;
    PageControlMain->setCurrentWidget(TSMessages);
    if (DM)
        DM->ADODSMessages.First();
    ShowAndRaise();
}

void TFormMain::DBRichEditMessagesURLClick(const QString& url, Qt::MouseButton button) {
    if (button == Qt::LeftButton)
        FUserInterface->OpenUrl(url);
}

} // namespace zentik
