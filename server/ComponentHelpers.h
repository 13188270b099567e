// How components create and reach one another: an in-process component by class id, and a
// registered component by instance id through the server's component factory.
#pragma once

#include "contract/TovikServerLib.h"

// A new in-process instance of the class for ITovikComponent. Every failure is traced (200001,
// and a line naming the cause, or 200020 for an exception) and answered as E_FAIL, with null in
// component.
HRESULT CreateComponentInstance(REFCLSID classId, ITovikComponent** component);

// The factory's GetComponent and RemoveComponent; E_FAIL (and null) when the server holds no
// factory: before its components are created and once they are released.
HRESULT GetServerComponent(SHORT instanceId, ITovikComponent** component);
HRESULT RemoveServerComponent(SHORT instanceId);
