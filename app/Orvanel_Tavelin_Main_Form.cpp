/*
 * Builds the toolbar, starts the program from its settings file and routes the buttons to the
 * other windows. The constructor makes the controls and then runs FormCreate, which either loads
 * the settings and shows the toolbar or, with no file, hides it behind a port window. The other
 * windows arrive later through setWindows, and the click handlers reach them through m_windows, so
 * that call must come before the first click. Quit and the close box both go through
 * saveSettingsOrAsk before ending the program, except when the session itself is ending.
 */
#include "app/Orvanel_Tavelin_Main_Form.h"

#include <QAction>
#include <QApplication>
#include <QDir>

#include "app/COM_Port_Select_Init.h"
#include "app/logo.h"
#include "app/settings_file.h"
#include "app/window_places.h"
#include "device/device_format.h"
#include "logging/serial_log.h"
#include "platform/application.h"
#include "platform/colors.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/handler.h"
#include "stability/stability_window.h"

namespace orvanel {

TForm1_Toolbar* Form1_Toolbar = nullptr;

namespace {
QGroupBox* groupBox(const QString& name, const QString& caption, QWidget* parent, int l, int t, int w,
                    int h) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    place(box, l, t, w, h);
    setTextColour(box, QPalette::WindowText, colors::clBlue);
    return box;
}

// The toolbar's buttons: teal captions, and Enter presses the focused one.
QPushButton* button(const QString& name, const QString& caption, const QString& hint, QWidget* parent, int l,
                    int t, int w, int h) {
    QPushButton* b = pushButton(name, caption, hint, parent, l, t, w, h);
    b->setAutoDefault(true);
    setTextColour(b, QPalette::ButtonText, colors::clTeal);
    return b;
}
}  // namespace

