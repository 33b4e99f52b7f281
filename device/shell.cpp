/*
 * Keeps the pointers through which windows reach the toolbar's objects, null until set, with
 * helpers that re-enable its Config button and restore a form's stored position.
 */
#include "device/shell.h"

#include <QAbstractButton>
#include <QWidget>

#include "app/settings_file.h"
#include "platform/widgets.h"

namespace orvanel::shell {

TQCCom32* QCCom321 = nullptr;
QAbstractButton* Button1_Config = nullptr;
QAbstractButton* Button4_Start = nullptr;
QAbstractButton* Button5_Stop = nullptr;
QWidget* Form_Terminal = nullptr;
QWidget* Form4_Control = nullptr;

void enableConfigIfMonitorAndControlHidden() {
    // A pointer not yet set counts as a hidden window.
    const bool monitorShown = Form_Terminal && Form_Terminal->isVisible();
    const bool controlShown = Form4_Control && Form4_Control->isVisible();
    if (Button1_Config && !monitorShown && !controlShown) Button1_Config->setEnabled(true);
}

void applySettingsPosition(TForm& form, int leftSlot, int topSlot) {
    if (!SettingsFile::existsInCurrentDir()) return;
    // Starts from the current corner, so an edge whose slot has no value keeps its coordinate
    // while the other still moves.
    QPoint corner = form.pos();
    if (const auto top = settingsFile().slotValue(topSlot)) corner.setY(*top);
    if (const auto left = settingsFile().slotValue(leftSlot)) corner.setX(*left);
    form.moveFrameTo(corner);
}

}  // namespace orvanel::shell
