/*
 * Builds the fixed-size control window and carries data both ways between its controls and the
 * device. Clicks, and Enter in an edit, become command bytes that pass through send to the
 * function given at construction, while the show methods write reported values into the same
 * controls. After a click on the FLL group, that group and the DAC edit stay disabled until a
 * status line reports a state. A showing schedules a read-back request, and commands the user
 * gives before it goes out wait in a queue behind it.
 */
#include "control/Control.h"

#include <QTimer>
#include <utility>

#include "control/control_rules.h"
#include "device/commands.h"
#include "device/report_lines.h"
#include "platform/handler.h"
#include "platform/window_shell.h"

namespace orvanel {

// The constructor does not set this pointer, so it stays null until the code that creates the
// window assigns it.
TForm4_Control* Form4_Control = nullptr;

namespace {

// Each hint serves both a control and the caption beside it. The ranges named in the texts have to
// agree with the bounds the key handlers pass, which are exclusive: 65535 here goes with 65536
// there.
const QString kHintS = QStringLiteral(
    "Sets the averaging sample size parameter (number of 16-second samples) before adjusting DAC. Allowed "
    "value range is 1 to 65535.");
const QString kHintF = QStringLiteral(
    "Sets the Fine/Coarse DAC adjustment threshold parameter. Allowed value range is 1 to 255.");
const QString kHintL = QStringLiteral("Sets the Lock Limit parameter. Allowed value range is 1 to 255.");
const QString kHintH = QStringLiteral("Sets the Holdover Limit parameter. Allowed value range is 1 to 255.");
const QString kHintW =
    QStringLiteral("Sets the Holdover Counter Wait parameter. Allowed value range is 1 to 255.");
const QString kHintN =
    QStringLiteral("Sets the Frequency Change Negate threshold parameter. Allowed value range is 1 to 255.");
const QString kHintDac = QStringLiteral(
    "Tunes the DAC that sets VCXO frequency. Only applicable when the FLL is in Disabled State. This "
    "\"Tune\" change corresponds to a Coarse DAC adjustment.  Allowed value range is 0 to 1023.");
const QString kHintAlarm = QStringLiteral("Clears any latched alarms.");
const QString kHintTimestamp = QStringLiteral("Clears the Timestamp counter.");

// The key filter of the seven edits: Backspace, Enter and digits pass, everything else is
// swallowed. Returns whether the key is Enter.
bool filterKey(QChar& key) {
    // A swallowed key is replaced by a null character through the reference. Typing 7 leaves the
    // key alone and returns false, x is blanked and returns false, and Enter passes and returns
    // true. A minus sign or a blank is blanked as well.
    const char16_t u = key.unicode();
    if (u == 8 || u == 13 || (u >= u'0' && u <= u'9')) return u == 13;
    key = QChar();
    return false;
}

TRadioGroup* radioGroup(const QString& name, const QString& caption, const QStringList& items, int fontPixels,
                        const QString& hint, QWidget* parent, int top) {
    auto* group = new TRadioGroup(caption, items, 2, parent);
    group->setObjectName(name);
    group->setFont(uiFont(fontPixels));
    group->setToolTip(hint);
    place(group, 17, top, 160, 35);
    return group;
}

// Left edge and width are fixed so that the edits line up in one column; callers choose only the
// top and the height.
TKeyEdit* edit(const QString& name, const QString& text, const QString& hint, QWidget* parent, int top,
               int height) {
    auto* e = new TKeyEdit(parent);
    e->setObjectName(name);
    e->setText(text);
    e->setToolTip(hint);
    place(e, 141, top, 37, height);
    return e;
}

QLabel* staticText(const QString& name, const QString& caption, const QString& hint, QWidget* parent,
                   int left, int top, int width, int height) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setToolTip(hint);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A font counts as fitting when the caption's advance is at most one pixel less than the
    // label, so 102 pixels for a label 103 wide.
    label->setFont(fittedFont(
        uiFont(11), [&](const QFontMetrics& m) { return m.horizontalAdvance(caption) <= width - 1; }));
    place(label, left, top, width, height);
    return label;
}

}  // namespace

