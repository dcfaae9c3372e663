#pragma once
// A status bar of fixed panels, each of which can be highlighted (white on
// green unless the window sets other colours).

#include <QColor>
#include <QStatusBar>
#include <vector>

class QLabel;

namespace qor::ui {

class TSBHighlight : public QStatusBar {
    Q_OBJECT
public:
    explicit TSBHighlight(QWidget* parent = nullptr);
    // Adds a panel of that width (pixels); its text is left-aligned.
    void addPanel(int width, Qt::Alignment align = Qt::AlignLeft);
    int panelCount() const { return static_cast<int>(panels_.size()); }
    void setPanel(int index, const QString& text, bool highlighted);
    QString panelText(int index) const;
    bool panelHighlighted(int index) const;
    QColor highlightBackground{0, 128, 0};
    QColor highlightText{Qt::white};

private:
    struct Panel {
        QLabel* label;
        bool highlighted = false;
    };
    void paintPanel(Panel& p);
    std::vector<Panel> panels_;
};

}  // namespace qor::ui
