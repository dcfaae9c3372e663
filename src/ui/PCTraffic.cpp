/*
 * Shows network traffic as one tab per server. TPageControlTraffic finds each server's
 * TTabSheetTraffic by name, ignoring letter case, and creates it when missing. followPool chains
 * handlers onto the pool's callbacks, so server and worker events add pages, insert or remove rows
 * and update row texts; it also creates pages and rows for the servers and workers that already
 * exist. updateTraffic pulls the active page's figures from the pool, and a tab's caption is green
 * while its server has rows.
 */
#include "ui/PCTraffic.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QVBoxLayout>

#include "common/SizeText.h"
#include "common/StrTools.h"
#include "config/Settings.h"
#include "servers/UsenetServer.h"
#include "ui/LVTraffic.h"

namespace qor {

namespace {

// Texts from servers and workers: control characters (a subject's part
// marker among them) as blanks, bytes that are not UTF-8 read as CP1252.
QString qs(const std::string& s) { return QString::fromStdString(toDisplayText(replaceControlChars(s))); }

// A tab caption shows "&" as a shortcut mark unless it is doubled.
QString tabCaption(const std::string& name) { return qs(name).replace('&', "&&"); }

// Runs the handler that was set before, then ours: the engine keeps its own.
template <typename... A>
void chain(std::function<void(A...)>& slot, std::function<void(A...)> ours) {
    // The previous handler is moved into the closure, so the handler set earlier runs first and
    // then ours, with the same arguments.
    slot = [previous = std::move(slot), ours = std::move(ours)](A... args) {
        if (previous) previous(args...);
        ours(args...);
    };
}

}  // namespace

TTabSheetTraffic::TTabSheetTraffic(const std::string& serverName, QWidget* parent)
    : QWidget(parent), serverName_(serverName) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 2, 0, 2);
    barLayout->setSpacing(0);
    // Four fixed-width labels named Panel0 to Panel3; the stretch after them keeps them at the
    // left.
    for (size_t i = 0; i < panels_.size(); ++i) {
        panels_[i] = new QLabel(bar);
        panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        panels_[i]->setFixedWidth(150);
        panels_[i]->setFrameShape(QFrame::NoFrame);
        panels_[i]->setContentsMargins(4, 0, 4, 0);
        barLayout->addWidget(panels_[i]);
    }
    barLayout->addStretch(1);
    layout->addWidget(bar);
    list_ = new TLVTraffic(this);
    list_->setObjectName("LVTraffic");
    // The connection list takes all the height left below the panel bar.
    layout->addWidget(list_, 1);
}

void TTabSheetTraffic::showFigures(const TTrafficFigures& f, bool speedInKBytes) {
    // The panel order is fixed: 0 bytes read, 1 bytes sent, 2 receive rate, 3 send rate. panelText
    // reads them back by the same index.
    panels_[0]->setText(qs("Read: " + formatNumber(f.totalReceived, 0)));
    panels_[1]->setText(qs("Sent: " + formatNumber(f.totalSent, 0)));
    panels_[2]->setText(qs("Speed: " + speedText(f.receiveRate, speedInKBytes)));
    panels_[3]->setText(qs("Send: " + speedText(f.sendRate, speedInKBytes)));
}

QString TTabSheetTraffic::panelText(int panel) const {
    // An index out of range gives an empty string; for example 4 or -1.
    return panel >= 0 && panel < static_cast<int>(panels_.size()) ? panels_[static_cast<size_t>(panel)]->text()
                                                                   : QString();
}

TPageControlTraffic::TPageControlTraffic(QWidget* parent) : QTabWidget(parent) {
    setObjectName("PageControlTraffic");
    setDocumentMode(true);
}

TTabSheetTraffic* TPageControlTraffic::page(int index) const {
    // Null when the index has no widget or the widget is not a traffic page.
    return qobject_cast<TTabSheetTraffic*>(widget(index));
}

TTabSheetTraffic* TPageControlTraffic::findPage(const std::string& serverName) const {
    for (int i = 0; i < count(); ++i)
        if (TTabSheetTraffic* p = page(i); p && iequals(p->serverName(), serverName)) return p;
    return nullptr;
}

TTabSheetTraffic& TPageControlTraffic::pageFor(const std::string& serverName) {
    if (TTabSheetTraffic* p = findPage(serverName)) return *p;
    auto* p = new TTabSheetTraffic(serverName, this);
    // The caption has its "&" doubled, so "A&B" shows literally instead of underlining B.
    addTab(p, tabCaption(serverName));
    return *p;
}

void TPageControlTraffic::setHighlighted(TTabSheetTraffic& p, bool on) {
    const int i = indexOf(&p);
    if (i < 0) return;
    // The state is stored as a dynamic property, so highlighted() reads it back without depending
    // on the tab colour.
    p.setProperty("highlighted", on);
    // An invalid colour gives the tab bar's own text colour back.
    tabBar()->setTabTextColor(i, on ? QColor(0, 128, 0) : QColor());
}