TForm1_Toolbar::TForm1_Toolbar(TQCCom32* port, SettingsFile& settings)
    : QCCom321(port), m_settings(settings) {
    setObjectName(QStringLiteral("Form1_Toolbar"));
    setPalette(seedPalette());  // its colours were made for it, on a dark desktop too
    setWindowTitle(QStringLiteral("   Orvanel Tavelin Toolbar"));
    setWindowIcon(logoIcon());
    // Set before the window is shown, because Qt hides a visible widget when its flags change.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setClientSize(667, 52);
    setFont(uiFont(11));
    setTextColour(this, QPalette::WindowText, colors::clTeal);
    move(2, 1);

    // Both dialogs start from the same values but stay separate objects: Start is handed the first
    // and Plot the second, so a name chosen in one does not turn up in the other.
    for (TOpenDialog* d : {&OpenDialog1_Confirm, &OpenDialog1_Graph}) {
        d->Title = QStringLiteral("Open Log File");
        d->FileName = QStringLiteral("Orvanel_Log_X");
        d->DefaultExt = QStringLiteral("txt");
        d->Filter = QStringLiteral("*.*");
    }

    GroupBox4 = groupBox(QStringLiteral("GroupBox4"), QStringLiteral("COM Port"), this, 10, 3, 65, 43);
    Button1_Config = button(QStringLiteral("Button1_Config"), QStringLiteral("Config"),
                            QStringLiteral("Selects which PC Comport the Orvanel is connected to."),
                            GroupBox4, 10, 17, 49, 17);
    // Buttons are placed relative to their group box. Monitor at 8, 17 in this box at 92, 3 comes
    // to 100, 20 on the toolbar, the same row as Quit, which sits directly on the toolbar at 499,
    // 20.
    GroupBox1 = groupBox(QStringLiteral("GroupBox1"), QStringLiteral("Orvanel"), this, 92, 3, 179, 44);
    Button2_Monitor = button(QStringLiteral("Button2_Monitor"), QStringLiteral("Monitor"),
                             QStringLiteral("Opens a window that provides FLL status and monitoring."),
                             GroupBox1, 8, 17, 49, 17);
    Button_Stats = button(QStringLiteral("Button_Stats"), QStringLiteral("Statistics"), QString(), GroupBox1,
                          64, 17, 49, 17);
    Button3_Control =
        button(QStringLiteral("Button3_Control"), QStringLiteral("Control"),
               QStringLiteral("Opens a window that provides control over system and FLL parameters."),
               GroupBox1, 121, 17, 49, 17);
    GroupBox2 =
        groupBox(QStringLiteral("GroupBox2"), QStringLiteral("Serial Port Logging"), this, 290, 3, 178, 44);
    Button4_Start =
        button(QStringLiteral("Button4_Start"), QStringLiteral("Start"),
               QStringLiteral("Start serial port logging in a text file."), GroupBox2, 8, 17, 49, 17);
    Button5_Stop = button(QStringLiteral("Button5_Stop"), QStringLiteral("Stop"),
                          QStringLiteral("Stops serial port logging."), GroupBox2, 64, 17, 49, 17);
    // Logging is off at the start, and Start being enabled while Stop is not is how the buttons
    // show that.
    Button5_Stop->setEnabled(false);
    Button6_PlotDac = button(QStringLiteral("Button6_PlotDac"), QStringLiteral("Plot"),
                             QStringLiteral("Opens a window that shows a plot of the DAC value vs time."),
                             GroupBox2, 120, 17, 49, 17);
    BitBtn1 = button(QStringLiteral("BitBtn1"), QStringLiteral("Quit"),
                     QStringLiteral("Gracefully terminates this program."), this, 499, 20, 49, 17);
    // Replaces the teal that button() has just given it, so it has to follow that call.
    setTextColour(BitBtn1, QPalette::ButtonText, colors::clBlack);

    Hints = new QLabel(QStringLiteral("Hints"), this);
    Hints->setObjectName(QStringLiteral("Hints"));
    setTextColour(Hints, QPalette::WindowText, colors::clBlue);
    place(Hints, 568, 5, 28, 17);

    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    // The box has no text of its own, its caption being the separate Hints label, so a screen
    // reader needs the name given here.
    CheckBox1->setAccessibleName(QStringLiteral("Hints"));
    CheckBox1->setToolTip(
        QStringLiteral("Allows to enable or disable hint appearance when the mouse pointer is positioned "
                       "over controls and buttons."));
    place(CheckBox1, 574, 20, 16, 16);

    About_Button = new QToolButton(this);
    About_Button->setObjectName(QStringLiteral("About_Button"));
    About_Button->setAccessibleName(QStringLiteral("About"));
    About_Button->setToolTip(QStringLiteral("Opens an About... window. "));
    About_Button->setIcon(logoIcon());  // the size drawn for the screen is picked when painted
    About_Button->setIconSize(QSize(32, 32));
    place(About_Button, 611, 6, 47, 42);

    // In the room above Quit, clear of every control of the toolbar's own layout.
    WindowsMenu = new QMenu(this);
    WindowsMenu->setObjectName(QStringLiteral("WindowsMenu"));
    Button_Windows = new QToolButton(this);
    Button_Windows->setObjectName(QStringLiteral("Button_Windows"));
    Button_Windows->setText(QStringLiteral("&Windows"));
    Button_Windows->setMenu(WindowsMenu);
    Button_Windows->setPopupMode(QToolButton::InstantPopup);
    Button_Windows->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Button_Windows->setToolTip(QStringLiteral(
        "Opens the Trends, Event Log, Summary of the Period and Frequency Stability windows."));
    place(Button_Windows, 484, 1, 78, 18);

    // Each call puts its second widget right after its first, so the chain is built from front to
    // back. Control comes before Statistics here, although Statistics stands to its left.
    setTabOrder(Button1_Config, Button2_Monitor);
    setTabOrder(Button2_Monitor, Button3_Control);
    setTabOrder(Button3_Control, Button_Stats);
    setTabOrder(Button_Stats, Button4_Start);
    setTabOrder(Button4_Start, Button5_Stop);
    setTabOrder(Button5_Stop, Button6_PlotDac);
    setTabOrder(Button6_PlotDac, BitBtn1);
    setTabOrder(BitBtn1, CheckBox1);
    setTabOrder(CheckBox1, About_Button);
    setTabOrder(About_Button, Button_Windows);  // after the seed's own chain
    DefaultButton = Button2_Monitor;
    Button2_Monitor->setFocus();

    onClick(Button1_Config, this, [this] { Button1_ConfigClick(); });
    onClick(Button2_Monitor, this, [this] { Button2_MonitorClick(); });
    onClick(Button_Stats, this, [this] { Button_StatsClick(); });
    onClick(Button3_Control, this, [this] { Button3_ControlClick(); });
    // m_windows is read at the click, not when the handler is connected. That is why the
    // constructor can connect this while the logging pointer is still null.
    onClick(Button4_Start, this, [this] { m_windows.logging->Button4_StartClick(OpenDialog1_Confirm); });
    onClick(Button5_Stop, this, [this] { m_windows.logging->Button5_StopClick(); });
    onClick(Button6_PlotDac, this, [this] { m_windows.logging->Button6_PlotDacClick(OpenDialog1_Graph); });
    // The frequency stability analysis of a log opens from the Windows menu and from the Plot
    // button's context menu.
    auto* stability = new QAction(QStringLiteral("Frequency Stability..."), Button6_PlotDac);
    stability->setObjectName(QStringLiteral("Action_Stability"));
    stability->setToolTip(
        QStringLiteral("The frequency stability (Allan deviation and more) of a log or data file"));
    StabilityAction = stability;
    // One action serves both menus, so a change to its text or enabled state shows in both. The
    // Plot button is its parent and deletes it.
    Button6_PlotDac->addAction(stability);
    WindowsMenu->addAction(stability);
    // With this policy Qt builds the right-click menu from the button's own actions; under the
    // default policy the action added above would not appear there.
    Button6_PlotDac->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(stability, &QAction::triggered, this,
            [this] { runHandler([this] { stabilityWindow()->showAndRaise(); }); });

    onClick(BitBtn1, this, [this] { BitBtn1Click(); });
    onClick(CheckBox1, this, [this] { CheckBox1Click(); });
    onClick(About_Button, this, [this] { About_ButtonClick(); });

    // Comes last because FormCreate may show the toolbar, and Qt does not show a child that is
    // created after its parent is already visible.
    runHandler([this] { FormCreate(); });
}

