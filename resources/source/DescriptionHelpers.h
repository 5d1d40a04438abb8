// Small helpers of the plug-in's description hooks.
#pragma once

#include "c4d.h"

// Sets one property of an element; an element the description lacks is skipped.
inline void SetElementProperty(Description* description, Int32 id, Int32 property, const GeData& value) {
  if (BaseContainer* props = description->GetParameterI(DescID(id))) props->SetData(property, value);
}

inline void HideElement(Description* description, Int32 id, Bool hide) {
  SetElementProperty(description, id, DESC_HIDE, GeData(hide));
}
