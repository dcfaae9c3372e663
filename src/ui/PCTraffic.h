#pragma once
// The traffic pages: one tab per server, each with the server's byte counts
// and rates above a list of its connections. followPool() makes the pages
// follow the pool's events (the engine's own handlers keep running);
// updateTraffic() refreshes the figures of the active page, once per tick
// of the main window's bandwidth timer.

#include <QTabWidget>
#include <QWidget>
#include <array>
#include <string>

class QLabel;

namespace qor {

class TLVTraffic;
class TSettings;
class TUsenetServers;
struct TTrafficFigures;

class TTabSheetTraffic : public QWidget {
    Q_OBJECT
public:
    explicit TTabSheetTraffic(const std::string& serverName, QWidget* parent = nullptr);
    const std::string& serverName() const { return serverName_; }
    TLVTraffic& list() { return *list_; }
    // "Read: %.0n", "Sent: %.0n", "Speed: %s", "Send: %s".
    void showFigures(const TTrafficFigures& figures, bool speedInKBytes);
    QString panelText(int panel) const;

private:
    std::string serverName_;
    std::array<QLabel*, 4> panels_{};
    TLVTraffic* list_;
};

class TPageControlTraffic : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageControlTraffic(QWidget* parent = nullptr);

    // The page of that server (letter case ignored), created when missing.
    TTabSheetTraffic& pageFor(const std::string& serverName);
    TTabSheetTraffic* findPage(const std::string& serverName) const;
    TTabSheetTraffic* page(int index) const;
    // Highlighted tabs have green captions: the server has connections.
    void setHighlighted(TTabSheetTraffic& page, bool highlighted);
    bool highlighted(const TTabSheetTraffic& page) const;

    // Follows the pool's server and worker events from now on; the servers
    // and workers it has already get their pages and rows at once. The
    // settings, when given, choose how rates are shown ("SpeedView").
    void followPool(TUsenetServers& pool, const TSettings* settings = nullptr);
    void updateTraffic();
    // The page of the server the main window selected becomes the active
    // one (created when missing); no server changes nothing.
    void showServer(const std::string& serverName);

    // The pool's events, as followPool() applies them.
    void serverAdded(const std::string& server);
    void threadAdded(const std::string& server, int worker);
    void threadRemoved(const std::string& server, int worker);
    void threadConnectInfo(const std::string& server, int worker, const std::string& info);
    void threadTrafficInfo(const std::string& server, int worker, const std::string& info1, const std::string& info2);
    void threadTrafficProgress(const std::string& server, int worker, const std::string& info, int percent);

private:
    TLVTraffic* listOf(const std::string& server);
    TUsenetServers* pool_ = nullptr;
    const TSettings* settings_ = nullptr;
};

}  // namespace qor