TForm1_Toolbar::~TForm1_Toolbar() = default;

void TForm1_Toolbar::FormCreate() {
    QCCom321->setBaud(device_format::kBaud);
    // Matches CheckBox1, which starts unchecked; from then on CheckBox1Click keeps the two in
    // step.
    setHintsEnabled(false);
    setHintHideTime(12000);
    // The folder is taken as it is at this moment, so a change of working folder has to be made
    // before the toolbar is constructed.
    m_settings.bind(QDir::currentPath());
    if (!SettingsFile::existsInCurrentDir()) {
        // Made without a parent, so the toolbar does not own it: the window deletes itself after
        // it is closed, and the QPointer then turns null.
        m_firstRunPortWindow = new TCOM_Port_Sel_Init(*QCCom321, *this);
        m_firstRunPortWindow->show();
        m_firstRunPortWindow->setEnabled(true);
        hide();
        // Besides blocking the buttons, this makes FormCloseQuery refuse to close the toolbar
        // until the port window has brought it back.
        setEnabled(false);
        // There is no saved number to load on this path, so the port starts at 1 until one is
        // submitted.
        QCCom321->setPort(1);
        return;
    }
    // load hands the values back through these three setters, so the toolbar has its saved place
    // before the screen check below looks at its frame.
    m_settings.load([this](int left) { setLeft(left); }, [this](int top) { setTop(top); },
                    [this](int port) { QCCom321->setPort(port); });
    // Where the file says, partly off a screen too; but where that is on no screen at all (one
    // that is gone), whole on the nearest.
    if (!WindowPlaces::screenFor(frameGeometry()).intersects(frameGeometry()))
        moveFrameTo(WindowPlaces::onScreen(*this, pos(), nullptr));
    show();
    setEnabled(true);
}