bool TPageControlTraffic::highlighted(const TTabSheetTraffic& p) const { return p.property("highlighted").toBool(); }

TLVTraffic* TPageControlTraffic::listOf(const std::string& server) {
    TTabSheetTraffic* p = findPage(server);
    return p ? &p->list() : nullptr;
}

void TPageControlTraffic::serverAdded(const std::string& server) { pageFor(server); }

void TPageControlTraffic::showServer(const std::string& server) {
    if (!server.empty()) setCurrentWidget(&pageFor(server));
}

void TPageControlTraffic::threadAdded(const std::string& server, int worker) {
    TTabSheetTraffic& p = pageFor(server);
    TTrafficModel& rows = p.list().rows();
    rows.insertItem(worker);
    // Inserting worker 2 moves the old rows 2 and up down by one, so the action column is redrawn
    // from worker + 1.
    rows.redrawFrom(TTrafficModel::ColAction, worker + 1);  // the numbers below shift
    setHighlighted(p, true);
}

void TPageControlTraffic::threadRemoved(const std::string& server, int worker) {
    TTabSheetTraffic* p = findPage(server);
    // Unlike threadAdded, an event for an unknown server creates no page.
    if (!p) return;
    TTrafficModel& rows = p->list().rows();
    rows.removeItem(worker);
    rows.redrawFrom(TTrafficModel::ColAction, worker);
    // The highlight stays only while rows remain.
    setHighlighted(*p, rows.rowCount() > 0);
}

void TPageControlTraffic::threadConnectInfo(const std::string& server, int worker, const std::string& info) {
    TLVTraffic* list = listOf(server);
    if (!list) return;
    list->rows().setAction(worker, qs(info));
    // A new connection text clears the info, the progress text and the percentage left from
    // earlier traffic.
    list->rows().setInfo(worker, {});
    list->rows().setProgressText(worker, {});
    list->rows().setPercent(worker, 0);
}

void TPageControlTraffic::threadTrafficInfo(const std::string& server, int worker, const std::string& info1,
                                            const std::string& info2) {
    TLVTraffic* list = listOf(server);
    if (!list) return;
    list->rows().setAction(worker, qs(info1));
    list->rows().setInfo(worker, qs(info2));
}

void TPageControlTraffic::threadTrafficProgress(const std::string& server, int worker, const std::string& info,
                                                int percent) {
    TLVTraffic* list = listOf(server);
    if (!list) return;
    list->rows().setProgressText(worker, qs(info));
    list->rows().setPercent(worker, percent);
}

void TPageControlTraffic::followPool(TUsenetServers& pool, const TSettings* settings) {
    pool_ = &pool;
    settings_ = settings;
    // The pool may outlive the pages: a handler of pages that are gone does nothing.
    QPointer<TPageControlTraffic> self(this);
    chain(pool.onServerAdded, std::function<void(const std::string&)>([self](const std::string& s) {
              if (self) self->serverAdded(s);
          }));
    chain(pool.onThreadAdded, std::function<void(const std::string&, int)>([self](const std::string& s, int w) {
              if (self) self->threadAdded(s, w);
          }));
    chain(pool.onThreadRemoved, std::function<void(const std::string&, int, bool, const std::string&)>(
                                    [self](const std::string& s, int w, bool, const std::string&) {
                                        if (self) self->threadRemoved(s, w);
                                    }));
    chain(pool.onThreadConnectInfo, std::function<void(const std::string&, int, const std::string&)>(
                                        [self](const std::string& s, int w, const std::string& info) {
                                            if (self) self->threadConnectInfo(s, w, info);
                                        }));
    chain(pool.onThreadTrafficInfo,
          std::function<void(const std::string&, int, const std::string&, const std::string&)>(
              [self](const std::string& s, int w, const std::string& a, const std::string& b) {
                  if (self) self->threadTrafficInfo(s, w, a, b);
              }));
    chain(pool.onThreadTrafficProgress, std::function<void(const std::string&, int, const std::string&, int)>(
                                            [self](const std::string& s, int w, const std::string& info, int p) {
                                                if (self) self->threadTrafficProgress(s, w, info, p);
                                            }));
    for (size_t i = 0; i < pool.serverCount(); ++i) {
        const TUsenetServer& s = pool.server(i);
        serverAdded(s.name());
        // Adds rows from the current row count up to the worker count; for example, 0 rows and 3
        // workers adds workers 0, 1 and 2. listOf cannot be null here because serverAdded has just
        // made the page.
        for (auto w = static_cast<size_t>(listOf(s.name())->rowCount()); w < s.workerCount(); ++w)
            threadAdded(s.name(), static_cast<int>(w));
    }
}

void TPageControlTraffic::updateTraffic() {
    TTabSheetTraffic* p = page(currentIndex());
    if (!pool_ || !p) return;
    // Only speedView 1 selects KBytes; any other value, or no settings, uses the other form.
    const bool kbytes = settings_ && settings_->speedView == 1;
    p->showFigures(pool_->serverTraffic(p->serverName()), kbytes);
}

}  // namespace qor
