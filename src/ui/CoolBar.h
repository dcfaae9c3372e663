#pragma once
// A frame's bar of tool bar bands: bands in an order, each starting a new
// row or not, with a width; "layout.dat" keeps all three.

#include <QWidget>
#include <vector>

class QToolBar;
class QVBoxLayout;

namespace qor::ui {

class TCoolBar : public QWidget {
    Q_OBJECT
public:
    struct Band {
        QToolBar* bar = nullptr;
        bool rowBreak = false;
        int width = 0;  // 0: as wide as its buttons
    };

    explicit TCoolBar(const QString& name, QWidget* parent = nullptr);
    void addBand(QToolBar* bar, bool rowBreak = false);
    const std::vector<Band>& bands() const { return bands_; }
    // Moves the band of that tool bar (name, letter case ignored) to index;
    // false when there is none.
    bool moveBand(const QString& name, size_t index);
    void setBand(size_t index, bool rowBreak, int width);

private:
    void relayout();
    std::vector<Band> bands_;
    QVBoxLayout* rows_;
};

}  // namespace qor::ui
