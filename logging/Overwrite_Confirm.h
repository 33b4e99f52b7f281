#pragma once
// The question Start asks when the chosen log file exists: overwrite it, append to it, or cancel.
// The window is not modal; its buttons act on the session log's file, bound last by Start.
#include <QLabel>
#include <QPushButton>

#include "platform/widgets.h"

namespace orvanel {

class SessionLog;

class TForm_Confirm_Ovrwr : public TForm {
    Q_OBJECT
public:
    // log: the device session's log, which outlives the window.
    explicit TForm_Confirm_Ovrwr(SessionLog& log, QWidget* parent = nullptr);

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
    SessionLog& m_log;
    bool m_shownOnce = false;
};

extern TForm_Confirm_Ovrwr* Form_Confirm_Ovrwr;

}  // namespace orvanel