// Qt's parent links own the widgets: the group box and Button1 belong to the window, the other
// controls to the group box. The handlers are attached near the end, once the controls they use
// exist.
TForm4_Control::TForm4_Control(WindowShell& shell, Send send, QWidget* parent)
    : TForm(parent), m_shell(shell), m_send(std::move(send)) {
    setObjectName(QStringLiteral("Form4_Control"));
    setPalette(seedPalette());  // its colours were made for it, on a dark desktop too
    setWindowTitle(QStringLiteral("Orvanel Control"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setClientSize(203, 471);
    setFont(uiFont(11));
    move(466, 80);

    // Created in the tab order, which is also the top-to-bottom order.
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    // Takes the focus when the DAC edit gives it up, but is no tab stop.
    GroupBox1->setFocusPolicy(Qt::ClickFocus);
    place(GroupBox1, 6, 7, 189, 412);

    // The order of the items in the four groups is part of the protocol: the click handlers and
    // the show methods work with the item index, so item 0 must remain the choice whose command
    // the handler sends for 0.
    RadioGroup1 = radioGroup(QStringLiteral("RadioGroup1"), QStringLiteral("FLL OPERATION"),
                             {QStringLiteral("Enabled"), QStringLiteral("Disabled")}, 11,
                             QStringLiteral("Enables or Disables FLL operation."), GroupBox1, 11);
    RadioGroup1->setEnabled(false);
    RadioGroup2 = radioGroup(QStringLiteral("RadioGroup2"), QStringLiteral("FLL SAMPLING MODE (M)"),
                             {QStringLiteral("Voting"), QStringLiteral("Summing")}, 9,
                             QStringLiteral("Sets the FLL to Voting Sampling Mode or Summing Sampling Mode"),
                             GroupBox1, 51);
    RadioGroup3 = radioGroup(QStringLiteral("RadioGroup3"), QStringLiteral("VCXO TUNING SLOPE (X)"),
                             {QStringLiteral("Positive"), QStringLiteral("Negative")}, 9,
                             QStringLiteral("Sets the VCXO tuning slope parameter (F vs V)"), GroupBox1, 91);
    RadioGroup4 = radioGroup(
        QStringLiteral("RadioGroup4"), QStringLiteral("10MHz OUTPUT CTRL (O)"),
        {QStringLiteral("Always"), QStringLiteral("If Locked")}, 9,
        QStringLiteral("Sets the 10MHz Output Control to track the Locked state or to stay always active."),
        GroupBox1, 131);

    Edit1_S = edit(QStringLiteral("Edit1_S"), QStringLiteral("00000"), kHintS, GroupBox1, 174, 21);
    Edit5_F = edit(QStringLiteral("Edit5_F"), QStringLiteral("000"), kHintF, GroupBox1, 201, 19);
    Edit6_L = edit(QStringLiteral("Edit6_L"), QStringLiteral("000"), kHintL, GroupBox1, 228, 19);
    Edit3_H = edit(QStringLiteral("Edit3_H"), QStringLiteral("000"), kHintH, GroupBox1, 254, 19);
    Edit2_W = edit(QStringLiteral("Edit2_W"), QStringLiteral("000"), kHintW, GroupBox1, 280, 19);
    Edit7_N = edit(QStringLiteral("Edit7_N"), QStringLiteral("000"), kHintN, GroupBox1, 306, 19);
    Edit1_DAC = edit(QStringLiteral("Edit1_DAC"), QStringLiteral("0000"), kHintDac, GroupBox1, 333, 19);
    // Opened only by showFllOperation when a status line reports the FLL as disabled, since tuning
    // by hand applies in that state alone.
    Edit1_DAC->setEnabled(false);
    Button2 = pushButton(QStringLiteral("Button2"), QStringLiteral("Clear"), kHintAlarm, GroupBox1, 141, 360,
                         37, 17);
    Button3 = pushButton(QStringLiteral("Button3"), QStringLiteral("Clear"), kHintTimestamp, GroupBox1, 141,
                         385, 37, 17);

    StaticText1 = staticText(QStringLiteral("StaticText1"), QStringLiteral("Avg. Sample Size (S)"), kHintS,
                             GroupBox1, 35, 177, 103, 17);
    StaticText3 = staticText(QStringLiteral("StaticText3"), QStringLiteral("Coarse/Fine Adj. Thres. (F)"),
                             kHintF, GroupBox1, 2, 203, 131, 17);
    // Replaces the left alignment that staticText has just set; this caption is the only one
    // aligned to the right.
    StaticText3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StaticText4 = staticText(QStringLiteral("StaticText4"), QStringLiteral("Lock Limit (L)"), kHintL,
                             GroupBox1, 71, 231, 67, 17);
    StaticText5 = staticText(QStringLiteral("StaticText5"), QStringLiteral("Holdover Limit (H)"), kHintH,
                             GroupBox1, 51, 255, 88, 17);
    StaticText6 = staticText(QStringLiteral("StaticText6"), QStringLiteral("Holdover Counter Limit (W)"),
                             kHintW, GroupBox1, 7, 281, 131, 17);
    StaticText2 = staticText(QStringLiteral("StaticText2"), QStringLiteral("Freq. Chg. Neg. Thres. (N)"),
                             kHintN, GroupBox1, 9, 308, 129, 17);
    StaticText10 = staticText(QStringLiteral("StaticText10"), QStringLiteral("DAC Value (Coarse)"), kHintDac,
                              GroupBox1, 39, 335, 98, 17);
    StaticText11 = staticText(QStringLiteral("StaticText11"), QStringLiteral("Alarm Latch"), kHintAlarm,
                              GroupBox1, 77, 360, 60, 17);
    StaticText9 = staticText(QStringLiteral("StaticText9"), QStringLiteral("Timestamp Counter"),
                             kHintTimestamp, GroupBox1, 41, 385, 95, 17);

    // The captions name the edits beside them, for screen readers too.
    const std::pair<QLabel*, QLineEdit*> captioned[] = {
        {StaticText1, Edit1_S}, {StaticText3, Edit5_F}, {StaticText4, Edit6_L},   {StaticText5, Edit3_H},
        {StaticText6, Edit2_W}, {StaticText2, Edit7_N}, {StaticText10, Edit1_DAC}};
    for (const auto& [caption, field] : captioned) caption->setBuddy(field);

    Button1 = pushButton(QStringLiteral("Button1"), QStringLiteral("Parameter Read Back"),
                         QStringLiteral("Reads parameter values from system and updates the fields above."),
                         this, 44, 436, 113, 20);

    // The show methods clear the radio groups' handlers and assign them again, so a change to one
    // of these four bindings must be repeated there.
    RadioGroup1->OnClick = [this] { RadioGroup1Click(); };
    RadioGroup2->OnClick = [this] { RadioGroup2Click(); };
    RadioGroup3->OnClick = [this] { RadioGroup3Click(); };
    RadioGroup4->OnClick = [this] { RadioGroup4Click(); };
    onClick(Button1, this, [this] { Button1Click(); });
    onClick(Button2, this, [this] { Button2Click(); });
    onClick(Button3, this, [this] { Button3Click(); });
    // The key arrives by reference, which lets filterKey blank it before the edit takes it.
    Edit1_S->OnKeyPress = [this](QChar& key) { Edit1_S_Keypressed(key); };
    Edit5_F->OnKeyPress = [this](QChar& key) { Edit5_F_Keypressed(key); };
    Edit6_L->OnKeyPress = [this](QChar& key) { Edit6_L_Keypressed(key); };
    Edit3_H->OnKeyPress = [this](QChar& key) { Edit3_H_Keypressed(key); };
    Edit2_W->OnKeyPress = [this](QChar& key) { Edit2_W_Keypressed(key); };
    Edit7_N->OnKeyPress = [this](QChar& key) { Edit7_N_Keypressed(key); };
    Edit1_DAC->OnKeyPress = [this](QChar& key) { Edit1_DAC_Keypressed(key); };

    Button1->setFocus();
}

// The FLL group is disabled again at each showing because its selection may be out of date; the
// next status line with a known state enables it.
void TForm4_Control::Form_Show() {
    m_shell.placeFromSettings(*this, 5, 6);
    m_shell.portWindowShown();
    RadioGroup1->setEnabled(false);
    // The device gets the read-back request 500 ms after the showing; the receive cycle, painting and
    // input go on meanwhile.
    ++m_readBacksDue;
    // With the window as context object, Qt drops the timer if the window is destroyed first.
    // Hiding the window does not cancel it.
    QTimer::singleShot(500, this, [this] {
        runHandler([this] {
            --m_readBacksDue;
            // The flag lets the request past the queue even while the count is still above zero
            // for a later showing.
            send(commands::kReadBack, true);
            // Two showings within 500 ms raise the count to 2. The first timer brings it to 1 and
            // sends only its request; the second brings it to 0, sends its own request and then
            // releases the held commands in the order given. The exchange empties the queue before
            // the loop, so the loop runs over a list that send cannot append to.
            if (m_readBacksDue == 0)
                for (const QByteArray& command : std::exchange(m_held, {})) send(command);
        });
    });
}

// The window object lives on after the hide, with its contents and any pending read-back, and can
// be shown again.
void TForm4_Control::Control_Close() {
    hide();
    m_shell.portWindowClosed();
}

// The queue is first in, first out, so two changes to the same parameter reach the device in the
// order the user made them.
void TForm4_Control::send(const QByteArray& command, bool readBackDue) {
    if (m_readBacksDue > 0 && !readBackDue) {
        m_held.append(command);
        return;
    }
    // An empty std::function throws when called, so a window built without a send function drops
    // its commands here.
    if (m_send) m_send(command);
}

void TForm4_Control::showFllOperation(int selection) {
    // Detached while the selection is set, so that what the device reports is not sent back.
    RadioGroup1->OnClick = nullptr;
    // With -1 neither the selection nor the enabled states change, but the handler below is still
    // put back.
    if (selection >= 0) {
        RadioGroup1->setItemIndex(selection);
        // If the user clicked Disabled and the next line reports 1, the DAC edit opens. If it
        // still reports 0, the selection returns to Enabled and the edit stays closed. Either way
        // the group becomes usable again.
        Edit1_DAC->setEnabled(selection == 1);
        RadioGroup1->setEnabled(true);
    }
    RadioGroup1->OnClick = [this] { RadioGroup1Click(); };
}

void TForm4_Control::showDac(int dac) {
    // While the edit has the focus the user may be typing, and status lines would overwrite the
    // digits.
    if (!Edit1_DAC->hasFocus()) Edit1_DAC->setText(QString::number(StatusLine::coarseDac(dac)));
}

// The values are written in decimal, the form the Enter handlers read back. Setting an edit's text
// sends nothing, as the edits send on the Enter key alone, so only the radio groups need
// detaching. There is no focus check as in showDac: a report replaces a value still being typed.
void TForm4_Control::showParameters(const ParameterLine& line) {
    Edit1_S->setText(QString::number(line.S()));
    Edit5_F->setText(QString::number(line.F()));
    Edit6_L->setText(QString::number(line.L()));
    Edit3_H->setText(QString::number(line.H()));
    Edit2_W->setText(QString::number(line.W()));
    Edit7_N->setText(QString::number(line.N()));

    RadioGroup2->OnClick = nullptr;
    RadioGroup3->OnClick = nullptr;
    RadioGroup4->OnClick = nullptr;
    RadioGroup4->setItemIndex(ParameterLine::choice(line.O()));
    RadioGroup3->setItemIndex(ParameterLine::choice(line.X()));
    RadioGroup2->setItemIndex(ParameterLine::choice(line.M()));
    RadioGroup2->OnClick = [this] { RadioGroup2Click(); };
    RadioGroup3->OnClick = [this] { RadioGroup3Click(); };
    RadioGroup4->OnClick = [this] { RadioGroup4Click(); };
}

void TForm4_Control::RadioGroup1Click() {
    // Stays disabled, with the DAC edit, until a status line confirms the new state.
    RadioGroup1->setEnabled(false);
    // The DAC edit is closed for both choices. Even after Disabled it has to wait for the device's
    // report, because showFllOperation opens it. Any other index sends nothing.
    switch (RadioGroup1->ItemIndex()) {
        case 0:
            Edit1_DAC->setEnabled(false);
            send(commands::kEnableFll);
            break;
        case 1:
            Edit1_DAC->setEnabled(false);
            send(commands::kDisableFll);
            break;
        default:
            break;
    }
}

void TForm4_Control::RadioGroup2Click() {
    // With no item selected the index matches neither case and nothing is sent. Unlike the FLL
    // group, this one stays enabled and does not wait for a report.
    if (RadioGroup2->ItemIndex() == 0)
        send(commands::kVoting);
    else if (RadioGroup2->ItemIndex() == 1)
        send(commands::kSumming);
}

void TForm4_Control::RadioGroup3Click() {
    if (RadioGroup3->ItemIndex() == 0)
        send(commands::kSlopePositive);
    else if (RadioGroup3->ItemIndex() == 1)
        send(commands::kSlopeNegative);
}

void TForm4_Control::RadioGroup4Click() {
    if (RadioGroup4->ItemIndex() == 0)
        send(commands::kOutputAlways);
    else if (RadioGroup4->ItemIndex() == 1)
        send(commands::kOutputIfLocked);
}

void TForm4_Control::Button1Click() {
    // Leaves the flag at its default, so a click during the 500 ms after a showing is queued
    // behind that showing's own request.
    send(commands::kReadBack);
}
void TForm4_Control::Button2Click() {
    send(commands::kClearAlarms);
}
void TForm4_Control::Button3Click() {
    send(commands::kClearTimestamp);
}

// The bound is exclusive and goes with the digit count: 65536 with four hexadecimal digits, 256
// with two. Typing 300 for S sends S012C and a line feed, while 0 or 65536 asks for a read-back
// that restores the edits. Text that is no integer, such as an empty edit, makes decimalValue
// throw before anything is sent.
void TForm4_Control::parameterEnter(TKeyEdit* edit, char letter, int bound, int digits) {
    const int value = control::decimalValue(edit->text());
    send(control::parameterCommandOrReadBack(letter, value, bound, digits));
}

void TForm4_Control::Edit1_S_Keypressed(QChar& key) {
    if (filterKey(key)) parameterEnter(Edit1_S, 'S', 65536, 4);
}
void TForm4_Control::Edit5_F_Keypressed(QChar& key) {
    if (filterKey(key)) parameterEnter(Edit5_F, 'F', 256, 2);
}
void TForm4_Control::Edit6_L_Keypressed(QChar& key) {
    if (filterKey(key)) parameterEnter(Edit6_L, 'L', 256, 2);
}
void TForm4_Control::Edit3_H_Keypressed(QChar& key) {
    if (filterKey(key)) parameterEnter(Edit3_H, 'H', 256, 2);
}
void TForm4_Control::Edit2_W_Keypressed(QChar& key) {
    if (filterKey(key)) parameterEnter(Edit2_W, 'W', 256, 2);
}
void TForm4_Control::Edit7_N_Keypressed(QChar& key) {
    if (filterKey(key)) parameterEnter(Edit7_N, 'N', 256, 2);
}

void TForm4_Control::Edit1_DAC_Keypressed(QChar& key) {
    if (!filterKey(key)) return;
    // A failed conversion throws here, so the focus stays in the edit. A number out of range, such
    // as 1024, sends nothing but still gives up the focus, and showDac can then replace it.
    const int value = control::decimalValue(Edit1_DAC->text());
    if (const auto command = control::dacTuneCommand(value)) send(*command);
    // With the focus gone the next status line writes the device's DAC value back.
    GroupBox1->setFocus();
}

}  // namespace orvanel
