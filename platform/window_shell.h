#pragma once
// What a window below the toolbar asks of the program around it when it is shown or closed: its
// place from the settings file, and the toolbar's Config button, which is disabled while the
// monitor or the control window is shown. The program hands its shell to each such window when it
// makes it.
namespace orvanel {

class TForm;

class WindowShell {
public:
    virtual ~WindowShell() = default;
    // The window's position from two of the settings file's slots.
    virtual void placeFromSettings(TForm& form, int leftSlot, int topSlot) = 0;
    // The monitor or the control window was shown, or closed.
    virtual void portWindowShown() = 0;
    virtual void portWindowClosed() = 0;
};

}  // namespace orvanel
