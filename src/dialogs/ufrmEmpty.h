#pragma once
// The table-selection dialog: a check list of tables to empty, shown modally.

#include "ui_ufrmEmpty.h"

#include <QDialog>

namespace quarvo {

class TForm1 : public QDialog, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void Button2Click();  // "Marcar Todos"
    void Button3Click();  // "Desmarcar Todos"

private:
    void setAllChecked(Qt::CheckState state);
};

extern TForm1* Form1;

}  // namespace quarvo
