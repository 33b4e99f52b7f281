#include "app/program.h"

#include "app/About_Form.h"
#include "app/COM_Port_Select_Init.h"
#include "app/Orvanel_Tavelin_Main_Form.h"
#include "app/Unit2.h"
#include "app/live_views.h"
#include "control/Control.h"
#include "device/shell.h"
#include "logging/Graph.h"
#include "logging/Overwrite_Confirm.h"
#include "monitor/Stats.h"
#include "monitor/Terminal.h"

namespace orvanel {

Program::Program(std::unique_ptr<SerialBackend> backend) {
    new TForm1_Toolbar(std::move(backend));
    Form_Terminal = new TForm_Terminal();
    Form4_Control = new TForm4_Control();
    Form_Graph = new TForm_Graph();
    Stats_Form = new TStats_Form();
    Form3_About = new TForm3_About();
    Form_Confirm_Ovrwr = new TForm_Confirm_Ovrwr();
    COM_Port_Sel = new TCOM_Port_Sel();
    shell::Form_Terminal = Form_Terminal;
    shell::Form4_Control = Form4_Control;
    m_liveViews = std::make_unique<LiveViews>();
}

Program::~Program() {
    m_liveViews.reset();
    // In the reverse order of creation; the toolbar last, and with it the port component.
    delete COM_Port_Sel_Init;
    delete COM_Port_Sel;
    delete Form_Confirm_Ovrwr;
    delete Form3_About;
    delete Stats_Form;
    delete Form_Graph;
    delete Form4_Control;
    delete Form_Terminal;
    shell::Form_Terminal = shell::Form4_Control = nullptr;
    delete Form1_Toolbar;
    COM_Port_Sel = nullptr;
    Form_Confirm_Ovrwr = nullptr;
    Form3_About = nullptr;
    Stats_Form = nullptr;
    Form_Graph = nullptr;
    Form4_Control = nullptr;
    Form_Terminal = nullptr;
    Form1_Toolbar = nullptr;
    shell::QCCom321 = nullptr;
    shell::Button1_Config = shell::Button4_Start = shell::Button5_Stop = nullptr;
}

void Program::showMainWindow() {
    if (COM_Port_Sel_Init)
        COM_Port_Sel_Init->show();
    else
        Form1_Toolbar->show();
}

}  // namespace orvanel