// The order of the nine values is fixed: x and y of the toolbar, monitor, control and statistics
// windows, then the port. A window that has not been set counts as 0, 0, so a toolbar at 2, 1 with
// no other windows and port 3 gives 2, 1, 0, 0, 0, 0, 0, 0, 3.
void TForm1_Toolbar::saveSettings() {
    const auto at = [](QWidget* w) { return w ? w->pos() : QPoint(); };
    const QPoint toolbar = pos(), monitor = at(m_windows.monitor), control = at(m_windows.control),
                 stats = at(m_windows.statistics);
    m_settings.save({toolbar.x(), toolbar.y(), monitor.x(), monitor.y(), control.x(), control.y(), stats.x(),
                     stats.y(), QCCom321->Port()});
}

// The toolbar is disabled before the port window appears and stays so until that window's close
// handler passes it to bringToolbarBack.
void TForm1_Toolbar::Button1_ConfigClick() {
    setEnabled(false);
    m_windows.portSelection->show();
}

void TForm1_Toolbar::Button2_MonitorClick() {
    m_windows.monitor->showAndRaise();
}

void TForm1_Toolbar::Button3_ControlClick() {
    m_windows.monitor->showAndRaise();
    m_windows.control->show();
}

void TForm1_Toolbar::Button_StatsClick() {
    m_windows.statistics->show();
}

void TForm1_Toolbar::About_ButtonClick() {
    m_windows.about->showAndRaise();
}

// Two checks are needed: the pointer is null when there was no first run or the window is already
// deleted, and closed() covers the time between its closing and its deletion.
TCOM_Port_Sel_Init* TForm1_Toolbar::firstRunPortWindow() const {
    return m_firstRunPortWindow && !m_firstRunPortWindow->closed() ? m_firstRunPortWindow.data() : nullptr;
}

// Created at the first call and reused afterwards. It is placed below the toolbar just that once,
// so a later call leaves it where the user has moved it. Should the window be destroyed, the
// QPointer turns null and the next call makes a new one.
TForm_Stability* TForm1_Toolbar::stabilityWindow() {
    if (!m_stability) {
        m_stability = new TForm_Stability(this);
        m_stability->placeBelow(this);
    }
    return m_stability;
}

void TForm1_Toolbar::CheckBox1Click() {
    setHintsEnabled(CheckBox1->isChecked());
}

// The settings saved, or, where they cannot be, the reason said and the choice given to end all
// the same: a folder this user may not write never keeps the program from ending.
bool TForm1_Toolbar::saveSettingsOrAsk() {
    // True means the program may end, either because the save worked or because the user chose to
    // go without it. Exceptions other than Error are not caught here and pass on to the caller.
    try {
        saveSettings();
        return true;
    } catch (const Error& e) {
        return dialogs().quitWithoutSaving(
            kApplicationTitle, errorBoxText(e.message()) + QStringLiteral("\n\nThe settings are not saved."));
    }
}

void TForm1_Toolbar::BitBtn1Click() {
    // A false answer leaves the program running with its windows as they were.
    if (saveSettingsOrAsk()) requestTermination();
}

void TForm1_Toolbar::FormCloseQuery(bool& canClose) {
    // The session ends: the settings were saved as it began to (Program), and nothing waits.
    if (sessionEnding()) {
        // Returns before the isEnabled() check, so a port window that is still up cannot hold back
        // the end of the session, and no question is asked.
        requestTermination();
        canClose = true;
        return;
    }
    // Disabled while a port window is up: the close box waits for it, as the buttons do.
    if (!isEnabled()) {
        canClose = false;
        return;
    }
    // The answer also decides the close itself: if the user declines to quit without saving, the
    // toolbar stays open and termination is not requested.
    canClose = saveSettingsOrAsk();
    if (canClose) requestTermination();
}

}  // namespace orvanel
