// The main dialog's status bar: four parts showing the active phones, the configured ports,
// the connected clients and the server's state. The counts are the agent's 16-bit numbers,
// shown signed (65535 reads "-1").
#pragma once

#include "ui/mfc/Controls.h"

class CTovikStatBar : public CStatusBarCtrl {
public:
    // Right edges of the four parts; the last reaches the window's edge.
    static constexpr int partRights[4] = {80, 160, 240, -1};

    // Sets the parts, then "Server Running..." and zero counts.
    void Init();
    // The string table's text `id` in the state part.
    void SetStatusText(UINT id);
    void SetPhoneCount(SHORT count);
    void SetPortCount(SHORT count);
    void SetClientCount(SHORT count);

private:
    void setCount(int part, UINT formatId, SHORT count);
};
