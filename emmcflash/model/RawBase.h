// The raw operations of a write plan (zero-outs, programs, patches) share this base. Their
// sector and value statements are kept as the definition file wrote them and evaluated only
// when the plan runs, against the device it runs on.
#pragma once

class CRawBase {
public:
    virtual ~CRawBase() = default;
};
