// Placeholder methods: slots of an outside component's interface that this system never calls,
// declared so that the methods it does call keep their numbers. PlaceholderN is method N (slot
// N + 2, after IUnknown's three); it takes nothing, crosses like any method, and our own
// implementations answer E_NOTIMPL.
//
// The runs below give M(PlaceholderN) for a range of N, for the interface's declaration (with
// ZELK_CONTRACT_PLACEHOLDER) and for its remoting (with the remoting's M) alike.
#pragma once

#include "com/HResult.h"

// Declares one placeholder method inside an interface.
#define ZELK_CONTRACT_PLACEHOLDER(Name) virtual HRESULT Name() = 0;

// Placeholders 1 to 3, 5, 7 or 9.
#define ZELK_CONTRACT_PLACEHOLDERS_1_3(M) M(Placeholder1) M(Placeholder2) M(Placeholder3)
#define ZELK_CONTRACT_PLACEHOLDERS_1_5(M) ZELK_CONTRACT_PLACEHOLDERS_1_3(M) M(Placeholder4) M(Placeholder5)
#define ZELK_CONTRACT_PLACEHOLDERS_1_7(M) ZELK_CONTRACT_PLACEHOLDERS_1_5(M) M(Placeholder6) M(Placeholder7)
#define ZELK_CONTRACT_PLACEHOLDERS_1_9(M) ZELK_CONTRACT_PLACEHOLDERS_1_7(M) M(Placeholder8) M(Placeholder9)

// Placeholders D0 to D1, 3, 5 or 9 for the tens digit D.
#define ZELK_CONTRACT_PLACEHOLDERS_D0_D1(M, D) M(Placeholder##D##0) M(Placeholder##D##1)
#define ZELK_CONTRACT_PLACEHOLDERS_D0_D3(M, D)                                                                         \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D1(M, D) M(Placeholder##D##2) M(Placeholder##D##3)
#define ZELK_CONTRACT_PLACEHOLDERS_D0_D5(M, D)                                                                         \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D3(M, D) M(Placeholder##D##4) M(Placeholder##D##5)
#define ZELK_CONTRACT_PLACEHOLDERS_TENS(M, D)                                                                          \
    ZELK_CONTRACT_PLACEHOLDERS_D0_D5(M, D)                                                                             \
    M(Placeholder##D##6) M(Placeholder##D##7) M(Placeholder##D##8) M(Placeholder##D##9)
