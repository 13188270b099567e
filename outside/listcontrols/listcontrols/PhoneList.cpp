// The phone list: one row per phone of the server (port id, port label, status, mode, ESN,
// model), each column shown or hidden by properties 5 to 10.
#include "listcontrols/Classes.h"
#include "listcontrols/ListControls.h"
#include "listcontrols/ServerList.h"

#include <array>
#include <cstring>

namespace ListControls {
namespace {

constexpr size_t columnCount = 6;
constexpr DISPID firstColumnProperty = 5;
// The initial data: a version and the extent (12 bytes), then the six columns' values.
constexpr size_t initialHeader = 12;

class PhoneList final : public ServerList {
public:
    PhoneList()
        : ServerList(CLSID_TovikPhoneList, phoneColumns,
                     (uint32_t(1) << serverEventUpdatePhoneStatus) |
                         (uint32_t(1) << serverEventUpdateListActiveObjects) |
                         (uint32_t(1) << serverEventUpdatePhonePortStatus),
                     {13, 14})
    {}

protected:
    HRESULT call(DISPID id, DISPPARAMS* params, VARIANT* result) override
    {
        // 1 too (4, 11, 12 and 15 are no list's): nobody calls it on this list.
        return id == 1 ? DISP_E_MEMBERNOTFOUND : ServerList::call(id, params, result);
    }

    HRESULT property(DISPID id, VARIANT* put, VARIANT* result) override
    {
        if (id < firstColumnProperty || id >= firstColumnProperty + DISPID(columnCount)) {
            return DISP_E_MEMBERNOTFOUND;
        }
        const auto column = static_cast<size_t>(id - firstColumnProperty);
        if (!put) {
            result->vt = VT_I4;
            result->lVal = m_shown[column];
            return S_OK;
        }
        if (put->vt != VT_I4) {
            return DISP_E_TYPEMISMATCH;
        }
        m_shown[column] = put->lVal;
        refresh();
        return S_OK;
    }

    HRESULT loadInitialData(const std::vector<BYTE>& data) override
    {
        if (data.size() < initialHeader + columnCount * 4) {
            return S_OK; // no column values: all keep their defaults
        }
        for (size_t c = 0; c < columnCount; ++c) {
            const BYTE* value = &data[initialHeader + c * 4];
            m_shown[c] = static_cast<LONG>(uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 |
                                           uint32_t(value[3]) << 24);
        }
        return S_OK;
    }

    bool columnShown(size_t column) const override { return column < columnCount && m_shown[column] != 0; }

    void selectionChanged() override { notifyParent(3); }

    std::vector<ListRow> readRows() override { return phoneRows(resources().get(), portConfig().get()); }

private:
    std::array<LONG, columnCount> m_shown{1, 1, 1, 1, 0, 1};
};

} // namespace

IClassFactory* phoneListClass()
{
    return &PortControls::ControlFactory<PhoneList>::instance();
}

} // namespace ListControls
