#include "search/ui/search_page.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <array>

#include "search/parse_url_thread.h"
#include "search/search_keywords.h"
#include "shell/language.h"
#include "shell/ui/list_sorter.h"

namespace {

constexpr int kStateRole = Qt::UserRole + 1;

// 0: a row as listed (a small blue dot); 1: a row handed to the download list (a green arrow down).
QIcon stateImage(int index) {
    static const std::array<QIcon, 2> images = [] {
        std::array<QIcon, 2> icons;
        for (int i = 0; i < 2; ++i) {
            QPixmap pm(16, 16);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            if (i == 0) {
                p.setPen(QPen(QColor(0x1f, 0x6f, 0x8b), 1));
                p.setBrush(QColor(0x7f, 0xb8, 0xd8));
                p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
            } else {
                QPainterPath arrow;
                arrow.moveTo(6, 2);
                arrow.lineTo(10, 2);
                arrow.lineTo(10, 8);
                arrow.lineTo(13, 8);
                arrow.lineTo(8, 14);
                arrow.lineTo(3, 8);
                arrow.lineTo(6, 8);
                arrow.closeSubpath();
                p.setPen(QPen(QColor(0x1e, 0x7a, 0x3c), 1));
                p.setBrush(QColor(0x3a, 0xb8, 0x7a));
                p.drawPath(arrow);
            }
            icons[i] = QIcon(pm);
        }
        return icons;
    }();
    return images[index == 1 ? 1 : 0];
}

QString message(const char* key, const char* def) {
    return LangText(QStringLiteral("Message"), QLatin1String(key), QLatin1String(def));
}

void showNoPlayUrl(QWidget* parent) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Zenbrook"), QStringLiteral("No play URL."),
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("NoPlayUrl"));
    box.exec();
}

}  // namespace

TSearchPage::TSearchPage(const TConfigInfo& config, QStringList& seenAddresses, QLabel* spnl1, QLabel* spnl2,
                         QWidget* parent)
    : QWidget(parent), m_config(config), m_seen(seenAddresses), m_statusLeft(spnl1), m_statusRight(spnl2) {
    setObjectName(QStringLiteral("SearchPage"));
    auto* top = new QHBoxLayout;
    keywordsLabel = new QLabel(QStringLiteral("KeyWords:"), this);
    keywordsLabel->setObjectName(QStringLiteral("lbl1"));
    edtkey = new QLineEdit(this);
    edtkey->setObjectName(QStringLiteral("edtkey"));
    keywordsLabel->setBuddy(edtkey);
    btnsearch = new QPushButton(QStringLiteral("Search"), this);
    btnsearch->setObjectName(QStringLiteral("btnsearch"));
    btnsearch->setDefault(true);
    top->addWidget(keywordsLabel);
    top->addWidget(edtkey, 1);
    top->addWidget(btnsearch);

    lvsearch = new QTreeWidget(this);
    lvsearch->setObjectName(QStringLiteral("lvsearch"));
    lvsearch->setRootIsDecorated(false);
    lvsearch->setUniformRowHeights(true);
    lvsearch->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvsearch->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvsearch->setEditTriggers(QAbstractItemView::NoEditTriggers);  // lvsearchEditing: labels stay as listed
    lvsearch->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Description"), QStringLiteral("Time"),
                               QStringLiteral("Added Date"), QStringLiteral("Views"),
                               QStringLiteral("Play URL")});
    // At least the classic widths, and wide enough for what the columns usually hold in this font.
    const int widths[colCount] = {100, 200, 70, 80, 70, 200};
    for (int c = 0; c < colCount; ++c)
        lvsearch->setColumnWidth(c, qMax(widths[c], UsualColumnWidth(lvsearch, c)));
    lvsearch->header()->setStretchLastSection(false);
    lvsearch->setContextMenuPolicy(Qt::CustomContextMenu);
    lvsearch->viewport()->installEventFilter(this);
    m_sorter = new TListSorter(lvsearch, &TSearchPage::ColumnCompareType);  // lvsearchColumnClick

    pms = new QMenu(this);
    pms->setObjectName(QStringLiteral("pms"));
    actadd = pms->addAction(QStringLiteral("Add To &Download List"), this, &TSearchPage::actaddExecute);
    actadd->setObjectName(QStringLiteral("actadd"));
    pms->addSeparator();
    actplay = pms->addAction(QStringLiteral("&Play Online..."), this, &TSearchPage::actplayExecute);
    actplay->setObjectName(QStringLiteral("PlayOnline1"));
    pms->addSeparator();
    actselectall = pms->addAction(QStringLiteral("Select &All"), this, &TSearchPage::actselectallExecute);
    actselectall->setObjectName(QStringLiteral("SelectAll1"));
    actselectall->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    actselectall->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    lvsearch->addAction(actselectall);
    connect(lvsearch, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pms->popup(lvsearch->viewport()->mapToGlobal(pos)); });

    connect(btnsearch, &QPushButton::clicked, this, &TSearchPage::btnsearchClick);
    connect(edtkey, &QLineEdit::returnPressed, this, &TSearchPage::btnsearchClick);
    connect(lvsearch, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
        // The double click's first press made the clicked row the only selected one; a row that was part of
        // a larger selection hands the whole selection over.
        if (m_pressSelection.contains(row)) {
            for (QTreeWidgetItem* r : std::as_const(m_pressSelection)) r->setSelected(true);
        }
        actaddExecute();
    });

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(lvsearch, 1);
}

