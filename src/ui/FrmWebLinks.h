#pragma once
// "Customize Web-Links": the editor of the browser tab's links. The owner
// takes links() when it closes.

#include <vector>

#include "config/WebLinks.h"
#include "ui/FormTitle.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace qor::ui {

class TFormWebLinks : public TFormTitle {
    Q_OBJECT
public:
    explicit TFormWebLinks(const std::vector<TWebLink>& links, QWidget* parent = nullptr);

    // Every row, in order.
    std::vector<TWebLink> links() const;
    int selectedRow() const;
    void selectRow(int row);

    QTreeWidget* list;
    QLineEdit* editTitle;
    QLineEdit* editUrl;
    QPushButton *buttonAdd, *buttonUpdate, *buttonSeparator, *buttonRemove, *buttonUp, *buttonDown, *buttonClose;

private:
    void updateButtons();
    TWebLink fields() const;
    void setRow(int row, const TWebLink& link);
    void moveRow(int by);
};

}  // namespace qor::ui
