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

    // "Empty ": closes the dialog with OK only when both questions are
    // answered with OK, with Cancel otherwise.
    void Button1Click();
    void Button2Click();  // "Marcar Todos"
    void Button3Click();  // "Desmarcar Todos"

private:
    void setAllChecked(Qt::CheckState state);
};

extern TForm1* Form1;

// A destructive action's confirmation: its own question, then
// "Tem Certeza ? ? ?", each a warning with OK and Cancel. True only when both
// are answered with OK; a Cancel at the first skips the second.
bool confirmTwice(const QString& question);

}  // namespace quarvo
