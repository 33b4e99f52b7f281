#pragma once
// The question Start asks when the chosen log file exists: overwrite it, append to it, or cancel.
// The window is not modal; its buttons act on the file bound last (serial_log.h).
#include <QLabel>
#include <QPushButton>

#include "platform/widgets.h"

namespace orvanel {

class TForm_Confirm_Ovrwr : public TForm {
    Q_OBJECT
public:
    explicit TForm_Confirm_Ovrwr(QWidget* parent = nullptr);

    QLabel* Label1;  // "File Exists!"
    QPushButton* Button1_Overwrite;
    QPushButton* Button2_Append;
    QPushButton* Button_Cancel;

    void Button_OverwriteClick();
    void Button_AppendClick();
    void Button_CancelClick();

protected:
    void FormShow() override;

private:
    bool m_shownOnce = false;
};

extern TForm_Confirm_Ovrwr* Form_Confirm_Ovrwr;

}  // namespace orvanel
