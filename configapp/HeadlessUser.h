// The user of a ZelkConfigApp run without a display: the main dialog waits for its end as it
// would for a person, each message box is written as one line on standard error ("<caption>:
// <text>") and answered at once with its default button, and a popup menu is dismissed, so a
// headless run never waits on something no one can see.
#pragma once

#include "ui/User.h"

class HeadlessUser : public platform::ui::Renderer {
public:
    void messageBoxShown(const platform::ui::MessageBoxRecord& record) override;
    void modalBegan(const platform::ui::ModalInfo& modal) override;

    // The default answer of a message box of the type (IDOK, IDYES, ...).
    static int defaultAnswer(UINT type);

    // Makes the user the process's renderer when no other answers; answers whether it is (the
    // program then runs without a display).
    bool takePlace();
    // No renderer any more.
    void leavePlace();
    static bool inPlace();

private:
    UINT m_boxType = 0; // of the box being shown
};