TSearchPage::~TSearchPage() {
    if (m_worker) m_cancelled.append(m_worker);
    m_worker = nullptr;
    for (const QPointer<TParseURLThread>& w : std::as_const(m_cancelled)) {
        // A worker that has not ended by now is left to end on its own: the process is going away.
        if (w && w->TerminateAndWait(3000)) delete w.data();
    }
}

TCompareType TSearchPage::ColumnCompareType(int column) {
    switch (column) {
        case colTime:
            return TCompareType::DateTime;
        case colViews:
            return TCompareType::Number;
        default:
            return TCompareType::Text;
    }
}

int TSearchPage::StateIndex(const QTreeWidgetItem* row) {
    return row->data(colTitle, kStateRole).toInt();
}

void TSearchPage::SetStateImage(QTreeWidgetItem* row, int index) {
    row->setData(colTitle, kStateRole, index);
    row->setIcon(colTitle, stateImage(index));
}

bool TSearchPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvsearch->viewport() && event->type() == QEvent::MouseButtonPress) {
        // The second press of a double click keeps what the first one found.
        const QTreeWidgetItem* row = lvsearch->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        const bool secondPress = m_pressTimer.isValid() &&
                                 m_pressTimer.elapsed() <= QApplication::doubleClickInterval() &&
                                 row == m_pressRow;
        if (!secondPress) m_pressSelection = SelectedRows();
        m_pressRow = row;
        m_pressTimer.start();
    }
    return QWidget::eventFilter(watched, event);
}

void TSearchPage::btnsearchClick() {
    if (m_busy) return;
    m_busy = Start(edtkey->text());
}

