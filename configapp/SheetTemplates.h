// The templates of the property sheet's pages: the list pages 106 to 110, each hosting its
// outside control with the control's initial data, and the IP Server page 154.
#pragma once

#include "com/Guid.h"
#include "ui/Resources.h"

#include <cstdint>
#include <string>
#include <vector>

// Declares the templates (once, for the rest of the process); every page does before it is made.
void declareSheetTemplates();
// The template's id, once the templates are declared: a page's constructor passes its template
// through it, since the page reads its caption from the template.
UINT declaredTemplate(UINT templateId);

// The initial data of an outside control as its template carries it: the version, the
// control's extent in HIMETRIC units (from its size in dialog units) and its 32-bit
// properties, each little-endian.
std::vector<BYTE> controlInitialData(int cxUnits, int cyUnits, const std::vector<int32_t>& properties = {});
// The class name of an outside control in a template: its class id in braces.
std::u16string controlClassName(const CLSID& clsid);
