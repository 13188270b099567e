// The IUnknown of an interface object nested in its owner.
//
// An owner that implements an interface through a nested object (the member m_x<part> of class
// X<part>, as an interface map declares it) counts and answers for that object: the nested
// object's AddRef, Release and QueryInterface hand on to the owner's ExternalAddRef,
// ExternalRelease and ExternalQueryInterface. COM_NESTED_UNKNOWN defines the three, once per
// nested object, at namespace scope in the owner's source (where METHOD_PROLOGUE, which finds the
// owner from the nested object, is declared).
//   COM_NESTED_UNKNOWN(CMainDialog, ServerSink)
#pragma once

#include "com/Unknown.h"

#define COM_NESTED_UNKNOWN(theClass, localClass)                                                                       \
    ULONG theClass::X##localClass::AddRef()                                                                            \
    {                                                                                                                  \
        METHOD_PROLOGUE(theClass, localClass)                                                                          \
        return pThis->ExternalAddRef();                                                                                \
    }                                                                                                                  \
    ULONG theClass::X##localClass::Release()                                                                           \
    {                                                                                                                  \
        METHOD_PROLOGUE(theClass, localClass)                                                                          \
        return pThis->ExternalRelease();                                                                               \
    }                                                                                                                  \
    HRESULT theClass::X##localClass::QueryInterface(REFIID iid, LPVOID* object)                                        \
    {                                                                                                                  \
        METHOD_PROLOGUE(theClass, localClass)                                                                          \
        return static_cast<HRESULT>(pThis->ExternalQueryInterface(&iid, object));                                      \
    }