bool TSearchPage::Start(const QString& keywords) {
    const QString encoded = EncodeKeywords(keywords);
    if (encoded.isEmpty()) return false;  // nothing to look for
    if (m_config.Site.BaseURL.isEmpty()) return false;
    try {
        Cancel();
        lvsearch->clear();
        m_pressSelection.clear();
        m_pressRow = nullptr;
        m_seen.clear();
        m_seenKeys.clear();
        m_statusLeft->clear();
        m_statusRight->clear();
        auto* w = new TParseURLThread(m_config.Site.BaseURL, encoded, m_config.MaxPage, QThread::LowPriority,
                                      m_config.Proxy);
        connect(w, &TParseURLThread::OnStart, this, &TSearchPage::SearchStart);
        connect(w, &TParseURLThread::OnPage, this, &TSearchPage::SearchPage);
        connect(w, &TParseURLThread::OnItem, this, &TSearchPage::SearchItem);
        connect(w, &TParseURLThread::OnDone, this, &TSearchPage::SearchDone);
        w->SetFreeOnTerminate(true);
        w->SetTimeOut(m_config.TimeOut);
        m_worker = w;
        w->Resume();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TSearchPage::Cancel() {
    if (!m_worker) return;
    m_statusRight->setText(message("Cancelling", "Cancelling.."));
    m_statusRight->repaint();
    m_worker->Terminate();
    // A terminated worker raises no OnDone, so the busy flag stays set; the wait ends once the thread has.
    for (int i = 0; i < 11 && m_busy && m_worker && !m_worker->isFinished(); ++i) QThread::msleep(100);
    m_cancelled.removeAll(nullptr);  // those that ended and freed themselves
    m_cancelled.append(m_worker);
    m_worker = nullptr;
}

void TSearchPage::SearchStart(TParseURLThread*) {
    m_statusLeft->setText(message("Searching", "Searching..."));
    m_statusRight->clear();
}

void TSearchPage::SearchPage(TParseURLThread*, int pageNo) {
    m_statusRight->setText(message("GetResult", "Getting search result: Page") + QLatin1Char(' ') +
                           QString::number(pageNo));
}

void TSearchPage::SearchItem(TParseURLThread*, const TParseData& record) {
    // Folded case compares as Qt::CaseInsensitive does.
    const QString key = record.PlayURL.toCaseFolded();
    if (m_seenKeys.contains(key)) return;
    m_seenKeys.insert(key);
    m_seen.append(record.PlayURL);
    auto* row = new QTreeWidgetItem(QStringList{record.Title, record.Description, record.Duration,
                                                record.AddedDate, record.Views, record.PlayURL});
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    SetStateImage(row, siListed);
    lvsearch->addTopLevelItem(row);
}

void TSearchPage::SearchDone(TParseURLThread*, int state, const QString& errorText) {
    m_statusLeft->setText(message("Completed", "Completed"));
    if (state == TParseURLThread::stFailed)
        m_statusRight->setText(message("SearchFailure", "Can not get search result, error message:") +
                               errorText);
    else
        m_statusRight->clear();
    m_busy = false;
    m_worker = nullptr;
}

QList<QTreeWidgetItem*> TSearchPage::SelectedRows() const {
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < lvsearch->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvsearch->topLevelItem(i);
        if (row->isSelected()) rows.append(row);
    }
    return rows;
}

void TSearchPage::actaddExecute() {
    for (QTreeWidgetItem* row : SelectedRows()) {
        SetStateImage(row, siHandedOver);
        const QString playUrl = row->text(colPlayURL);
        if (playUrl.isEmpty()) {
            showNoPlayUrl(this);
            continue;
        }
        if (OnAddToDownload) OnAddToDownload(row->text(colTitle), playUrl);
    }
}

void TSearchPage::actplayExecute() {
    const QList<QTreeWidgetItem*> rows = SelectedRows();
    if (rows.isEmpty()) return;
    const QString playUrl = rows.first()->text(colPlayURL);
    if (playUrl.isEmpty()) {
        showNoPlayUrl(this);
        return;
    }
    QDesktopServices::openUrl(QUrl(playUrl));
}

void TSearchPage::actselectallExecute() {
    lvsearch->selectAll();
}

int TSearchPage::UsualColumnWidth(const QTreeWidget* list, int column) {
    static const char* const usual[colCount] = {"A video title of a usual length, in words",
                                                "The first words of the description of a video",
                                                "88:88:88",
                                                "11 months ago",
                                                "8,888,888,888",
                                                "http://www.example.com/watch?v=XXXXXXXXXXX"};
    if (column < 0 || column >= colCount) return 0;
    const QFontMetrics fm(list->font());
    const int text = fm.horizontalAdvance(QLatin1String(usual[column]));
    const int title =
        QFontMetrics(list->header()->font()).horizontalAdvance(list->headerItem()->text(column));
    // Room for the cell's margins and, in the header, the sort indicator.
    return qMax(text + 16, title + 32);
}
